// The rules of the batch window, without a window: what Start does, which
// commands the selection allows, how rows are deleted, cleared and moved
// while a run may hold one of them, and the results list of a run that is
// handed one job at a time (the window encodes each on a thread of its own).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/job/BatchEncodeList.h"

namespace larkeen {

// What "Start" does with the list as it is.
enum class TBatchStartAction {
    Run,          // some items are not encoded yet
    NothingToRun, // the list is empty: "There is nothing to run"
    AskRerun,     // every item is encoded: ask whether to run them all again
};
TBatchStartAction DecideBatchStart(const TBatchEncodeList& list);
// Clears Encoded of every item (the answer Yes to the rerun question).
void ClearEncodedMarks(TBatchEncodeList& list);

// The state mark of a row.
enum class TBatchRowMark { None, Running, Done };
TBatchRowMark BatchRowMark(const TBatchEncodeItem& item);

// Which context entries the selection allows.
struct TBatchMenuState {
    bool Destination = false;              // exactly one row
    bool EditConfiguration = false;        // exactly one row
    bool RunUponCompletion = false;        // any row
    bool RunUponCompletionChecked = false; // some selected item is Encoded
    bool SaveProject = false;              // exactly one row
    bool Delete = false;                   // any row
    bool SelectAll = false;                // the list is not empty
};
TBatchMenuState BatchMenuStateFor(const TBatchEncodeList& list, const std::vector<int>& selected);

// "Run upon completion": every selected item's Encoded becomes the opposite
// of the entry's check mark.
void ToggleRunUponCompletion(TBatchEncodeList& list, const std::vector<int>& selected);

// The text of a row's first column ("Project file").
std::string BatchRowName(const TBatchEncodeItem& item);
// "%s (60-3)": a running item cannot be deleted; "%s (60-4)": nor edited or re-targeted.
std::string BatchDeleteRefusal(const TBatchEncodeItem& item);
std::string BatchEditRefusal(const TBatchEncodeItem& item);

// Deletes the selected items first to last. A running item stops the
// deletion with BatchDeleteRefusal (the items deleted before it stay
// deleted); the refusal is returned, none when everything went.
std::optional<std::string> DeleteBatchItems(TBatchEncodeList& list, std::vector<int> selected);
// "Clear all": every item, last to first, except a running one.
void ClearBatchItems(TBatchEncodeList& list);
// Drag and drop: the item at from takes the index the item at to had; the
// index where it ended up (from when nothing moved).
int MoveBatchItem(TBatchEncodeList& list, int from, int to);

// The main window's status line while a batch job runs.
std::string BatchJobStatusText(const TBatchEncodeItem& item, int remaining);

// The results list of a run handed one job at a time.
class TBatchRunLog {
public:
    // "Started: %s", then the end lines, replaced by Finish.
    void Begin(double now, const std::string& dateText);
    // The first item not visited (taken in the list's current order, so that
    // rows added, moved or deleted meanwhile count); it becomes visited,
    // running and "executing". Null when none is left; remaining is how many
    // wait after it.
    TBatchEncodeItem* TakeNext(TBatchEncodeList& list, int& remaining);
    // A job ended: its status becomes the item's text, its block is added,
    // and the item stops running.
    void JobEnded(TBatchEncodeItem& item, const std::string& status, double seconds);
    // Every item not visited gets a "Not executed" block; the separator and
    // the end lines close the list.
    void Finish(TBatchEncodeList& list, double now, const std::string& dateText);
    const std::vector<std::string>& Lines() const { return lines_; }
    std::string Text() const; // lines joined with "\n"

private:
    std::vector<std::string> lines_;
    double started_ = 0;
};

// Marks every item's visited flag as its Encoded flag, for the start of a run.
void PrepareBatchRun(TBatchEncodeList& list);

// The status texts of a job's end.
constexpr const char* kBatchNormalCompletion = "Normal completion";
constexpr const char* kBatchInterrupted = "Interrupted by user";
constexpr const char* kBatchNotExecuted = "Not executed";

} // namespace larkeen
