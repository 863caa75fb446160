#!/usr/bin/env bash
# Encodes SOURCE with TEMPLATE through an encode server on another host: the
# server runs in a network namespace of its own, the client in a second one,
# joined by a veth pair (10.231.77.1 and .2, addresses of these two namespaces
# only). Also encodes locally and compares the two files byte for byte.
# Exit code 0 when they match, 1 on a failure, 77 when this machine cannot
# make network namespaces (not root, or no iproute2).
# usage: scripts/two-host-encode.sh LARKEEN_CLI SOURCE TEMPLATE WORKDIR
set -u
cli=$1 source=$2 template=$3 work=$4
mkdir -p "$work"
export XDG_CONFIG_HOME=$work/config

tag=lk$$
server_ns=$tag-srv client_ns=$tag-cli
server_ip=10.231.77.1 client_ip=10.231.77.2 port=27311
server_pid=

cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    ip netns del "$server_ns" 2>/dev/null
    ip netns del "$client_ns" 2>/dev/null
}
trap cleanup EXIT

command -v ip >/dev/null || { echo "two-host-encode: iproute2 (ip) is not installed"; exit 77; }
if ! ip netns add "$server_ns" 2>/dev/null || ! ip netns add "$client_ns" 2>/dev/null; then
    echo "two-host-encode: this machine does not allow network namespaces here"
    exit 77
fi
set -e
ip link add "$tag-a" type veth peer name "$tag-b"
ip link set "$tag-a" netns "$server_ns"
ip link set "$tag-b" netns "$client_ns"
ip -n "$server_ns" addr add "$server_ip/24" dev "$tag-a"
ip -n "$client_ns" addr add "$client_ip/24" dev "$tag-b"
for ns in "$server_ns" "$client_ns"; do ip -n "$ns" link set lo up; done
ip -n "$server_ns" link set "$tag-a" up
ip -n "$client_ns" link set "$tag-b" up

ip netns exec "$server_ns" "$cli" serve --port "$port" --bind "$server_ip" >"$work/server.log" 2>&1 &
server_pid=$!
# The server listens once it has opened; give it a moment, bounded.
for _ in $(seq 1 50); do
    grep -q -i "listen" "$work/server.log" 2>/dev/null && break
    sleep 0.1
done
set +e

"$cli" encode -q --video "$source" -t "$template" -o "$work/local.mpg" || { echo "local encode failed"; exit 1; }
ip netns exec "$client_ns" "$cli" encode -q --video "$source" -t "$template" -o "$work/remote.mpg" \
    --server "$server_ip:$port" || { echo "remote encode failed"; cat "$work/server.log"; exit 1; }
if ! cmp "$work/local.mpg" "$work/remote.mpg"; then
    echo "the file encoded through the other host differs"
    exit 1
fi
grep -q "$client_ip" "$work/server.log" || { echo "the server did not see the client's address"; cat "$work/server.log"; exit 1; }
echo "two-host-encode: $template through $server_ip matches the local encode"
exit 0
