/*
 * Tests for the panel configuration and the panel root folder. A configuration written with ToXml
 * and read back with Parse must give the same XML, and lookups by name ignore letter case. Damaged
 * XML must be refused with a PanelError whose message names the fault. Creating a panel lays out
 * its folders, and opening reads its configuration back; both refuse folders that are not fit.
 * Injected faults fire only after their set number of clean takes, and only for their set count.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "panel/panel.h"
#include "ce_testing.h"
#include "../src/internal.h"

namespace {

using ce::PanelConfig;
using ce::PanelError;

// Fills one entry of each list, with non-ASCII text and a negative time zone, so that a field
// dropped by either ToXml or Parse shows up as a change in the XML.
TEST(PanelConfig, RoundTripKeepsEverything) {
  PanelConfig c = PanelConfig::Default();
  c.buildKind = L"WinCE-X86";
  c.modelCode = 0x1234;
  c.timeZoneBiasMinutes = -60;
  c.volumes.push_back({L"Caf\u00e9 Disk", 12345, true, true, "/tmp/x", L"USB"});
  c.programs.push_back({L"Vestrum.exe", "/bin/true", {"--a", "b"}});
  c.libraries.push_back({L"Tagvault.dll", "/lib/x.so", false, {"TAG_Open"}});
  c.faults.push_back({"BKL1:", 31, 2, 1});
  c.adapters.push_back({L"VPN1", {}, L"no permanent address", {}});
  // Compare the XML of the reread configuration with the original, so every written field must
  // survive Parse.
  PanelConfig back = PanelConfig::Parse(c.ToXml());
  EXPECT_EQ(back.ToXml(), c.ToXml());
  EXPECT_EQ(back.modelCode, 0x1234);
  // The lookup ignores case beyond ASCII: the stored name has a lower-case é and the query an
  // upper-case É.
  ASSERT_NE(back.FindVolume(L"caf\u00c9 disk"), nullptr);
  EXPECT_EQ(back.FindVolume(L"CAF\u00c9 DISK")->hostDir, "/tmp/x");
  ASSERT_NE(back.FindProgram(L"VESTRUM.EXE"), nullptr);
  EXPECT_EQ(back.FindProgram(L"vestrum.exe")->args.size(), 2u);
  EXPECT_EQ(back.FindLibrary(L"tagvault.DLL")->missingExports.at(0), "TAG_Open");
  EXPECT_EQ(back.faults.at(0).after, 2);
  // The adapter was given an empty mac, and it stays empty after the round trip.
  EXPECT_TRUE(back.adapters.back().mac.empty());
}

TEST(PanelConfig, DamagedFilesAreRefusedWithAReason) {
  struct Case {
    const char* xml;
    const char* expect;
  };
  // Each expected text needs only to appear somewhere in the error message, so a case can name
  // just the part that tells it apart, such as the bad value or the allowed range.
  const Case cases[] = {
      {"", "not valid XML"},
      {"<Panel><Hardware", "not valid XML"},
      {"<Board/>", "root element"},
      {"<Panel/>", "missing <Hardware>"},
      {"<Panel><Hardware buildKind='Linux'/></Panel>", "unknown build kind"},
      {"<Panel><Hardware modelCode='0x10000'/></Panel>", "bad <Hardware> modelCode \"0x10000\" (a whole number from 0 to 65535)"},
      {"<Panel><Hardware modelCode='-1'/></Panel>", "bad <Hardware> modelCode \"-1\""},
      {"<Panel><Hardware screenWidth=' 800'/></Panel>", "bad <Hardware> screenWidth \" 800\""},
      {"<Panel><Hardware screenHeight='480px'/></Panel>", "bad <Hardware> screenHeight"},
      {"<Panel><Hardware idleTimeoutMs='4294967296'/></Panel>", "bad <Hardware> idleTimeoutMs"},
      {"<Panel><Hardware rootCapacity='99999999999999999999'/></Panel>", "bad <Hardware> rootCapacity"},
      {"<Panel><Hardware nandBlockSize='100'/></Panel>", "bad <Hardware> nandBlockSize \"100\" (a multiple of 512)"},
      {"<Panel><Hardware/><Volumes><Volume name='..' capacity='1'/></Volumes></Panel>", "bad <Volume> name \"..\""},
      {"<Panel><Hardware/><Volumes><Volume name='a\\b' capacity='1'/></Volumes></Panel>", "bad <Volume> name"},
      {"<Panel><Hardware/><Volumes><Volume name='A' capacity='-1'/></Volumes></Panel>",
       "bad <Volume> capacity of volume \"A\" \"-1\""},
      {"<Panel><Hardware/><Volumes><Volume name='A'/></Volumes></Panel>", "missing <Volume> capacity of volume \"A\""},
      {"<Panel><Hardware/><Volumes><Volume name='A' capacity='1'/><Volume name='a' capacity='1'/></Volumes></Panel>",
       "listed twice"},
      {"<Panel><Hardware/><Volumes><Volume name='A' capacity='1' external='true' attached='true'/></Volumes></Panel>",
       "no hostDir"},
      {"<Panel><Hardware/><Volumes><Volume name='A' capacity='1' external='yes'/></Volumes></Panel>",
       "bad <Volume> external of volume \"A\" \"yes\" (true or false)"},
      {"<Panel><Hardware/><Libraries><Library name='T.dll' missing='sometimes'/></Libraries></Panel>",
       "bad <Library> missing of \"T.dll\""},
      {"<Panel><Hardware/><Network><Adapter name='x' mac='00:11'/></Network></Panel>", "bad <Adapter> mac of \"x\" \"00:11\""},
      {"<Panel><Hardware/><Network><Adapter name='x' mac='zz:11:22:33:44:55'/></Network></Panel>", "bad <Adapter> mac"},
      {"<Panel><Hardware/><Network><Adapter name='x' mac='0g:11:22:33:44:55'/></Network></Panel>", "bad <Adapter> mac"},
      {"<Panel><Hardware/><Network><Adapter name='x' mac='-1:11:22:33:44:55'/></Network></Panel>", "bad <Adapter> mac"},
      {"<Panel><Hardware/><Network><Adapter name='x' mac='00:11:22:33:44:55:'/></Network></Panel>", "bad <Adapter> mac"},
      {"<Panel><Hardware/><TimeZone biasMinutes='abc'/></Panel>", "bad <TimeZone> biasMinutes \"abc\""},
      {"<Panel><Hardware/><TimeZone biasMinutes='9999'/></Panel>", "bad <TimeZone> biasMinutes \"9999\" (a whole number from -840 to 840)"},
      {"<Panel><Hardware/><Faults><Fault target='BKL1:' error='x'/></Faults></Panel>", "bad <Fault> error of fault \"BKL1:\""},
      {"<Panel><Hardware/><Faults><Fault target='BKL1:' error='5' after='-2'/></Faults></Panel>", "bad <Fault> after"},
      {"<Panel><Hardware/><Faults><Fault target='BKL1:' error='5' count='-2'/></Faults></Panel>", "bad <Fault> count"},
  };
  for (const auto& c : cases) {
    try {
      PanelConfig::Parse(c.xml);
      // Reaching this line means Parse took the damaged text without throwing.
      ADD_FAILURE() << "accepted: " << c.xml;
    } catch (const PanelError& e) {
      // Only PanelError is caught; any other exception escapes the loop and fails the whole test.
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << c.xml << " -> " << e.what();
    }
  }
}

TEST(Panel, CreateLaysOutTheRootAndOpenReadsIt) {
  // TempPanel creates the panel in a fresh root, so every folder checked here comes from Create.
  ce::testing::TempPanel t;
  for (const char* sub : {"/fs/MMCMemory", "/fs/NANDFlash", "/fs/Windows", "/fs/Temp", "/fs/RegPart", "/rom", "/dev", "/run"})
    EXPECT_TRUE(std::filesystem::is_directory(t.root() + sub)) << sub;
  EXPECT_FALSE(std::filesystem::exists(t.root() + "/fs/SDMemory"));  // external, not attached
  auto opened = ce::Panel::Open(t.root());
  // Opening the same root must give the configuration that Create stored, compared as XML.
  EXPECT_EQ(opened->Config()->ToXml(), t.panel().Config()->ToXml());
}

TEST(Panel, CreateRefusesAFolderThatHoldsAnything) {
  ce::testing::TempPanel t;
  // The root already holds a panel, so creating one there again must fail.
  EXPECT_THROW(ce::Panel::Create(t.root()), PanelError);  // a panel already
  std::string other = t.root() + "/../other";
  // A folder holding any file of its own is refused too, and its contents stay as they were.
  ce::testing::WriteHostFile(other + "/keep.txt", "mine");
  EXPECT_THROW(ce::Panel::Create(other), PanelError);
  EXPECT_EQ(ce::testing::ReadHostFile(other + "/keep.txt"), "mine");
  // No panel.xml is left behind by the refused create.
  EXPECT_FALSE(std::filesystem::exists(other + "/panel.xml"));
}

TEST(Panel, OpenRefusesWhatIsNotAPanel) {
  ce::testing::TempPanel t;
  // The fs folder inside a panel is not a panel root.
  EXPECT_THROW(ce::Panel::Open(t.root() + "/fs"), PanelError);
  // A panel.xml cut off before its end cannot be parsed, so Open must throw.
  ce::testing::WriteHostFile(t.root() + "/panel.xml", "<Panel><Hardware buildKind='x'/>");
  EXPECT_THROW(ce::Panel::Open(t.root()), PanelError);
}

TEST(Panel, InjectedFaultsHonourAfterAndCount) {
  ce::testing::TempPanel t;
  // With after 1 and count 2, the first take passes and the next two return error 31, so five
  // takes give 0, 31, 31, 0, 0.
  ce::InjectFault({"dev:test", 31, 1, 2});
  std::vector<int> seen;
  // value_or(0) writes a take with no fault as 0.
  for (int i = 0; i < 5; ++i) seen.push_back(static_cast<int>(ce::detail::TakeFault("dev:test").value_or(0)));
  ce::ClearInjectedFaults();
  EXPECT_EQ(seen, (std::vector<int>{0, 31, 31, 0, 0}));
}

}  // namespace
