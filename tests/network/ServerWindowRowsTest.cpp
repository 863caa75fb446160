// The texts of the server window's rows.
#include <gtest/gtest.h>

#include "network/ServerWindowRows.h"

namespace larkeen::test {
namespace {

// Each case sets the frame count, rate and progress, and the position text is frames divided by
// fps to two decimals. For example, 150 / 29.97 = 5.005 shows as "5.01 sec" and 38 / 38.28125 =
// 0.9927 as "0.99 sec". Zero frames at zero fps expects "0.00 sec".
TEST(ServerWindowRows, PositionAndProgressTexts) {
    struct TCase {
        int32_t Frames;
        double Fps, Progress;
        const char *Position, *ProgressText;
    } cases[] = {
        {0, 0, -1, "0.00 sec", ""},
        {150, 29.97, 12.345, "5.01 sec", "12.3%"},
        {38, 38.28125, 100.7, "0.99 sec", "100.0%"},
        {10, 25, 0, "0.40 sec", "0.0%"},
    };
    for (const TCase& c : cases) {
        TZOLPServerStreamInfo info{"192.168.1.4", "anonymous", "MPEG Video", c.Frames, c.Fps, c.Progress};
        const auto texts = ServerWindowRowTexts(info);
        EXPECT_EQ(texts[0], "192.168.1.4");
        EXPECT_EQ(texts[1], "anonymous");
        EXPECT_EQ(texts[2], "MPEG Video");
        EXPECT_EQ(texts[3], std::to_string(c.Frames));
        EXPECT_EQ(texts[4], c.Position);
        // A negative progress expects an empty text. Otherwise the progress shows one decimal and
        // a percent sign: 12.345 becomes "12.3%", and 100.7 is held at "100.0%".
        EXPECT_EQ(texts[5], c.ProgressText);
    }
    EXPECT_STREQ(kServerWindowColumnNames[0], "Remote address");
    EXPECT_STREQ(kServerWindowColumnNames[5], "Progress");
}

} // namespace
} // namespace larkeen::test
