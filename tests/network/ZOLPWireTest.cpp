// The protocol's byte layout: header check, records, access list.
#include <gtest/gtest.h>

#include "network/ZOLPAccessList.h"
#include "network/ZOLPWire.h"

namespace larkeen::test {
namespace {

// One case holds the fields to encode and the check value that the decoded header must carry.
struct THeaderCase {
    uint16_t Type;
    int32_t Length;
    uint32_t Sequence;
    uint16_t Check; // CRC-32 (initial 0, no final inversion) of bytes 0..9, folded
};

// Each case is encoded, validated and decoded field by field. Then every byte is flipped in turn
// with 0x10, which shows that the check covers all of the header, including the check bytes
// themselves.
TEST(ZOLPWire, HeaderCarriesTheFoldedCrcOfItsFirstTenBytes) {
    for (const THeaderCase& c : {THeaderCase{0x8200, 516, 1, 0xB3B5}, THeaderCase{0x0100, 6, 7, 0x69BE},
                                 THeaderCase{0x0000, 0, 0, 0x0000}}) {
        const TZOLPHeaderBytes bytes = EncodeZOLPHeader(c.Type, c.Length, c.Sequence);
        EXPECT_TRUE(ZOLPHeaderCheckValid(bytes));
        const TZOLPHeader h = DecodeZOLPHeader(bytes);
        EXPECT_EQ(h.Type, c.Type);
        EXPECT_EQ(h.Length, c.Length);
        EXPECT_EQ(h.Sequence, c.Sequence);
        EXPECT_EQ(h.Check, c.Check) << std::hex << c.Type;
        for (size_t i = 0; i < bytes.size(); ++i) { // any changed byte is noticed
            TZOLPHeaderBytes bad = bytes;
            bad[i] ^= 0x10;
            EXPECT_FALSE(ZOLPHeaderCheckValid(bad)) << i;
        }
    }
}

// Both ends of 0..kZOLPMaxPayloadLength are accepted. Minus one, one past the cap and INT32_MIN
// are all refused.
TEST(ZOLPWire, LengthsOutsideTheCapAreRefused) {
    EXPECT_TRUE(ZOLPLengthAcceptable(0));
    EXPECT_TRUE(ZOLPLengthAcceptable(kZOLPMaxPayloadLength));
    EXPECT_FALSE(ZOLPLengthAcceptable(-1));
    EXPECT_FALSE(ZOLPLengthAcceptable(kZOLPMaxPayloadLength + 1));
    EXPECT_FALSE(ZOLPLengthAcceptable(INT32_MIN));
}

TEST(ZOLPWire, RecordsRoundTripAndShortOnesAreInvalid) {
    // The login record has the fixed size kZOLPLoginSize. Byte 0 holds the user name's length (9
    // for "anonymous") and byte 256 holds the password's length (6 for "secret").
    const std::vector<uint8_t> login = EncodeZOLPLogin({"anonymous", "secret", 3});
    ASSERT_EQ(login.size(), kZOLPLoginSize);
    EXPECT_EQ(login[0], 9);
    EXPECT_EQ(login[256], 6);
    const TZOLPLogin back = DecodeZOLPLogin(login.data(), login.size());
    EXPECT_EQ(back.User, "anonymous");
    EXPECT_EQ(back.Password, "secret");
    EXPECT_EQ(back.Version, 3);
    // A buffer one byte short must throw EZOLPError rather than decode.
    EXPECT_THROW(DecodeZOLPLogin(login.data(), login.size() - 1), EZOLPError);

    // One byte is set in each of PixelFormat and FrameRate to show the arrays travel unchanged.
    // The byte checks below fix the encoded offsets of the forced flag, the forced type and the
    // section kind.
    TZOLPPictureHeader p;
    p.PixelFormat[0] = 0x80;
    p.FrameRate[9] = 0x40;
    p.Forced = true;
    p.ForcedType = 2;
    p.SectionKind = 4;
    p.SectionValue = 55.5;
    const std::vector<uint8_t> picture = EncodeZOLPPictureHeader(p);
    ASSERT_EQ(picture.size(), kZOLPPictureHeaderSize);
    EXPECT_EQ(picture[35], 1); // forced flag at offset 35
    EXPECT_EQ(picture[36], 2); // forced type at 36
    EXPECT_EQ(picture[42], 4); // section kind at 42
    const TZOLPPictureHeader pb = DecodeZOLPPictureHeader(picture.data(), picture.size());
    EXPECT_EQ(pb.ForcedType, 2);
    EXPECT_EQ(pb.SectionValue, 55.5);
    EXPECT_EQ(pb.FrameRate[9], 0x40);
    // A 53-byte buffer is too short for a picture header and must throw.
    EXPECT_THROW(DecodeZOLPPictureHeader(picture.data(), 53), EZOLPError);

    // The first field is left empty, and only the count of 1152 is checked after the round trip.
    const std::vector<uint8_t> samples = EncodeZOLPSampleHeader({{}, 44100, 2, 1152});
    ASSERT_EQ(samples.size(), kZOLPSampleHeaderSize);
    EXPECT_EQ(DecodeZOLPSampleHeader(samples.data(), samples.size()).Count, 1152);
    // Only the interlaced flag is checked on the full round trip, and decoding just 20 bytes must
    // throw.
    const std::vector<uint8_t> format = EncodeZOLPOutputFormat({1, 720, 480, 360, 240, true});
    ASSERT_EQ(format.size(), kZOLPOutputFormatSize);
    EXPECT_TRUE(DecodeZOLPOutputFormat(format.data(), format.size()).Interlaced);
    EXPECT_THROW(DecodeZOLPOutputFormat(format.data(), 20), EZOLPError);
}

// NWNameToAddress gives -1 for a bad name, and the cast would turn that into an all-ones address.
// The cases pass only well-formed dotted peers.
TNWAddress Address(const char* text) {
    return static_cast<TNWAddress>(NWNameToAddress(text));
}

struct TAccessCase {
    std::vector<std::string> List;
    const char* User;
    const char* Password;
    const char* Peer;
    bool Allowed;
};

// Entries read as sign, user, password and address pattern. The default entry admits "anonymous"
// whatever its case or password, and it refuses other users. In denyNet, a later "-" entry for one
// net refuses anonymous peers there but not in a neighbouring net. "PW" matching "pw" shows
// passwords match without regard to case. Bob's three-part address pattern cannot be read, so it
// is skipped and bob is refused. An empty list refuses everyone.
TEST(ZOLPAccessList, LastMatchingEntryDecides) {
    const std::vector<std::string> def{kZOLPDefaultAccessEntry};
    const std::vector<std::string> denyNet{kZOLPDefaultAccessEntry, "-,anonymous,*,192.168.1.*"};
    const std::vector<std::string> users{"+,alice,pw,*", "+,*,*,10.*.*.*", "-,*,*,300.*.*.*", "+,bob,,1.2.3",
                                         "-,a,b,c,d"};
    for (const TAccessCase& c : {
             TAccessCase{def, "anonymous", "", "10.1.2.3", true},
             TAccessCase{def, "ANONYMOUS", "anything", "127.0.0.1", true},
             TAccessCase{def, "alice", "", "127.0.0.1", false},
             TAccessCase{denyNet, "anonymous", "", "192.168.1.77", false},
             TAccessCase{denyNet, "anonymous", "", "192.168.2.77", true},
             TAccessCase{users, "alice", "PW", "8.8.8.8", true},
             TAccessCase{users, "alice", "wrong", "8.8.8.8", false},
             TAccessCase{users, "anyone", "x", "10.9.9.9", true},
             TAccessCase{users, "bob", "", "1.2.3.4", false}, // unreadable pattern: skipped
             TAccessCase{{}, "anonymous", "", "127.0.0.1", false},
         })
        EXPECT_EQ(ZOLPAccessAllowed(c.List, c.User, c.Password, Address(c.Peer)), c.Allowed)
            << c.User << " from " << c.Peer;
    // The default list counts as open. A list that names a user, or one that limits the address,
    // does not.
    EXPECT_TRUE(ZOLPAccessIsOpen(def));
    EXPECT_FALSE(ZOLPAccessIsOpen({"+,alice,pw,*"}));
    EXPECT_FALSE(ZOLPAccessIsOpen({"+,*,*,127.0.0.1"}));
}

} // namespace
} // namespace larkeen::test
