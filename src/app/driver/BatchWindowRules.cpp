/*
 * Rules of the batch window worked out on the list alone: what Start does, the context menu state
 * for a selection, deletion, clearing and moving of rows, and the status texts. TBatchRunLog keeps
 * the results list for a run driven one job at a time from outside. Begin writes the header,
 * TakeNext and JobEnded are called once per job, and Finish adds the "Not executed" blocks and
 * fills in the end lines. PrepareBatchRun sets the visited flags beforehand, and the block format
 * is shared with RunBatch through BatchResultBlock.
 */
#include "app/driver/BatchWindowRules.h"

#include <algorithm>

#include "app/driver/BatchRun.h"
#include "platform/StrUtils.h"

namespace larkeen {

namespace {

const std::string kSeparator(61, '-');

bool ValidIndex(const TBatchEncodeList& list, int index) {
    return index >= 0 && index < list.Count();
}

} // namespace

// An empty list is checked first; any unencoded item then means Run, and only an all-encoded list
// asks.
TBatchStartAction DecideBatchStart(const TBatchEncodeList& list) {
    if (list.Count() == 0) return TBatchStartAction::NothingToRun;
    for (int i = 0; i < list.Count(); ++i)
        if (!list[i].Encoded) return TBatchStartAction::Run;
    return TBatchStartAction::AskRerun;
}

void ClearEncodedMarks(TBatchEncodeList& list) {
    for (int i = 0; i < list.Count(); ++i) list.Items(i).Encoded = false;
}

TBatchRowMark BatchRowMark(const TBatchEncodeItem& item) {
    if (item.Encoded) return TBatchRowMark::Done;
    return item.Running ? TBatchRowMark::Running : TBatchRowMark::None;
}

// Indexes outside the list are ignored, so they neither count nor enable entries.
TBatchMenuState BatchMenuStateFor(const TBatchEncodeList& list, const std::vector<int>& selected) {
    TBatchMenuState s;
    int count = 0;
    for (int index : selected)
        if (ValidIndex(list, index)) {
            ++count;
            // The check mark shows when at least one valid selected item is Encoded.
            s.RunUponCompletionChecked |= list[index].Encoded;
        }
    s.Destination = s.EditConfiguration = s.SaveProject = count == 1;
    s.RunUponCompletion = s.Delete = count > 0;
    s.SelectAll = list.Count() > 0;
    return s;
}

// Example: with one encoded and one unencoded item selected, the entry is checked, so both become
// not Encoded.
void ToggleRunUponCompletion(TBatchEncodeList& list, const std::vector<int>& selected) {
    const bool checked = BatchMenuStateFor(list, selected).RunUponCompletionChecked;
    for (int index : selected)
        if (ValidIndex(list, index)) list.Items(index).Encoded = !checked;
}

std::string BatchRowName(const TBatchEncodeItem& item) {
    return item.Job.GetOutputDisplayName(item.Job.OutputFileType);
}

std::string BatchDeleteRefusal(const TBatchEncodeItem& item) {
    return Format("%s (60-3)", BatchRowName(item).c_str());
}

std::string BatchEditRefusal(const TBatchEncodeItem& item) {
    return Format("%s (60-4)", BatchRowName(item).c_str());
}

// Sorting and removing duplicates makes the deletion run first to last and meet each item at most
// once.
std::optional<std::string> DeleteBatchItems(TBatchEncodeList& list, std::vector<int> selected) {
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    // Items by identity: each deletion shifts the indexes after it.
    std::vector<const TBatchEncodeItem*> doomed;
    for (int index : selected)
        if (ValidIndex(list, index)) doomed.push_back(&list[index]);
    for (const TBatchEncodeItem* item : doomed) {
        // Items before a running one are already deleted when the refusal is returned.
        if (item->Running) return BatchDeleteRefusal(*item);
        // The current index is looked up again because earlier deletions shifted the items after
        // them.
        list.Delete(list.IndexOf(*item));
    }
    return std::nullopt;
}

void ClearBatchItems(TBatchEncodeList& list) {
    // Walking backwards keeps the indexes not yet visited unchanged by each deletion.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (!list[i].Running) list.Delete(i);
}

int MoveBatchItem(TBatchEncodeList& list, int from, int to) {
    // Out-of-range indexes or a move onto itself leave the list unchanged and report from.
    if (!ValidIndex(list, from) || !ValidIndex(list, to) || from == to) return from;
    list.Move(from, to);
    return to;
}

std::string BatchJobStatusText(const TBatchEncodeItem& item, int remaining) {
    return Format("%s writing...  %d remaining", BatchRowName(item).c_str(), remaining);
}

// Encoded items start visited so TakeNext skips them; a Running flag left from an earlier run is
// cleared.
void PrepareBatchRun(TBatchEncodeList& list) {
    for (int i = 0; i < list.Count(); ++i) {
        list.Items(i).Visited = list[i].Encoded;
        list.Items(i).Running = false;
    }
}

void TBatchRunLog::Begin(double now, const std::string& dateText) {
    started_ = now;
    // Same header as RunBatch; the two placeholders are replaced in Finish.
    lines_ = {"Started: " + dateText, "Ended: %s", "Total time: %d:%.2d:%.2d"};
}

TBatchEncodeItem* TBatchRunLog::TakeNext(TBatchEncodeList& list, int& remaining) {
    TBatchEncodeItem* next = nullptr;
    int pending = 0;
    for (int i = 0; i < list.Count(); ++i)
        if (!list[i].Visited) {
            ++pending;
            if (!next) next = &list.Items(i);
        }
    // Clamped so remaining is 0 rather than -1 when nothing is left.
    remaining = std::max(0, pending - 1);
    if (!next) return nullptr;
    next->Visited = true;
    next->Running = true;
    next->InfomationText = "executing";
    return next;
}

void TBatchRunLog::JobEnded(TBatchEncodeItem& item, const std::string& status, double seconds) {
    item.InfomationText = status;
    const std::vector<std::string> block = BatchResultBlock(item, status, &seconds);
    lines_.insert(lines_.end(), block.begin(), block.end());
    item.Running = false;
}

// Items never reached, for example after a stop, are marked visited so a later TakeNext does not
// return them.
void TBatchRunLog::Finish(TBatchEncodeList& list, double now, const std::string& dateText) {
    for (int i = 0; i < list.Count(); ++i) {
        TBatchEncodeItem& item = list.Items(i);
        if (item.Visited) continue;
        item.Visited = true;
        item.InfomationText = kBatchNotExecuted;
        const std::vector<std::string> block = BatchResultBlock(item, kBatchNotExecuted, nullptr);
        lines_.insert(lines_.end(), block.begin(), block.end());
    }
    lines_.push_back(kSeparator);
    // Guards the replacement when Begin was not called and the list holds fewer than three lines.
    if (lines_.size() >= 3) {
        lines_[1] = "Ended: " + dateText;
        lines_[2] = "Total time: " + FormatBatchDuration(now - started_);
    }
}

std::string TBatchRunLog::Text() const {
    std::string text;
    // Every line, the last one included, ends with a newline.
    for (const std::string& line : lines_) text += line + "\n";
    return text;
}

} // namespace larkeen
