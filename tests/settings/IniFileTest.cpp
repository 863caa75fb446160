/*
 * Tests TIniFile, the INI text model under the settings: parsing with a damage report, writing
 * back the same bytes, case-insensitive section and key names, typed reads with fallbacks,
 * hexadecimal binary values, and where writes put new and existing keys. Each test builds a file
 * from text with FromText and checks it through ToText or the Read calls.
 */
#include "platform/IniFile.h"

#include <gtest/gtest.h>

#include <string>

namespace larkeen {
namespace {

TEST(IniFile, TextComesBackByteForByteAndNamesIgnoreCase) {
    const std::string text = "[Option]\nPreviewFrequency=10\nTempFolderName=/tmp/x y\n\n[Form.MainForm]\n"
                             "Placement=2C00000001\nVisible=1\n";
    // damage starts non-empty, so the check below shows FromText clears it on success rather than
    // leaving it alone.
    std::string damage = "x";
    TIniFile ini = TIniFile::FromText(text, &damage);
    EXPECT_EQ(damage, "");
    EXPECT_EQ(ini.ToText(), text);
    EXPECT_EQ(ini.ReadInteger("option", "previewfrequency", 0), 10);
    EXPECT_EQ(ini.ReadString("OPTION", "TempFolderName", ""), "/tmp/x y");
    EXPECT_TRUE(ini.ReadBool("Form.MainForm", "Visible", false));

    uint8_t buffer[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // "2C00000001" is ten hexadecimal digits, so five bytes go into the eight-byte buffer and 5 is
    // returned.
    EXPECT_EQ(ini.ReadBinary("Form.MainForm", "Placement", sizeof buffer, buffer), 5u);
    EXPECT_EQ(buffer[0], 0x2C);
    EXPECT_EQ(buffer[4], 0x01);
    EXPECT_EQ(buffer[5], 9); // bytes not read keep their value

    // An existing key keeps its place; new keys and sections go last.
    ini.WriteInteger("option", "PREVIEWFREQUENCY", 1);
    ini.WriteBool("Option", "SaveEncodeLog", true);
    // The newline in the value is written as a space, as the expected text shows, so the value
    // stays on one line.
    ini.WriteString("New", "Key", "a\nb");
    EXPECT_EQ(ini.ToText(), "[Option]\nPreviewFrequency=1\nTempFolderName=/tmp/x y\nSaveEncodeLog=1\n\n"
                            "[Form.MainForm]\nPlacement=2C00000001\nVisible=1\n\n[New]\nKey=a b\n");
}

// An integer must be the whole value: trailing letters, an empty value or a number too large give
// the fallback, while a leading sign is accepted.
TEST(IniFile, ValuesThatDoNotReadGiveTheFallback) {
    TIniFile ini = TIniFile::FromText("[S]\nA=12x\nB=\nC=-7\nD=99999999999999999999\nE=+3\nH=0G11\n");
    EXPECT_EQ(ini.ReadInteger("S", "A", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "B", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "C", 5), -7);
    EXPECT_EQ(ini.ReadInteger("S", "D", 5), 5);
    EXPECT_EQ(ini.ReadInteger("S", "E", 5), 3);
    EXPECT_EQ(ini.ReadInteger("S", "Missing", 5), 5);
    EXPECT_TRUE(ini.ReadBool("S", "C", false)); // any non-zero number is true
    uint8_t b[2] = {0, 0};
    EXPECT_EQ(ini.ReadBinary("S", "H", 2, b), 0u); // stops at the first pair that is not hexadecimal
}

// Each damaged text leaves no sections at all, not even those before the damage, and sets the
// damage text. The last check shows that comments, CRLF line ends and spaces around the equals
// sign are not damage.
TEST(IniFile, DamagedTextGivesAnEmptyFileAndSaysWhy) {
    const struct {
        const char* Name;
        std::string Text;
    } cases[] = {
        {"cut off", "[Option]\nPreviewFrequency=1"},
        {"binary", std::string("[Option]\nA=\x01\x02\x00\x7f\n", 16)},
        {"no section", "A=1\n"},
        {"not a setting", "[Option]\njust words\n"},
        {"open bracket", "[Option\nA=1\n"},
    };
    for (const auto& c : cases) {
        std::string damage;
        const TIniFile ini = TIniFile::FromText(c.Text, &damage);
        EXPECT_NE(damage, "") << c.Name;
        EXPECT_TRUE(ini.Sections().empty()) << c.Name;
    }
    std::string damage;
    EXPECT_TRUE(TIniFile::FromText("; comment\r\n\r\n[A]\r\nk = v \r\n", &damage).HasKey("A", "k"));
    EXPECT_EQ(damage, "");
}

// ClearSection empties a section but keeps its place, so a later write lands there; EraseSection
// removes it together with its blank separator line.
TEST(IniFile, ClearingASectionKeepsItsPlace) {
    TIniFile ini = TIniFile::FromText("[A]\nx=1\n\n[B]\ny=2\n");
    ini.ClearSection("A");
    ini.WriteInteger("A", "z", 3);
    EXPECT_EQ(ini.ToText(), "[A]\nz=3\n\n[B]\ny=2\n");
    ini.EraseSection("A");
    EXPECT_EQ(ini.ToText(), "[B]\ny=2\n");
}

} // namespace
} // namespace larkeen
