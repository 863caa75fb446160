// The batch window's rules without a window: Start, the context entries, the
// deletion and clearing around a running item, moving rows, and the results
// list of a run handed one job at a time.
#include <gtest/gtest.h>

#include "app/driver/BatchWindowRules.h"
#include "app/job/BatchEncodeList.h"

namespace larkeen::test {
namespace {

// A list of items whose outputs are named a.mpg, b.mpg, ...
TBatchEncodeList MakeList(int count) {
    // Items are added in order, so index i holds the letter 'a' + i; for example, index 2 is
    // c.mpg.
    TBatchEncodeList list;
    for (int i = 0; i < count; ++i) {
        TBatchEncodeItem& item = list.Add();
        item.Job.OutputFileName = std::string(1, static_cast<char>('a' + i)) + ".mpg";
    }
    return list;
}

std::vector<std::string> Names(const TBatchEncodeList& list) {
    std::vector<std::string> names;
    // Collects the names in list order, so whole orders can be compared after deletes and moves.
    for (int i = 0; i < list.Count(); ++i) names.push_back(list[i].Job.OutputFileName);
    return names;
}

TEST(BatchWindowRules, StartRunsAsksOrRefuses) {
    TBatchEncodeList list;
    // An empty list has nothing to run. Run is chosen while any item is unencoded, and AskRerun
    // only once both items are encoded.
    EXPECT_EQ(DecideBatchStart(list), TBatchStartAction::NothingToRun);
    list = MakeList(2);
    EXPECT_EQ(DecideBatchStart(list), TBatchStartAction::Run);
    list.Items(0).Encoded = true;
    EXPECT_EQ(DecideBatchStart(list), TBatchStartAction::Run);
    list.Items(1).Encoded = true;
    EXPECT_EQ(DecideBatchStart(list), TBatchStartAction::AskRerun);
    ClearEncodedMarks(list);
    EXPECT_EQ(DecideBatchStart(list), TBatchStartAction::Run);
}

TEST(BatchWindowRules, ContextEntriesFollowTheSelection) {
    // Only item 2 is encoded, so Checked is true exactly when the selection includes index 2.
    TBatchEncodeList list = MakeList(3);
    list.Items(2).Encoded = true;
    struct TCase {
        std::vector<int> Selected;
        bool Single, Any, Checked;
    } cases[] = {
        {{}, false, false, false},    {{0}, true, true, false},    {{2}, true, true, true},
        {{0, 1}, false, true, false}, {{1, 2}, false, true, true}, {{7}, false, false, false},
    };
    // Single-item entries need exactly one selection, and Any entries need a valid one. Index 7 is
    // out of range and acts like no selection.
    for (const TCase& c : cases) {
        const TBatchMenuState s = BatchMenuStateFor(list, c.Selected);
        EXPECT_EQ(s.Destination, c.Single);
        EXPECT_EQ(s.EditConfiguration, c.Single);
        EXPECT_EQ(s.SaveProject, c.Single);
        EXPECT_EQ(s.RunUponCompletion, c.Any);
        EXPECT_EQ(s.Delete, c.Any);
        EXPECT_EQ(s.RunUponCompletionChecked, c.Checked);
        EXPECT_TRUE(s.SelectAll);
    }
    // SelectAll follows whether the list has items, not what is selected.
    EXPECT_FALSE(BatchMenuStateFor(TBatchEncodeList(), {}).SelectAll);
    // Checked (one selected item encoded): every selected one becomes not encoded.
    ToggleRunUponCompletion(list, {1, 2});
    EXPECT_FALSE(list[1].Encoded);
    EXPECT_FALSE(list[2].Encoded);
    // Now no selected item is encoded, so toggling again marks both as encoded.
    ToggleRunUponCompletion(list, {1, 2});
    EXPECT_TRUE(list[1].Encoded);
    EXPECT_TRUE(list[2].Encoded);
}

TEST(BatchWindowRules, DeletionStopsAtTheRunningItemAndClearKeepsIt) {
    TBatchEncodeList list = MakeList(4);
    list.Items(2).Running = true;
    // Indices are handled in ascending order. Index 0 (a.mpg) is deleted, then index 2 (c.mpg) is
    // running and stops the deletion, so d.mpg survives and the refusal names c.mpg with its code.
    const std::optional<std::string> refusal = DeleteBatchItems(list, {3, 0, 2});
    ASSERT_TRUE(refusal);
    EXPECT_EQ(*refusal, "c.mpg (60-3)");
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.mpg", "c.mpg", "d.mpg"})); // a went first
    // After the shift, index 2 is d.mpg and it is deleted. The repeated 2 and the out-of-range 9
    // are ignored, and no refusal comes back.
    EXPECT_FALSE(DeleteBatchItems(list, {2, 2, 9}));
    EXPECT_EQ(Names(list), (std::vector<std::string>{"b.mpg", "c.mpg"}));
    // Clearing removes everything except the running item.
    ClearBatchItems(list);
    EXPECT_EQ(Names(list), (std::vector<std::string>{"c.mpg"}));
    // A running item also refuses editing, with a code different from the deletion refusal.
    EXPECT_EQ(BatchEditRefusal(list[0]), "c.mpg (60-4)");
}

TEST(BatchWindowRules, ADraggedRowTakesTheTargetsPlace) {
    struct TCase {
        int From, To, Where;
        const char* Order;
    } cases[] = {
        {0, 2, 2, "bcad"}, {3, 1, 1, "adbc"}, {1, 1, 1, "abcd"}, {5, 0, 5, "abcd"}, {0, -1, 0, "abcd"}};
    for (const TCase& c : cases) {
        TBatchEncodeList list = MakeList(4);
        EXPECT_EQ(MoveBatchItem(list, c.From, c.To), c.Where);
        std::string order;
        for (const std::string& name : Names(list)) order += name[0];
        EXPECT_EQ(order, c.Order) << c.From << " to " << c.To;
    }
}

TEST(BatchWindowRules, RunLogOfAStoppedRunAndAnItemAddedDuringIt) {
    TBatchEncodeList list = MakeList(3);
    list.Items(0).Encoded = true; // skipped: no block
    // An item added and deleted before the run must leave no block in the log.
    list.Add().Job.OutputFileName = "late.mpg";
    list.Delete(3);
    TBatchRunLog log;
    // Times are in seconds. Finishing at 1000 + 90061 gives a total of 90061 s, shown as 25:01:01,
    // so hours do not wrap into days.
    log.Begin(1000, "start");
    PrepareBatchRun(list);
    int remaining = -1;
    TBatchEncodeItem* first = log.TakeNext(list, remaining);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->Job.OutputFileName, "b.mpg");
    // Remaining counts the items still to run after the one taken: only c.mpg, because a.mpg is
    // encoded.
    EXPECT_EQ(remaining, 1);
    EXPECT_TRUE(first->Running);
    EXPECT_EQ(first->InfomationText, "executing");
    EXPECT_EQ(BatchRowMark(*first), TBatchRowMark::Running);
    EXPECT_EQ(BatchJobStatusText(*first, remaining), "b.mpg writing...  1 remaining");
    // Appended during the run: still taken in this run.
    list.Add().Job.OutputFileName = "late.mpg";
    // 3725 s is 1 h 2 min 5 s, logged as 1:02:05.
    log.JobEnded(*first, kBatchNormalCompletion, 3725);
    first->Encoded = true;
    TBatchEncodeItem* second = log.TakeNext(list, remaining);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Job.OutputFileName, "c.mpg");
    // The only item left is late.mpg, which was appended after the first take.
    EXPECT_EQ(remaining, 1);
    log.JobEnded(*second, kBatchInterrupted, 2);
    // After the interrupted item, Finish marks late.mpg "Not executed" and gives it no processing
    // time.
    log.Finish(list, 1000 + 90061, "end");

    const std::vector<std::string>& lines = log.Lines();
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Started: start");
    EXPECT_EQ(lines[1], "Ended: end");
    EXPECT_EQ(lines[2], "Total time: 25:01:01");
    std::vector<std::string> statuses, times;
    for (const std::string& line : lines) {
        if (line.rfind("  Status: ", 0) == 0) statuses.push_back(line.substr(10));
        if (line.rfind("  Processing time: ", 0) == 0) times.push_back(line.substr(19));
    }
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Normal completion", "Interrupted by user", "Not executed"}));
    EXPECT_EQ(times, (std::vector<std::string>{"1:02:05", "0:00:02"})); // none for "Not executed"
    // The log ends with a rule of 61 dashes.
    EXPECT_EQ(lines.back(), std::string(61, '-'));
    EXPECT_EQ(list[3].InfomationText, "Not executed");
    EXPECT_FALSE(second->Running);
    EXPECT_EQ(BatchRowMark(*first), TBatchRowMark::Done);
    // Once Finish has run, no item is handed out, not even the unrun late.mpg.
    EXPECT_EQ(log.TakeNext(list, remaining), nullptr);
}

} // namespace
} // namespace larkeen::test
