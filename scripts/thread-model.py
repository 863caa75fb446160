#!/usr/bin/env python3
"""Models the video encoder's thread structure on a machine of its own.

Reads a segment trace written by `venc --trace FILE` (one line per segment in
coding order: CPU seconds of the caller's intake, of the analysis, of the
coding; best taken from a run without threads) and plays the encoder's
scheduling policies on it with CORES dedicated processors: every runnable
thread gets min(1, cores / runnable) of a processor. Prints the modelled
wall-clock time of each policy and its speed-up over one thread. The model
knows no cache or memory-bandwidth effects: it shows what the structure
allows, a quiet machine shows what it gets.

Policies:
  serial            everything on one thread (the sum of the trace)
  turn-N            N analysis workers, each analysing a segment and then
                    waiting for its turn to code it, N segments in flight
                    (the structure before the analysed-segment queue)
  queue-N           N analysis workers; analysed segments wait in a queue,
                    any free worker codes the next one in order (coding
                    first), N + 1 segments in flight
  queue-N+encode    the same with a separate encode thread doing all coding

usage: thread-model.py TRACE [CORES]
"""
import sys

EXTRA_IN_FLIGHT = 1


class State:
    def __init__(self, n):
        self.n = n
        self.queue = []  # submitted, waiting for analysis
        self.busy = 0  # turn policy: jobs held by workers
        self.analysing = 0
        self.analysed = set()
        self.coding = False
        self.next_to_code = 0
        self.submitted = 0

    def in_flight(self):
        return len(self.queue) + self.analysing + len(self.analysed) + (1 if self.coding else 0)

    def can_code(self):
        return not self.coding and self.next_to_code in self.analysed


def caller(st, trace, limit):
    for k, (intake, _, _) in enumerate(trace):
        yield ("run", intake)
        yield ("wait", lambda: limit(st))
        st.queue.append(k)
        st.submitted += 1


def turn_worker(st, trace):
    while True:
        yield ("wait", lambda: bool(st.queue))
        k = st.queue.pop(0)
        st.busy += 1
        yield ("run", trace[k][1])
        yield ("wait", lambda: st.next_to_code == k)
        yield ("run", trace[k][2])
        st.next_to_code += 1
        st.busy -= 1


def code_in_order(st, trace):
    st.coding = True
    while st.next_to_code in st.analysed:
        k = st.next_to_code
        st.analysed.discard(k)
        yield ("run", trace[k][2])
        st.next_to_code += 1
    st.coding = False


def queue_worker(st, trace, codes):
    while True:
        yield ("wait", lambda: bool(st.queue) or (codes and st.can_code()))
        if codes and st.can_code():
            yield from code_in_order(st, trace)
            continue
        k = st.queue.pop(0)
        st.analysing += 1
        yield ("run", trace[k][1])
        st.analysing -= 1
        st.analysed.add(k)


def encode_worker(st, trace):
    while True:
        yield ("wait", lambda: st.can_code())
        yield from code_in_order(st, trace)


def simulate(trace, cores, threads, st):
    """threads: generators; returns the time at which every segment is coded."""
    tasks = []  # [generator, remaining cpu or None, wait predicate or None]
    for g in threads:
        tasks.append([g, None, None])

    def advance(t):
        # Moves a thread on until it runs or blocks.
        while True:
            if t[2] is not None:
                if not t[2]():
                    return False
                t[2] = None
            try:
                kind, value = next(t[0])
            except StopIteration:
                t[1] = None
                t[0] = None
                return True
            if kind == "run":
                if value > 0:
                    t[1] = value
                    return True
            else:
                t[2] = value

    now = 0.0
    total = len(trace)
    for t in tasks:
        advance(t)
    while st.next_to_code < total:
        # Unblock whatever can move, until nothing changes.
        changed = True
        while changed:
            changed = False
            for t in tasks:
                if t[0] is not None and t[1] is None and t[2] is not None and t[2]():
                    advance(t)
                    changed = True
        running = [t for t in tasks if t[0] is not None and t[1] is not None]
        if not running:
            if st.next_to_code < total:
                raise RuntimeError("model deadlock")
            break
        rate = min(1.0, cores / len(running))
        dt = min(t[1] for t in running) / rate
        now += dt
        for t in running:
            t[1] -= dt * rate
        for t in running:
            if t[1] <= 1e-12:
                t[1] = None
                advance(t)
    return now


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    trace = [tuple(float(x) for x in line.split()[:3]) for line in open(sys.argv[1]) if line.strip()]
    cores = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    serial = sum(a + b + c for a, b, c in trace)
    intake = sum(t[0] for t in trace)
    analyse = sum(t[1] for t in trace)
    code = sum(t[2] for t in trace)
    print(f"{len(trace)} segments, CPU s: intake {intake:.3f}, analysis {analyse:.3f}, coding {code:.3f} "
          f"({100 * code / serial:.0f} % coding); {cores} cores")
    results = [("serial", serial)]
    for n in (2, 3):
        st = State(n)
        threads = [caller(st, trace, lambda s, n=n: s.busy + len(s.queue) < n)]
        threads += [turn_worker(st, trace) for _ in range(n)]
        results.append((f"turn-{n}", simulate(trace, cores, threads, st)))
    for n in (2, 3):
        st = State(n)
        threads = [caller(st, trace, lambda s, n=n: s.in_flight() < n + EXTRA_IN_FLIGHT)]
        threads += [queue_worker(st, trace, True) for _ in range(n)]
        results.append((f"queue-{n}", simulate(trace, cores, threads, st)))
    st = State(2)
    threads = [caller(st, trace, lambda s: s.in_flight() < 2 + EXTRA_IN_FLIGHT)]
    threads += [queue_worker(st, trace, False) for _ in range(2)] + [encode_worker(st, trace)]
    results.append(("queue-2+encode", simulate(trace, cores, threads, st)))
    for name, t in results:
        print(f"  {name:16s} {t:8.3f} s  {serial / t:5.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
