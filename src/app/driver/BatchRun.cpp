/*
 * Runs a batch list's jobs one at a time through EncodeJob and builds the results list that
 * describes them, plus the small rules for the shut-down after a run. RunBatch first marks items
 * already encoded or belonging to another shard as visited. It then repeatedly takes the first
 * unvisited item in the list's current order, encodes it, appends its result block and updates the
 * counters. Finally it gives every item still unvisited a "Not executed" block. The clock and date
 * text come from the options when set, otherwise from the system clock and local time.
 */
#include "app/driver/BatchRun.h"

#include <chrono>
#include <cmath>
#include <ctime>

#include "app/driver/EncodeDriver.h"
#include "platform/Exceptions.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

// The line between result blocks, 61 dashes; it also closes the list.
const std::string kSeparator(61, '-');

double SystemNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Whole seconds only: the fraction is dropped before the local-time conversion, and the text is
// year-month-day hours:minutes:seconds.
std::string LocalDateText(double seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Compares a zero-based list index with a 1-based shard index. Example: ShardIndex 2 of ShardCount
// 3 takes indexes 1, 4, 7, ... A count of zero or below is treated as 1, so every item is taken.
bool InShard(int index, const TBatchRunOptions& o) {
    const int count = o.ShardCount > 0 ? o.ShardCount : 1;
    return index % count == (o.ShardIndex - 1) % count;
}

std::string FileOrNone(const std::string& name) {
    return name.empty() ? "(none)" : name;
}

} // namespace

// Truncates to whole seconds, and hours are not wrapped. Example: 3725.9 gives s = 3725, hence
// "1:02:05".
std::string FormatBatchDuration(double seconds) {
    const auto s = static_cast<int64_t>(seconds);
    return Format("%lld:%.2lld:%.2lld", static_cast<long long>(s / 3600),
                  static_cast<long long>((s / 60) % 60), static_cast<long long>(s % 60));
}

std::vector<std::string> BatchResultBlock(const TBatchEncodeItem& item, const std::string& status,
                                          const double* processingSeconds) {
    const TMPEGEncodeJob& job = item.Job;
    const auto type = job.OutputFileType;
    std::vector<std::string> block{kSeparator, job.GetOutputDisplayName(type),
                                   "  Format: " + job.GetOutputDescription(type)};
    // Source() is only read when the job has at least one source; otherwise both files show as
    // "(none)".
    const std::string video = job.SourceList.Count() > 0 ? job.Source().Video.SourceFileName : "";
    const std::string audio = job.SourceList.Count() > 0 ? job.Source().Audio.SourceFileName : "";
    block.push_back("  Input video file: " + FileOrNone(video));
    block.push_back("  Input audio file: " + FileOrNone(audio));
    block.push_back("");
    block.push_back("  Status: " + status);
    // A null processingSeconds leaves out the time line, as for items that never ran.
    if (processingSeconds) block.push_back("  Processing time: " + FormatBatchDuration(*processingSeconds));
    return block;
}

TBatchRunResult RunBatch(TBatchEncodeList& list, TEncodeDriverHost& host, const TBatchRunOptions& options) {
    const auto now = options.Now ? options.Now : SystemNow;
    const auto dateText = options.DateText ? options.DateText : LocalDateText;
    TBatchRunResult result;
    auto add = [&](const std::vector<std::string>& lines) {
        result.Log.insert(result.Log.end(), lines.begin(), lines.end());
    };
    const double started = now();
    // The second and third lines are placeholders, overwritten with the real end time and total
    // once the run is over, so the header stays on top while blocks are appended after it.
    result.Log = {"Started: " + dateText(started), "Ended: %s", "Total time: %d:%.2d:%.2d"};

    // Items of other shards count as handled: they are neither run nor reported here.
    for (int i = 0; i < list.Count(); ++i) {
        TBatchEncodeItem& item = list.Items(i);
        item.Visited = item.Encoded || !InShard(i, options);
        item.Running = false;
    }
    bool stopRun = false;
    // The list is scanned afresh each round, so items appended during a callback are still taken,
    // in list order.
    while (!stopRun) {
        int pending = 0;
        TBatchEncodeItem* item = nullptr;
        for (int i = 0; i < list.Count(); ++i)
            if (!list.Items(i).Visited) {
                ++pending;
                if (!item) item = &list.Items(i);
            }
        if (!item) break;
        item->Visited = true;
        item->Running = true;
        item->InfomationText = "executing";
        // pending counts the taken item too, so pending - 1 is how many wait after it.
        if (options.OnJobStarted) options.OnJobStarted(*item, pending - 1);

        const double itemStart = now();
        std::string status = "Normal completion";
        bool succeeded = false;
        try {
            EncodeJob(item->Job, item->Job.OutputFileType, host);
            // EncodeJob may return normally after a stop; such a job is reported as interrupted
            // and is not marked Encoded.
            if (host.StopRequested()) {
                status = "Interrupted by user";
            } else {
                item->Encoded = true;
                succeeded = true;
            }
        } catch (const EAbort&) {
            status = "Interrupted by user";
        } catch (const std::exception& e) {
            status = e.what();
        }
        const double seconds = now() - itemStart;
        item->InfomationText = status;
        add(BatchResultBlock(*item, status, &seconds));
        item->Running = false;
        // A job that did not succeed counts as Stopped rather than Failed when the host's stop
        // flag is set, even when it ended with another exception.
        if (succeeded) {
            ++result.Succeeded;
        } else if (host.StopRequested()) {
            result.Stopped = true;
        } else {
            ++result.Failed;
        }
        if (options.OnJobEnded) options.OnJobEnded(*item, succeeded);
        // Example: with ContinueOnError false and a failing second job, the loop ends here and the
        // remaining unvisited items get "Not executed" below.
        stopRun = result.Stopped || (!succeeded && !options.ContinueOnError);
    }
    for (int i = 0; i < list.Count(); ++i) {
        TBatchEncodeItem& item = list.Items(i);
        if (item.Visited) continue;
        item.Visited = true;
        item.InfomationText = "Not executed";
        add(BatchResultBlock(item, "Not executed", nullptr));
        ++result.NotExecuted;
    }
    const double ended = now();
    result.Log.push_back(kSeparator);
    result.Log[1] = "Ended: " + dateText(ended);
    result.Log[2] = "Total time: " + FormatBatchDuration(ended - started);
    return result;
}

bool ShouldShutDownAfterBatch(const TBatchRunResult& result) {
    return !result.Stopped && result.Failed == 0 && result.NotExecuted == 0;
}

std::string ShutdownCountdownLabel(int steps) {
    // Example: after 10 steps, (60 - 10) * 500 / 1000 gives "25 sec remaining".
    return Format("%d sec remaining", (kShutdownCountdownSteps - steps) * kShutdownCountdownTickMs / 1000);
}

// With 60 steps, tick 60 still shows "0 sec remaining" and tick 61 ends the countdown.
bool ShutdownCountdownRunsOut(int tick) {
    return tick > kShutdownCountdownSteps;
}

} // namespace larkeen
