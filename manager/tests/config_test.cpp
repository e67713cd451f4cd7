// config.xml: what is read back from hand-written files, what is written, and how a replaced file
// survives a save cut short.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "ManagerConfig.h"
#include "ce/ce.h"
#include "ce_testing.h"
#include "panel/host_faults.h"

namespace {

// config.xml in the manager's folder on the card, the one path that every test reads and writes.
const std::wstring kPath = L"\\MMCMemory\\Vestrum\\config.xml";

class ConfigTest : public ::testing::Test {
 protected:
  // An empty file in the manager's folder makes the folder exist on the host before config.xml is
  // read or saved.
  ConfigTest() { ce::testing::WriteHostFile(panel_.HostPath(L"\\MMCMemory\\Vestrum\\keep"), ""); }
  void Write(const std::wstring& path, const std::string& text) { ce::testing::WriteHostFile(panel_.HostPath(path), text); }
  std::string Read(const std::wstring& path) { return ce::testing::ReadHostFile(panel_.HostPath(path)); }
  // Asks through the panel's own file calls, so each path is seen as the code under test sees it.
  bool Exists(const std::wstring& path) { return ce::GetFileAttributesW(path.c_str()) != ce::INVALID_FILE_ATTRIBUTES; }
  ce::testing::TempPanel panel_;
};

// Wraps a body in the XML declaration and the OrvaVestrum root with Version 1.
std::string Document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<OrvaVestrum Version=\"1\">" + body + "</OrvaVestrum>";
}

// The config is read in a block of its own; leaving the block writes the skeleton that the checks
// below read.
TEST_F(ConfigTest, MissingFileGivesDefaultsAndExitWritesTheSkeleton) {
  {
    ManagerConfig config(kPath);
    // With no file, the log level defaults to 2.
    EXPECT_EQ(config.GetLogLevel(), 2);
    EXPECT_EQ(config.FindInProgressRestore(), nullptr);
    EXPECT_TRUE(config.GetCleanupDirectories().empty());
  }
  const std::string written = Read(kPath);
  EXPECT_EQ(written.rfind("\xEF\xBB\xBF", 0), 0u) << "byte-order mark";
  EXPECT_NE(written.find("<Parameters LogLevel=\"2\"/>"), std::string::npos) << written;
  EXPECT_NE(written.find("<CleanupDirectories/>"), std::string::npos) << written;
  EXPECT_EQ(written.find("<Restore"), std::string::npos) << written;
  // The save leaves neither a .new nor an .old file beside config.xml.
  EXPECT_FALSE(Exists(kPath + L".new"));
  EXPECT_FALSE(Exists(kPath + L".old"));
}

TEST_F(ConfigTest, ReadsWhatItCanOfEachFile) {
  struct Case {
    const char* what;
    std::string text;
    int level;
    std::size_t records;
    std::vector<std::wstring> directories;
  };
  // Every file that cannot be read gives the defaults: level 2, no records and no directories. The
  // cut-short case keeps 70 characters. The declaration line is 39 characters and the root's
  // opening tag is 25, so the text ends six characters into <Settings>.
  const Case cases[] = {
      {"not a number", Document("<Settings><Parameters LogLevel=\"abc\"/></Settings>"), 2, 0, {}},
      {"level kept", Document("<Settings><Parameters LogLevel=\"7\"/></Settings>"), 7, 0, {}},
      {"no Settings", Document(""), 2, 0, {}},
      {"not XML at all", "\x01\x02garbage<<", 2, 0, {}},
      {"cut short", Document("<Settings><Parameters LogLevel=\"3\"/></Settings>").substr(0, 70), 2, 0, {}},
      {"wrong root", "<Other><Settings><Parameters LogLevel=\"3\"/></Settings></Other>", 2, 0, {}},
      {"directories in order, duplicates kept, nameless skipped",
       Document("<Settings><CleanupDirectories><Directory Name=\"\\A\"/><Directory/><Directory Name=\"\\A\"/>"
                "</CleanupDirectories></Settings>"),
       2, 0, {L"\\A", L"\\A"}},
      {"malformed UTF-8 name skipped",
       Document("<Settings><CleanupDirectories><Directory Name=\"\xC3\x28\"/><Directory Name=\"\\B\"/>"
                "</CleanupDirectories></Settings>"),
       2, 0, {L"\\B"}},
      {"restore records that cannot resume are dropped",
       Document("<Restore InProgress=\"0\" RepositoryPath=\"\\a.vrp\"><Components/></Restore>"
                "<Restore InProgress=\"1\" RepositoryPath=\"\\b.vrp\"/>"
                "<Restore InProgress=\"1\"><Components/></Restore>"
                "<Restore InProgress=\"maybe\" RepositoryPath=\"\\c.vrp\"><Components/></Restore>"
                "<Restore InProgress=\"true\" RepositoryPath=\"\\d.vrp\"><Components/></Restore>"
                // Written back without its path, it would be gone at the next read.
                "<Restore InProgress=\"1\" RepositoryPath=\"\"><Components/></Restore>"),
       2, 1, {}},
  };
  // Each case overwrites the file and reads it with a fresh config.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kPath, c.text);
    ManagerConfig config(kPath);
    EXPECT_EQ(config.GetLogLevel(), c.level);
    EXPECT_EQ(config.GetRestoreRecords().size(), c.records);
    EXPECT_EQ(config.GetCleanupDirectories(), c.directories);
  }
}

TEST_F(ConfigTest, RestoreRecordFlagsAndComponents) {
  Write(kPath, Document("<Restore InProgress=\"1\" RepositoryPath=\"\\SDMemory\\x.vrp\" Force=\"1\" "
                        "IgnoreVestrumCpl=\"true\"><Components><Component Name=\"A\"/><Component Name=\"B\"/>"
                        "<Component/><Component Name=\"C\"/></Components></Restore>"
                        "<Restore InProgress=\"1\" RepositoryPath=\"\\y.vrp\"><Components/></Restore>"));
  ManagerConfig config(kPath);
  // Of the two in-progress records, the first one in the file is found.
  RestoreRecord* record = config.FindInProgressRestore();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->repositoryPath, L"\\SDMemory\\x.vrp");
  EXPECT_TRUE(record->force);
  EXPECT_FALSE(record->ignoreVestrumCpl) << "only \"1\" counts";
  EXPECT_FALSE(record->deleteRepositoryAfterRestore);
  EXPECT_EQ(record->components, (std::vector<std::wstring>{L"A", L"B"})) << "stops at the first nameless one";
  EXPECT_TRUE(config.GetRestoreRecords().back().ignoreVestrumCpl) << "missing reads as true";
}

TEST_F(ConfigTest, SavedRecordsReadBack) {
  {
    ManagerConfig config(kPath);
    config.SetLogLevel(3);
    RestoreRecord done;
    done.inProgress = false;
    done.repositoryPath = L"\\old.vrp";
    done.components = {L"X"};
    config.AddRestoreRecord(done);
    RestoreRecord open;
    open.inProgress = true;
    open.repositoryPath = L"\\Hard Disk\\n\u00e4me.vrp";
    open.components = {L"CastrelHMI", L"WinCEOSImage"};
    open.ignoreVestrumCpl = false;
    open.deleteRepositoryAfterRestore = true;
    // Every field set here is checked again after the file is read back below.
    open.resumesItself = true;
    open.workFolders = {L"\\Temp\\1804289383", L"\\MMCMemory\\Temp\\846930886"};
    open.osImage = L"4613027C.15";
    open.osImageBuild = 5;
    open.imageRepository = L"\\Hard Disk\\vrpBackupFile\\image16.vrp";
    open.cardFormat = L"Below17";
    open.os17Step = L"Card";
    open.externalFiles = {L"\\Hard Disk\\WinCeOsImage17Backup.vrp", L"\\Hard Disk\\Vestrum"};
    open.movedFrom = L"\\MMCMemory\\image16.vrp";
    open.stopped = true;
    config.AddRestoreRecord(open);
    // The same folder is added twice, and the count of 2 below shows that both entries are kept.
    config.AddCleanupDirectory(L"\\MMCMemory");
    config.AddCleanupDirectory(L"\\MMCMemory");
    // A successful save clears the changed flag.
    ASSERT_TRUE(config.Save());
    EXPECT_FALSE(config.IsChanged());
  }
  const std::string text = Read(kPath);
  EXPECT_NE(text.find("<Restore InProgress=\"0\"/>"), std::string::npos) << "a finished record is bare\n" << text;
  EXPECT_NE(text.find("DeleteVrpAfterRestore=\"1\""), std::string::npos);
  EXPECT_NE(text.find("IgnoreVestrumCpl=\"0\""), std::string::npos);

  ManagerConfig again(kPath);
  EXPECT_EQ(again.GetLogLevel(), 3);
  // Only the in-progress record comes back; the finished one is written bare and dropped on
  // reading.
  ASSERT_EQ(again.GetRestoreRecords().size(), 1u);
  const RestoreRecord& record = again.GetRestoreRecords().front();
  EXPECT_EQ(record.repositoryPath, L"\\Hard Disk\\n\u00e4me.vrp");
  EXPECT_EQ(record.components, (std::vector<std::wstring>{L"CastrelHMI", L"WinCEOSImage"}));
  EXPECT_FALSE(record.ignoreVestrumCpl);
  EXPECT_TRUE(record.deleteRepositoryAfterRestore);
  EXPECT_TRUE(record.resumesItself);
  EXPECT_EQ(record.workFolders, (std::vector<std::wstring>{L"\\Temp\\1804289383", L"\\MMCMemory\\Temp\\846930886"}));
  EXPECT_EQ(record.osImage, L"4613027C.15");
  EXPECT_EQ(record.osImageBuild, 5u);
  EXPECT_EQ(record.imageRepository, L"\\Hard Disk\\vrpBackupFile\\image16.vrp");
  EXPECT_EQ(record.cardFormat, L"Below17");
  EXPECT_EQ(record.os17Step, L"Card");
  EXPECT_EQ(record.externalFiles, (std::vector<std::wstring>{L"\\Hard Disk\\WinCeOsImage17Backup.vrp", L"\\Hard Disk\\Vestrum"}));
  EXPECT_EQ(record.movedFrom, L"\\MMCMemory\\image16.vrp");
  EXPECT_TRUE(record.stopped);
  EXPECT_EQ(again.GetCleanupDirectories().size(), 2u);
}

// A power cut between the two renames of a save leaves no config.xml, only the complete new file
// (and the old one) beside it: the next start reads the new one.
TEST_F(ConfigTest, SaveCutBetweenItsRenamesIsReadFromTheNewFile) {
  // Only the .new and .old files exist here; config.xml does not.
  Write(kPath + L".new", Document("<Settings><Parameters LogLevel=\"4\"/></Settings>"));
  Write(kPath + L".old", Document("<Settings><Parameters LogLevel=\"1\"/></Settings>"));
  EXPECT_EQ(ManagerConfig(kPath).GetLogLevel(), 4);

  // A half-written new file (cut while it was written) falls back to the old one.
  Write(kPath + L".old", Document("<Settings><Parameters LogLevel=\"1\"/></Settings>"));
  // Cut at 50 characters, the text ends inside the root's opening tag, so the new file cannot be
  // parsed.
  Write(kPath + L".new", Document("<Settings><Parameters LogLevel=\"4\"/></Settings>").substr(0, 50));
  // The config read above may have written config.xml on leaving, as in the first test. It is
  // removed so only the two side files remain.
  ce::DeleteFileW(kPath.c_str());
  EXPECT_EQ(ManagerConfig(kPath).GetLogLevel(), 1);
}

TEST_F(ConfigTest, SaveReplacesTheFileWhole) {
  // 5000 trailing spaces make the old file far longer than the new one, so any part of it left
  // behind would show in the size.
  Write(kPath, Document("<Settings><Parameters LogLevel=\"0\"/></Settings>") + std::string(5000, ' '));
  ManagerConfig config(kPath);
  config.SetLogLevel(1);
  ASSERT_TRUE(config.Save());
  const std::string text = Read(kPath);
  EXPECT_NE(text.find("LogLevel=\"1\""), std::string::npos);
  EXPECT_LT(text.size(), 1000u) << "nothing of the longer old file stays";
  EXPECT_FALSE(Exists(kPath + L".new"));
  EXPECT_FALSE(Exists(kPath + L".old"));
}

// The host refuses one call of a save: the save says so, and config.xml still holds a whole file
// (the old one, or the new one when the platform got over the fault by itself); no new file stays
// beside it.
TEST_F(ConfigTest, SaveThatTheDiskRefusesLeavesAWholeFile) {
  // A fault names the host call to refuse, the errno it gives and the file it applies to. The bool
  // is true only for the write cut short. The fourth case's 2 aims at the save's second rename,
  // after the first has moved config.xml aside.
  struct Case {
    const char* what;
    ce::HostFault fault;
    bool saved;
  };
  const Case cases[] = {
      {"new file cannot be written", {ce::HostCall::Write, ENOSPC, 1, 1, false, "config.xml.new"}, false},
      {"new file cannot reach the disk", {ce::HostCall::Sync, EIO, 1, 1, false, "config.xml.new"}, false},
      {"old file cannot be moved aside", {ce::HostCall::Rename, EIO, 1, 1, false, "config.xml"}, false},
      {"new file cannot be moved in", {ce::HostCall::Rename, EIO, 2, 1, false, "config.xml"}, false},
      {"a write cut short is written on", {ce::HostCall::Write, 0, 1, 1, true, "config.xml.new"}, true},
      {"an interrupted write is written again", {ce::HostCall::Write, EINTR, 1, 1, false, "config.xml.new"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(kPath, Document("<Settings><Parameters LogLevel=\"0\"/></Settings>"));
    ManagerConfig config(kPath);
    config.SetLogLevel(3);
    // Armed after the config has been read, so the fault can only hit the save.
    ce::InjectHostFault(c.fault);
    EXPECT_EQ(config.Save(), c.saved);
    // Exactly one fault was taken, so each case reaches the call it names.
    EXPECT_EQ(ce::HostFaultsTaken(), 1);
    ce::ClearHostFaults();
    // A fresh read gives 3 only when the save went through, and otherwise the old 0.
    EXPECT_EQ(ManagerConfig(kPath).GetLogLevel(), c.saved ? 3 : 0);
    // What a failed save wrote is never read at the next start in place of the old file.
    EXPECT_FALSE(Exists(kPath + L".new"));
  }
}

}  // namespace
