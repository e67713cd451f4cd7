// The common component base, its parameters, and the helpers that read and write the "Parameters"
// and "Distributions" elements and check a stored component against the panel.
#include <gtest/gtest.h>

#include <sstream>

#include "OrvaUtils/PlatformInfo.h"
#include "fake_xml.h"
#include "repository/ComponentHelpers.h"
#include "repository/Exceptions.h"
#include "repository/Files.h"
#include "repository/Registry.h"
#include "zip/ZipWriter.h"
#include "test_support.h"

using namespace repository;
using repotest::ErrorOf;
using repotest::FakeXml;

namespace {

// Minimal ComponentCommon subclass that counts Backup and Restore calls, so the tests can see
// which form the base class routes to.
class Plain : public ComponentCommon {
 public:
  // Name "Plain" and component version 3, which the defaults test reads back.
  Plain() : ComponentCommon(L"Plain", 3) {}
  void Backup(ComponentRegistry&, ComponentFiles&, ComponentXml&) override { ++backups; }
  void Describe(ComponentXml&) override {}
  void Restore(ComponentRegistry&, ComponentFiles&, ComponentXml&) override { ++restores; }
  int backups = 0;
  int restores = 0;
};

TEST(ComponentCommonTest, DefaultsAndParameters) {
  Plain c;
  EXPECT_EQ(c.GetName(), L"Plain");
  EXPECT_EQ(c.GetDisplayName(), L"Plain");
  EXPECT_EQ(c.GetComponentVersion(), 3u);
  EXPECT_TRUE(c.IsAvailable());
  EXPECT_EQ(c.CheckCompatibility(), 0);
  c.SetComponentVersion(5);
  EXPECT_EQ(c.GetComponentVersion(), 5u);
  // The clone forms fall back to the features forms.
  ce::testing::TempPanel panel;
  zip::ZipWriter writer(L"\\Temp\\c.vrp");
  RegistryBackup registry(writer);
  FilesBackup files(writer);
  FakeXml xml;
  // Each clone form calls the plain Backup or Restore exactly once, as the counters below confirm.
  c.BackupForClone(registry, files, xml);
  c.RestoreFromClone(registry, files, xml);
  EXPECT_EQ(c.backups, 1);
  EXPECT_EQ(c.restores, 1);
  // ErrorOf returns the message thrown by the lambda, or "no error" when nothing is thrown, as the
  // distribution cases show.
  EXPECT_EQ(ErrorOf([&] { c.ReservedOperationA(); }), L"Not implemented");

  // Setting the same name twice keeps both values; the dump orders entries by name, keeps
  // insertion order within a name, and ends each entry with " - ".
  c.SetParameter(L"B", L"2");
  c.SetParameter(L"A", L"1");
  c.SetParameter(L"A", L"again");
  std::wostringstream dump;
  c.DumpParameters(dump);
  EXPECT_EQ(dump.str(), L"A: 1 - A: again - B: 2 - ");
  std::wstring text = L"unchanged";
  // GetParameter returns the first value of a repeated name and leaves the output untouched when
  // the name is missing.
  EXPECT_TRUE(ComponentHelpers::GetParameter(c, L"A", text));
  EXPECT_EQ(text, L"1");
  EXPECT_FALSE(ComponentHelpers::GetParameter(c, L"missing", text));
  EXPECT_EQ(text, L"1");
  std::vector<std::wstring> list;
  // GetParameterList collects every value of the name in insertion order.
  ComponentHelpers::GetParameterList(c, L"A", list);
  EXPECT_EQ(list, (std::vector<std::wstring>{L"1", L"again"}));
}

// Per these cases, leading spaces and a sign are accepted, trailing text is ignored, text without
// digits gives 0, and overflow clamps to INT32_MAX. The flag is true exactly when the number is
// non-zero, so "true" reads as false.
TEST(ComponentCommonTest, NumericAndBooleanParameters) {
  struct Case {
    const wchar_t* value;
    std::int32_t number;
    bool flag;
  } cases[] = {{L"1", 1, true},         {L"2", 2, true},          {L"0", 0, false},
               {L"true", 0, false},     {L"abc", 0, false},       {L"  -12abc", -12, true},
               {L"+7", 7, true},        {L"99999999999", INT32_MAX, true}};
  for (const Case& c : cases) {
    Plain component;
    component.SetParameter(L"P", c.value);
    std::int32_t number = -1;
    // Starting from the opposite flag proves that GetParameterBool actually wrote it.
    bool flag = !c.flag;
    EXPECT_TRUE(ComponentHelpers::GetParameterInt(component, L"P", number)) << c.value;
    EXPECT_TRUE(ComponentHelpers::GetParameterBool(component, L"P", flag)) << c.value;
    EXPECT_EQ(number, c.number) << c.value;
    EXPECT_EQ(flag, c.flag) << c.value;
  }
  // Without the parameter, GetParameterBool returns false and leaves the flag as it was.
  Plain none;
  bool flag = true;
  EXPECT_FALSE(ComponentHelpers::GetParameterBool(none, L"P", flag));
  EXPECT_TRUE(flag);
}

// Platform kinds 2 and 1 are written as WinCE-ARM and WinCE-X86, and the display version is stored
// as UTF-8.
TEST(ComponentHelpersTest, DistributionsRoundTripAndFormatting) {
  FakeXml xml;
  ComponentHelpers::WriteDistribution(xml, DistributionInfo(L"2.1 \u00e9", 21, 2, 0));
  ComponentHelpers::WriteDistribution(xml, DistributionInfo(L"", 7, 1, 0));
  EXPECT_EQ(xml.Print(),
            "<Component><Distributions>"
            "<Distribution Platform=\"WinCE-ARM\" Version=\"21\" DisplayVersion=\"2.1 \xc3\xa9\"/>"
            "<Distribution Platform=\"WinCE-X86\" Version=\"7\" DisplayVersion=\"\"/>"
            "</Distributions></Component>");
  Plain c;
  ComponentHelpers::ReadDistributions(c, xml);
  ASSERT_EQ(c.GetDistributions().size(), 2u);
  EXPECT_EQ(c.GetDistributions()[0], DistributionInfo(L"2.1 \u00e9", 21, 2, 0));
  // FindDistribution looks up by platform kind; kind 1 is the second entry written.
  EXPECT_EQ(ComponentHelpers::FindDistribution(c, 1)->versionNumber, 7u);
  EXPECT_FALSE(ComponentHelpers::HasDistributionFor(c, 3));

  std::wostringstream one, none, two;
  // The platform appears in parentheses only for a non-zero kind, a default DistributionInfo
  // prints nothing, and several distributions are separated by a newline.
  FormatDistribution(one, DistributionInfo(L"1.0", 0, 0, 0));
  FormatDistribution(none, DistributionInfo());
  FormatDistributions(two, {DistributionInfo(L"1.0", 0, 2, 0), DistributionInfo(L"2.0", 0, 0, 0)});
  EXPECT_EQ(one.str(), L"Version 1.0 ");
  EXPECT_EQ(none.str(), L"");
  EXPECT_EQ(two.str(), L"Version 1.0 (WinCE-ARM) \nVersion 2.0 ");
}

// Each case gives the error expected from ReadDistributions and how many distributions it kept
// before failing; a negative or missing Version is kept as 0.
TEST(ComponentHelpersTest, StoredDistributionsThatAreIncomplete) {
  struct Case {
    const char* xml;
    std::wstring error;
    std::size_t kept;
  } cases[] = {
      {"<Component/>", L"Distributions node is required", 0},
      {"<Component><Distributions/></Component>", L"no error", 0},
      {"<Component><Distributions><D Platform='WinCE-ARM' DisplayVersion='1' Version='-4'/><D Platform='WinCE-ARM'/>"
       "</Distributions></Component>",
       L"Platform and DisplayVersion are required", 1},
      {"<Component><Distributions><D Platform='Amiga' DisplayVersion='1'/></Distributions></Component>",
       L"Unexpected platform type", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    FakeXml xml;
    xml.Load(c.xml);
    Plain component;
    EXPECT_EQ(ErrorOf([&] { ComponentHelpers::ReadDistributions(component, xml); }), c.error);
    EXPECT_EQ(component.GetDistributions().size(), c.kept);
    if (c.kept > 0) {
      EXPECT_EQ(component.GetDistributions()[0].versionNumber, 0u);
    }
  }
}

// Before anything is set there is no Parameters element: the lookups return false, but
// ReadOriginalInstallationPath throws.
TEST(ComponentHelpersTest, ParameterAttributes) {
  FakeXml xml;
  std::wstring value;
  bool flag = false;
  EXPECT_FALSE(ComponentHelpers::GetParameterAttribute(xml, "Path", value));
  EXPECT_FALSE(TryGetBoolParameter(xml, "HaveSD", flag));
  EXPECT_EQ(ErrorOf([&] { ComponentHelpers::ReadOriginalInstallationPath(xml, value); }),
            L"Parameters node not found in xml");
  // Attributes go onto one Parameters element in call order, with wide strings stored as UTF-8 and
  // booleans as "true".
  ComponentHelpers::SetParameterAttribute(xml, "Path", std::wstring(L"\\MMCMemory\\\u00dc"));
  SetBoolParameter(xml, "HaveSD", true);
  ComponentHelpers::SetParameterAttribute(xml, "Odd", std::string("yes"));
  EXPECT_EQ(xml.Print(), "<Component><Parameters Path=\"\\MMCMemory\\\xc3\x9c\" HaveSD=\"true\" Odd=\"yes\"/></Component>");
  EXPECT_TRUE(ComponentHelpers::GetParameterAttribute(xml, "Path", value));
  EXPECT_EQ(value, L"\\MMCMemory\\\u00dc");
  EXPECT_TRUE(TryGetBoolParameter(xml, "HaveSD", flag));
  EXPECT_TRUE(flag);
  // A value such as "yes" is not accepted as a boolean, so TryGetBoolParameter returns false.
  EXPECT_FALSE(TryGetBoolParameter(xml, "Odd", flag));
  // Once Parameters exists, the error names the missing OriginalInstallationPath element instead.
  EXPECT_EQ(ErrorOf([&] { ComponentHelpers::ReadOriginalInstallationPath(xml, value); }),
            L"OriginalInstallationPath node not found in xml");
}

TEST(ComponentHelpersTest, ChecksAgainstThePanel) {
  ce::testing::TempPanel panel;
  // The same family value is set on the singleton and in the fake, so both checks pass; changing
  // the fake's family or platform afterwards makes the matching check throw its own message.
  PlatformInfo::Instance().SetPlatformType(0x1B15);
  FakeXml xml;
  xml.platform = PlatformInfo::Instance().kind;
  xml.family = 0x1B15;
  EXPECT_NO_THROW(ComponentHelpers::CheckSamePlatform(xml));
  EXPECT_NO_THROW(ComponentHelpers::CheckSameSystemFamily(xml));
  xml.family = 0x2B15;
  EXPECT_EQ(ErrorOf([&] { ComponentHelpers::CheckSameSystemFamily(xml); }),
            L"Cannot restore on a different system family");
  xml.platform = 1;
  EXPECT_EQ(ErrorOf([&] { ComponentHelpers::CheckSamePlatform(xml); }), L"Cannot restore on a different platform");

  // A stored minimum equal to the given version passes, and one above it throws
  // RuntimeOutdatedException.
  xml.minimum = 3;
  EXPECT_NO_THROW(ComponentHelpers::CheckMinimumComponentVersion(xml, 3));
  EXPECT_THROW(ComponentHelpers::CheckMinimumComponentVersion(xml, 2), RuntimeOutdatedException);
}

}  // namespace
