// A batch run: the jobs of a batch list encoded one after another through the
// encode driver, with a results list of one block per job ("Normal
// completion", an error message, "Interrupted by user", "Not executed").
// Nothing here needs a window: the batch window and larkeen-cli both run it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/driver/EncodeDriverHost.h"
#include "app/job/BatchEncodeList.h"

namespace larkeen {

struct TBatchRunOptions {
    // false: the first failing job ends the run (the jobs after it are "Not
    // executed"); true: the run goes on with the next job.
    bool ContinueOnError = true;
    // Jobs ShardIndex, ShardIndex + ShardCount, ... (1-based, in list order)
    // only, so that several machines can share one list.
    int ShardIndex = 1;
    int ShardCount = 1;
    // Job started: the item and how many jobs wait after it.
    std::function<void(const TBatchEncodeItem& item, int remaining)> OnJobStarted;
    // Job ended: the item with its status text set.
    std::function<void(const TBatchEncodeItem& item, bool succeeded)> OnJobEnded;
    // The clock (seconds since the epoch) and the date text; tests fix them.
    std::function<double()> Now;
    std::function<std::string(double)> DateText;
};

struct TBatchRunResult {
    std::vector<std::string> Log; // the results list
    int Succeeded = 0;
    int Failed = 0;
    int NotExecuted = 0;
    bool Stopped = false; // the user stopped the run
};

// Runs the items of list that are not Encoded (an item appended during the
// run is still taken). The host's options are those of every job.
TBatchRunResult RunBatch(TBatchEncodeList& list, TEncodeDriverHost& host, const TBatchRunOptions& options);

// "h:mm:ss", hours not limited to 24.
std::string FormatBatchDuration(double seconds);

// The results list's block of one item.
std::vector<std::string> BatchResultBlock(const TBatchEncodeItem& item, const std::string& status,
                                          const double* processingSeconds);

// The computer is shut down after a run only when every job it ran succeeded
// and nobody stopped it; an error must be seen.
bool ShouldShutDownAfterBatch(const TBatchRunResult& result);

// The shut-down countdown: 60 steps of 500 ms. The label after `steps` steps,
// and whether the tick with that number (1-based) ends the countdown.
constexpr int kShutdownCountdownSteps = 60;
constexpr int kShutdownCountdownTickMs = 500;
std::string ShutdownCountdownLabel(int steps);
bool ShutdownCountdownRunsOut(int tick);

} // namespace larkeen
