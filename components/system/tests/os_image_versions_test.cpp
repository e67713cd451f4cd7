// Image versions, the record of the running image, and the compatibility table: every kind of
// built-in row at its bounds, the large-screen rule, and table files with their failures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "system/InstalledImageVersion.h"
#include "system/OsImageCompatibilityTable.h"
#include "system/OsImageVersion.h"
#include "system/WinCeOsImageException.h"
#include "system_fixture.h"

using namespace repository;
using namespace systest;

namespace {

// Tests image-version parsing and ordering, the registry record of the installed image, and the
// Check and IsKnownImage answers of the process-wide compatibility table. V builds versions, and
// CheckText turns either a Check result or its exception into text, so one answer column can hold
// both. The fixture reloads the built-in rows before and after each table test, so rows loaded
// from a file or with a large screen cannot leak into a later test. The large-screen test shows
// that the flag is sampled when the rows load, so SetScreen only takes effect once UseBuiltInRows
// runs again.
OsImageVersion V(const wchar_t* firmware, std::uint32_t number, std::uint32_t build = 0) {
  // The build defaults to 0, so most cases name only the number; the bound cases pass 9999 or
  // 10000 explicitly.
  return OsImageVersion{firmware, {number, build}};
}

// The answer of Check, or "code N: message" when it throws.
std::wstring CheckText(const OsImageVersion& installed, const OsImageVersion& target) {
  // The answer and the error both end as text, so a case can expect L"1" or L"code 5: Unknown
  // firmware version" in the same column.
  try {
    return std::to_wstring(OsImageCompatibilityTable::Instance().Check(installed, target));
  } catch (const WinCeOsImageException& e) {
    return L"code " + std::to_wstring(e.GetCode()) + L": " + e.GetMessage();
  }
}

// A file that cannot be loaded empties the table: the next query loads the built-in rows again.
void UseBuiltInRows() { OsImageCompatibilityTable::Instance().LoadFromXml(L"\\no such table.xml"); }

// panel_ supplies the panel whose configuration SetScreen edits for the large-screen rule.
class OsImageTableTest : public ::testing::Test {
 protected:
  OsImageTableTest() { UseBuiltInRows(); }
  ~OsImageTableTest() override { UseBuiltInRows(); }
  // Copies the current configuration, changes only the two screen sizes and writes it back, so
  // every other panel setting stays as it was.
  void SetScreen(int width, int height) {
    ce::PanelConfig config = *panel_.panel().Config();
    config.screenWidth = width;
    config.screenHeight = height;
    panel_.panel().UpdateConfig(config);
  }
  ce::testing::TempPanel panel_;
};

// Every case parses with build 9 to show that the build comes from the second argument and never
// from the text: "4613027C.15 build 5" gives 15 with build 9, "4613027C.x" gives number 0 because
// no digit leads, "4613027C.1.7" stops at 1, and ".3" gives an empty code.
TEST(OsImageVersionTest, ParsingTakesTheCodeBeforeTheFirstPointAndTheLeadingDigitsAfterIt) {
  struct Case {
    const wchar_t* text;
    const wchar_t* firmware;
    std::uint32_t number;
  };
  for (const Case& c : std::vector<Case>{{L"4613027C.14", L"4613027C", 14},
                                          {L"4613027C.x", L"4613027C", 0},
                                          {L"4613027C.15 build 5", L"4613027C", 15},
                                          {L"4613027C.1.7", L"4613027C", 1},
                                          {L".3", L"", 3}}) {
    const OsImageVersion v = ParseImageVersion(c.text, 9);
    EXPECT_EQ(v, V(c.firmware, c.number, 9)) << std::string(c.text, c.text + std::wcslen(c.text));
  }
  // Text with no point at all, including the empty string, throws code 6 instead of producing a
  // default version.
  for (const wchar_t* bad : {L"4613027C", L""}) {
    try {
      ParseImageVersion(bad, 0);
      ADD_FAILURE() << "no exception";
    } catch (const WinCeOsImageException& e) {
      EXPECT_EQ(e.GetCode(), 6);
      EXPECT_EQ(e.GetMessage(), L"Invalid image version");
    }
  }
}

// The number decides first, so 14.9999 is still below 15.0; the build breaks ties. Equality also
// compares the firmware code, so the same number and build under two codes are unequal.
TEST(OsImageVersionTest, VersionsOrderByNumberThenBuildAndEqualOnlyWithTheSameCode) {
  using Ver = OsImageVersion::Version;
  EXPECT_LT((Ver{14, 9999}), (Ver{15, 0}));
  EXPECT_LT((Ver{15, 0}), (Ver{15, 1}));
  EXPECT_LE((Ver{15, 1}), (Ver{15, 1}));
  EXPECT_FALSE((Ver{15, 2}) <= (Ver{15, 1}));
  EXPECT_GE((Ver{16, 0}), (Ver{15, 9999}));
  EXPECT_NE(V(L"4613027C", 14, 1), V(L"4613028C", 14, 1));
  EXPECT_NE(V(L"4613027C", 14, 1), V(L"4613027C", 14, 2));
}

TEST(InstalledImageVersionTest, ReadFromTheOrvaKeyWithDefaultsForWhatIsMissing) {
  ce::testing::TempPanel panel;
  // GetFamilyId is expected to return exactly the platform type set here.
  PlatformInfo::Instance().SetPlatformType(0x0B15);
  struct Case {
    std::optional<std::wstring> version;
    std::optional<ce::DWORD> build;
    std::wstring text;
    std::uint32_t expectedBuild;
  };
  // Without a Version value the text is "<unknown>" and the build is 0, even when a build value
  // exists; a version with no build value gets build 0.
  for (const Case& c : std::vector<Case>{{std::nullopt, 7, L"<unknown>", 0},
                                          {L"4613027C.15", std::nullopt, L"4613027C.15", 0},
                                          {L"4613027C.15", 5, L"4613027C.15", 5}}) {
    // Dropping the key first keeps the values of one case out of the next.
    DropKey(kLm, L"ORVA");
    if (c.version) SetSz(kLm, L"ORVA", L"Version", *c.version);
    if (c.build) SetDw(kLm, L"ORVA", L"build", *c.build);
    const InstalledImageVersion installed;
    EXPECT_EQ(installed.GetFamilyId(), 0x0B15);
    EXPECT_EQ(installed.GetVersionText(), c.text);
    EXPECT_EQ(installed.GetBuild(), c.expectedBuild);
  }
  SetDw(kLm, L"ORVA", L"Version", 3);  // not text: the defaults stay
  EXPECT_EQ(InstalledImageVersion().GetVersionText(), L"<unknown>");
  SetSz(kLm, L"ORVA", L"Version", L"4613027C.16");
  SetDw(kLm, L"ORVA", L"build", 12);
  // GetVersion parses the stored text with the stored build: "4613027C.16" with build 12 becomes
  // number 16, build 12.
  EXPECT_EQ(InstalledImageVersion().GetVersion(), V(L"4613027C", 16, 12));
  DropKey(kLm, L"ORVA");
  // With the key gone the text is "<unknown>", which has no point, so GetVersion throws the parse
  // error.
  EXPECT_EQ(ErrorOf([] { InstalledImageVersion().GetVersion(); }), L"Invalid image version");
}

TEST_F(OsImageTableTest, BuiltInRowsAtTheirBounds) {
  const wchar_t* c27 = L"4613027C";
  const wchar_t* c28 = L"4613028C";
  const wchar_t* d28 = L"4613028D";
  struct Case {
    OsImageVersion installed;
    OsImageVersion target;
    std::wstring answer;
  };
  // Check answers 0 inside the range that the installed number's row allows and 1 outside it. For
  // installed 4613027C.6 the range is 6.0 to 16.9999, so 16.9999 gives 0 and 17.0 gives 1. The 14
  // to 17 row refuses 17.10000, so the upper bound ends at build 9999 of 17. A target code with no
  // row gives 1, not an error. A known code without a row for the installed number throws "Unknown
  // firmware version", and an unknown code throws "Unknown firmware code".
  const std::vector<Case> cases = {
      // 4613027C 1 to 6: from the installed number on
      {V(c27, 3, 77), V(c27, 3, 0), L"0"},
      {V(c27, 3), V(c27, 2, 9999), L"1"},
      {V(c27, 6), V(c27, 16, 9999), L"0"},
      {V(c27, 6), V(c27, 17, 0), L"1"},
      // 7: from 6 on
      {V(c27, 7), V(c27, 6, 0), L"0"},
      {V(c27, 7), V(c27, 5, 9999), L"1"},
      {V(c27, 7), V(c27, 16, 9999), L"0"},
      {V(c27, 7), V(c27, 17, 0), L"1"},
      // 8 to 13: from 8 on
      {V(c27, 13), V(c27, 8, 0), L"0"},
      {V(c27, 8), V(c27, 7, 9999), L"1"},
      // 14 to 17: 14 to 17
      {V(c27, 15), V(c27, 17, 9999), L"0"},
      {V(c27, 15), V(c27, 17, 10000), L"1"},
      {V(c27, 15), V(c27, 18, 0), L"1"},
      {V(c27, 17), V(c27, 14, 0), L"0"},
      {V(c27, 14), V(c27, 13, 9999), L"1"},
      // 4613028C and 4613028D
      {V(c28, 2), V(c28, 1, 0), L"0"},
      {V(c28, 3), V(c28, 7, 0), L"1"},
      {V(c28, 4), V(c28, 3, 9999), L"1"},
      {V(c28, 6), V(c28, 6, 9999), L"0"},
      {V(c28, 5), V(d28, 4, 0), L"0"},
      {V(c28, 1), V(d28, 4, 9999), L"0"},
      {V(c28, 5), V(d28, 5, 0), L"1"},
      {V(d28, 4), V(d28, 4, 0), L"0"},
      {V(d28, 4), V(c28, 1, 0), L"0"},
      {V(d28, 4), V(c28, 7, 0), L"1"},
      // no row for the target's code
      {V(c27, 5), V(c28, 5), L"1"},
      // installed images the table does not know
      {V(d28, 5), V(d28, 4), L"code 5: Unknown firmware version"},
      {V(c27, 18), V(c27, 17), L"code 5: Unknown firmware version"},
      {V(L"4613099X", 1), V(c27, 14), L"code 5: Unknown firmware code"},
  };
  // The failure message names both versions, so a failing row can be found in the list.
  for (const Case& c : cases)
    EXPECT_EQ(CheckText(c.installed, c.target), c.answer)
        << std::string(c.installed.firmware.begin(), c.installed.firmware.end()) << "." << c.installed.version.number
        << " -> " << std::string(c.target.firmware.begin(), c.target.firmware.end()) << "." << c.target.version.number
        << "." << c.target.version.build;
}

TEST_F(OsImageTableTest, KnownImagesLieStrictlyInsideTheKnownRanges) {
  struct Case {
    OsImageVersion image;
    bool known;
  };
  for (const Case& c : std::vector<Case>{{V(L"4613027C", 1, 0), false},
                                          {V(L"4613027C", 1, 5), true},
                                          {V(L"4613027C", 17, 9998), true},
                                          {V(L"4613027C", 17, 9999), false},
                                          {V(L"4613028C", 6, 9999), false},
                                          {V(L"4613028D", 4, 1), true},
                                          {V(L"4613028D", 4, 0), false},
                                          {V(L"4613099X", 5, 5), false}})
    EXPECT_EQ(OsImageCompatibilityTable::Instance().IsKnownImage(c.image), c.known)
        << c.image.version.number << "." << c.image.version.build;
}

// The rows are reloaded after SetScreen so that the 1366 by 768 screen counts as large. Expected
// answers: 10 to 12 and 4613028C 5 to 5 become 9, 10 to 13.0 stays 0, and 15 to 13.0 stays 1.
TEST_F(OsImageTableTest, LargeScreenAllowsOnlyNewerImagesOfTheFamily) {
  SetScreen(1366, 768);
  UseBuiltInRows();
  EXPECT_TRUE(IsLargeScreen());
  EXPECT_EQ(CheckText(V(L"4613027C", 10), V(L"4613027C", 12)), L"9") << "allowed by the rows";
  EXPECT_EQ(CheckText(V(L"4613028C", 5), V(L"4613028C", 5)), L"9");
  EXPECT_EQ(CheckText(V(L"4613027C", 10), V(L"4613027C", 13, 0)), L"0");
  EXPECT_EQ(CheckText(V(L"4613027C", 15), V(L"4613027C", 13, 0)), L"1") << "the rule never allows what the rows refuse";

  // The flag is decided when the rows are loaded; a screen that no longer qualifies is an error.
  SetScreen(1366, 767);
  // One pixel less in height makes IsLargeScreen false, while the loaded rows still carry the
  // large-screen flag, so Check throws code 0 until the rows are reloaded.
  EXPECT_FALSE(IsLargeScreen());
  EXPECT_EQ(CheckText(V(L"4613027C", 10), V(L"4613027C", 12)), L"code 0: Undefined hardcoded check");
  UseBuiltInRows();
  // Once reloaded on the smaller screen, the same pair gets the ordinary 0.
  EXPECT_EQ(CheckText(V(L"4613027C", 10), V(L"4613027C", 12)), L"0");
}

TEST_F(OsImageTableTest, TableFileReplacesTheBuiltInRows) {
  // Source row 5 allows 4613027C 16 and 4613028C from "3." to "4.12": the trailing point reads as
  // build 0, and 4.12 sets build 12 as the maximum. Row 9 has no targets.
  ASSERT_TRUE(Put(L"\\table.xml",
                  "<WinCEOSImageCompatibilityTable>\n"
                  " <Source OSImage=\"4613027C\">\n"
                  "  <Version Number=\"5\">\n"
                  "   <Target OSImage=\"4613027C\" MinVersion=\"16\" MaxVersion=\"16\"/>\n"
                  "   <Target OSImage=\"4613028C\" MinVersion=\"3.\" MaxVersion=\"4.12\"/>\n"
                  "  </Version>\n"
                  "  <Version Number=\"9\"/>\n"
                  " </Source>\n"
                  "</WinCEOSImageCompatibilityTable>\n"));
  auto& table = OsImageCompatibilityTable::Instance();
  table.LoadFromXml(L"\\table.xml");
  const wchar_t* c27 = L"4613027C";
  const wchar_t* c28 = L"4613028C";
  // A bare number: build 0 as the minimum, 9999 as the maximum.
  EXPECT_EQ(CheckText(V(c27, 5), V(c27, 16, 0)), L"0");
  EXPECT_EQ(CheckText(V(c27, 5), V(c27, 16, 9999)), L"0");
  EXPECT_EQ(CheckText(V(c27, 5), V(c27, 15, 9999)), L"1");
  EXPECT_EQ(CheckText(V(c27, 5), V(c27, 17, 0)), L"1");
  // "3." as the minimum admits 3.0; 4.12 is the last allowed version and 4.13 the first refused.
  EXPECT_EQ(CheckText(V(c27, 5), V(c28, 3, 0)), L"0");
  EXPECT_EQ(CheckText(V(c27, 5), V(c28, 4, 12)), L"0");
  EXPECT_EQ(CheckText(V(c27, 5), V(c28, 4, 13)), L"1");
  EXPECT_EQ(CheckText(V(c27, 9), V(c27, 9)), L"1") << "a Version without targets is still known";
  EXPECT_EQ(CheckText(V(c27, 14), V(c27, 15)), L"code 5: Unknown firmware version") << "built-in rows are gone";
  // The file's target ranges now decide IsKnownImage: 4613028C 4.5 lies inside 3.0 to 4.12, 2.0
  // does not, and the file has no row for 4613028D.
  EXPECT_TRUE(table.IsKnownImage(V(c28, 4, 5)));
  EXPECT_FALSE(table.IsKnownImage(V(c28, 2, 0)));
  EXPECT_FALSE(table.IsKnownImage(V(L"4613028D", 4, 1)));
}

// Each file lacks a required attribute, has a non-integer number, a wrong root, truncated XML or
// malformed UTF-8. After loading it, both answers must still come from the built-in 14 to 17 row.
TEST_F(OsImageTableTest, BrokenTableFilesLeaveTheBuiltInRows) {
  const std::string target = "<Target OSImage=\"4613027C\" MinVersion=\"16\" MaxVersion=\"16\"/>";
  auto table = [](const std::string& version) {
    return "<WinCEOSImageCompatibilityTable><Source OSImage=\"4613027C\">" + version +
           "</Source></WinCEOSImageCompatibilityTable>";
  };
  struct Case {
    const char* what;
    std::string content;
  };
  const std::vector<Case> cases = {
      {"no MaxVersion", table("<Version Number=\"14\"><Target OSImage=\"4613027C\" MinVersion=\"16\"/></Version>")},
      {"no target code", table("<Version Number=\"14\"><Target MinVersion=\"1\" MaxVersion=\"2\"/></Version>")},
      {"no number", table("<Version>" + target + "</Version>")},
      {"number not an integer", table("<Version Number=\"x14\">" + target + "</Version>")},
      {"no source code", "<WinCEOSImageCompatibilityTable><Source/></WinCEOSImageCompatibilityTable>"},
      {"another root", "<CompatibilityTable/>"},
      {"not XML", "<WinCEOSImageCompatibilityTable>"},
      {"malformed UTF-8", table("<Version Number=\"14\"><Target OSImage=\"\xC3\x28\" MinVersion=\"1\" "
                                "MaxVersion=\"2\"/></Version>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // ASSERT ends the loop if writing fails, since otherwise the previous case's file would be
    // loaded again.
    ASSERT_TRUE(Put(L"\\table.xml", c.content));
    OsImageCompatibilityTable::Instance().LoadFromXml(L"\\table.xml");
    EXPECT_EQ(CheckText(V(L"4613027C", 14), V(L"4613027C", 15)), L"0");
    EXPECT_EQ(CheckText(V(L"4613027C", 14), V(L"4613027C", 16, 5)), L"0") << "no row of the file survives";
  }
}

}  // namespace
