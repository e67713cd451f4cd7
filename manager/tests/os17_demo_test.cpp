// End to end on demo panels: a restore across image 17, whose images read the memory card only in
// the newer file-system format, through the built manager and the script front end. A panel running
// 4613027C.16 writes a repository with its image once; panels running 4613027C.17 restore it: the
// whole downgrade (first run, restart from the external disk, repartition, the older image, the
// records that bring the card's content back), and the refusals that leave the card as it was.
// Results are read from outside: file checksums, registry exports, `panel image show`, the card's
// partition table, config.xml and the boot log.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ce_testing.h"
#include "panel/panel.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

// Settings of the plant the card's content belongs to; the OS configuration covers these keys.
const char* const kPlantSettings =
    "Windows Registry Editor Version 5.00\n\n"
    "[HKEY_LOCAL_MACHINE\\Ident]\n\"Name\"=\"LINE7-HMI\"\n\"Desc\"=\"Line 7 operator panel\"\n\n"
    "[HKEY_CURRENT_USER\\Control Panel\\International]\n\"sShortDate\"=\"dd.MM.yyyy\"\n";
const char* const kCoveredKeys[] = {"HKEY_LOCAL_MACHINE\\Ident", "HKEY_CURRENT_USER\\Control Panel\\International"};

// A resumed record restored, No to the reboot, and the status: what config.xml still records goes
// on after the reboot. The question says "one last time" only when no other record waits.
std::string ResumeScript(const char* status) {
  const bool last = std::string(status) == "Restore completed.";
  return std::string("wait-text 1029 \"Vestrum needs to complete the restore. Press 'OK' to continue.\" 60\n"
                     "click 1\n"
                     "wait-text 1029 \"") +
         (last ? "The new operating system image has been succesfully applied.\\nThe restore procedure needs to "
                 "reboot one last time in order to apply the registry settings.\\n\\nDo you want to reboot now?"
               : "The restore procedure needs to reboot in order to apply the registry settings.\\n\\nDo you want to "
                 "reboot now?") +
         "\" 900\n"
         "click 1031\n"
         "wait-text 1012 \"" +
         status + "\" 60\n";
}

class Os17Demo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-os17-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/repo");
    ce::testing::WriteHostFile(dir_ + "/plant.reg", kPlantSettings);
  }
  // A features repository with the image of that number alone, made once on a panel running it.
  static void MakeRepository(const std::string& number) {
    if (Shell("test -e " + dir_ + "/repo/image" + number + ".vrp && echo made") == "made\n") return;
    const std::string panel = "p" + number;
    Create(panel, "4613027C." + number, "repo");
    std::string out;
    ASSERT_EQ(Run(panel,
                  "click 1002\n"
                  "check 1004 off\n"
                  "check 1005 off\n"
                  "check 1016 off\n"
                  "check 1018 off\n"
                  "check 1019 off\n"
                  "expect-checked 1014 on\n"
                  "click 1\n"
                  "choose \"\\Hard Disk\\image" + number + ".vrp\"\n"
                  "wait-text 1012 \"Backup completed.\" 600\n",
                  out),
              0)
        << out;
    Shell(tool_ + " shutdown " + Panel(panel));
  }
  static void TearDownTestSuite() {
    Shell("for p in " + dir_ + "/*/; do [ -f \"$p/panel.xml\" ] && " + tool_ + " shutdown \"$p\" >/dev/null; done");
    Shell("rm -rf " + dir_);
  }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }
  static void Create(const std::string& name, const std::string& image, const std::string& disk) {
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(name) + " --demo --image " + image, &status);
    ASSERT_EQ(status, 0) << out;
    // A booted panel: the card is in the format of the image that runs.
    out = Shell(tool_ + " boot " + Panel(name), &status);
    ASSERT_EQ(status, 0) << out;
    if (disk.empty()) return;
    Shell("mkdir -p " + dir_ + "/" + disk);
    out = Shell(tool_ + " attach " + Panel(name) + " 'Hard Disk' " + dir_ + "/" + disk, &status);
    ASSERT_EQ(status, 0) << out;
  }
  static void Import(const std::string& panel, const std::string& file) {
    int status = 0;
    std::string out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/" + file, &status);
    ASSERT_EQ(status, 0) << out;
  }
  // The plant's content on the card and its settings.
  static void MakePlant(const std::string& panel, const std::string& number = "16") {
    MakeRepository(number);
    const std::string repository = "image" + number + ".vrp";
    Import(panel, "plant.reg");
    ce::testing::WriteHostFile(Panel(panel) + "/fs/MMCMemory/Plant/recipes.csv", "recipe;temperature\nA;180\n");
    ce::testing::WriteHostFile(Panel(panel) + "/fs/MMCMemory/Plant/line7.txt", "line 7");
    Shell("cp " + dir_ + "/repo/" + repository + " " + Panel(panel) + "/fs/MMCMemory/" + repository);
  }
  // Runs Vestrum (by default the card's, or the program given) with the script.
  static int Run(const std::string& panel, const std::string& script, std::string& out, const std::string& args = "",
                 const std::string& program = "\\MMCMemory\\Vestrum\\Vestrum.exe") {
    const std::string file = ScriptFile(panel);
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 1200 " + tool_ + " run " + Panel(panel) + " '" + program + "' " +
                    args,
                &status);
    return status;
  }
  static std::string ScriptFile(const std::string& panel) { return dir_ + "/script-" + panel + ".txt"; }
  static std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  static std::vector<std::string> Keys(const std::string& panel) {
    std::vector<std::string> keys;
    for (const char* key : kCoveredKeys) keys.push_back(Export(panel, key));
    return keys;
  }
  // Every file of the panel with its checksum; the manager's own folder (its log and config.xml),
  // the registry store and the repository that is restored are left out.
  // The remote-access runtime restored in place keeps the panel's previous configuration in
  // \Temp\N\kept: not part of the panel's content.
  static std::string Files(const std::string& panel) {
    return Shell("cd " + Panel(panel) + "/fs && find . -type f ! -path './MMCMemory/Vestrum/*' ! -path './RegPart/*'" +
                 " ! -path './Temp/[0-9]*/kept/*' ! -name 'image1?.vrp' -print0 | sort -z | xargs -0 -r md5sum");
  }
  // config.xml is replaced by renames, so for a moment there is none: only a whole file tells.
  static bool NoRecordInProgress(const std::string& config) {
    return config.find("</OrvaVestrum>") != std::string::npos && config.find("InProgress=\"1\"") == std::string::npos;
  }
  static std::string Show(const std::string& panel) { return Shell(tool_ + " image " + Panel(panel) + " show"); }
  static std::string Read(const std::string& path) { return ce::testing::ReadHostFile(path); }
  static bool WaitFor(const std::function<bool()>& done, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // The first run of a downgrade of a panel on 17 to the repository of 16 on its card (the disk
  // confirmed, the backup, the manager and the repository on the disk, the restart from there),
  // which goes on in the second run from the disk. The run started from the disk reads the same
  // script file when it starts: by then the file holds secondRun. The first run's exit status; -1
  // when it never began to load the repository.
  static int RunDowngrade(const std::string& panel, const std::string& secondRun, std::string& first,
                          const std::function<void()>& beforeSecondRun = {}) {
    int status = -1;
    std::thread run([&] {
      status = Run(panel,
          "click 1003\n"
          "choose \\MMCMemory\\image16.vrp\n"
          "expect-box \"has been found and could be used for this operation.\" Yes 120\n"
          "wait-text 1012 \"Load completed.\" 120\n"
          "click 1\n"
          "expect-box \"The restore will change the operating system image.\" OK\n"
          "wait-text 1029 \"The Vestrum will be restarted soon to complete the restore process.\\nPlease be sure to "
          "not shutdown the machine until completed.\\nPress 'OK' to continue.\" 900\n"
          "click 1\n",
          first);
    });
    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
    const bool loading = WaitFor([&] { return Read(log).find("Start loading of VRP") != std::string::npos; }, 300);
    ce::testing::WriteHostFile(ScriptFile(panel), secondRun);
    if (beforeSecondRun) {
      WaitFor([&] { return Read(log).find("First step of Win CE OS image 17 downgrade completed") != std::string::npos; },
              600);
      beforeSecondRun();
    }
    run.join();
    return loading ? status : -1;
  }
  static void SetFault(const std::string& panel, const char* target, std::uint32_t error, int after) {
    auto opened = ce::Panel::Open(Panel(panel));
    ce::PanelConfig config = *opened->Config();
    config.faults.clear();
    if (target != nullptr) config.faults.push_back({target, error, after, 1});
    opened->UpdateConfig(config);
  }
  static std::string ManagerPid(const std::string& panel) {
    return Shell(tool_ + " ps " + Panel(panel) + " | awk '/Vestrum\\.exe/ && !/Helper/ {print $1}'");
  }
  // What the panel is left with by a cut of the downgrade's second run, and what brings it back.
  enum class Next { kBoot, kServiceWrite, kDiskVestrum };
  struct SecondRunCut {
    const char* panel;
    const char* fault;    // a panel.xml power cut of the second run; none: killed at logLine
    int after;
    const char* logLine;  // in the second run's log
    Next next;
  };
  static void DowngradeCutInItsSecondRun(const std::vector<SecondRunCut>& cases);

  static std::string dir_;
  static std::string tool_;
};
std::string Os17Demo::dir_;
std::string Os17Demo::tool_;

TEST_F(Os17Demo, DowngradeKeepsTheCardsContent) {
  Create("down", "4613027C.17", "hd");
  MakePlant("down");
  const std::string files = Files("down");
  const std::vector<std::string> keys = Keys("down");
  ASSERT_NE(files.find("./MMCMemory/Plant/recipes.csv"), std::string::npos) << files;
  Shell("rm -f " + Panel("down") + "/dev/reboot.log");

  std::string first;
  EXPECT_EQ(RunDowngrade("down",
                         "wait-text 1029 \"The restore procedure needs to reboot in order to apply the new operating "
                         "system image.\\n\\nDo you want do reboot now?\" 900\n"
                         "click 1030\n",
                         first),
            0)
      << first;
  const std::string log = Panel("down") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
  // Its end says that the restore is not over: the disk's copy goes on with it.
  EXPECT_NE(first.find("panel run: Vestrum.exe: exit code 0; the restore continues on the panel's screen"),
            std::string::npos)
      << first;
  const std::string diskLog = dir_ + "/hd/Vestrum/vestrum_log0.txt";
  ASSERT_TRUE(WaitFor([&] { return Read(Panel("down") + "/dev/reboot.log").find("reboot: ") != std::string::npos; },
                      1200))
      << first << Read(log) << Read(diskLog);

  // The older image runs; the card was repartitioned in its format and holds the manager again.
  EXPECT_NE(Show("down").find("nk.nb0: 4613027C.16"), std::string::npos) << Show("down");
  const std::string boot = Read(Panel("down") + "/run/boot.log");
  EXPECT_EQ(boot.find("card: "), std::string::npos) << "the image reads the card as it is: " << boot;
  EXPECT_NE(Read(Panel("down") + "/dev/storage/MMC Card.tbl").find("Part01\t"), std::string::npos);
  EXPECT_EQ(Shell("test -e " + dir_ + "/hd/vrpBackupFile/image16.vrp && echo moved"), "moved\n");
  EXPECT_EQ(Shell("test -e " + Panel("down") + "/fs/MMCMemory/Vestrum/Vestrum.exe && echo back"), "back\n");

  // The older image starts the helper, which starts the manager: it resumes the records by itself,
  // the panel's own content from the disk, then (after the last reboot) its OS configuration.
  const std::string config = Panel("down") + "/fs/MMCMemory/Vestrum/config.xml";
  EXPECT_TRUE(WaitFor(
      [&] {
        return NoRecordInProgress(Read(config)) &&
               Shell("test -e " + dir_ + "/hd/WinCeOsImage17Backup.vrp && echo there").empty();
      },
      900))
      << Read(config) << Read(log);
  EXPECT_EQ(Files("down"), files);
  EXPECT_EQ(Keys("down"), keys);
  const std::string done = Read(Panel("down") + "/fs/MMCMemory/Vestrum/config.xml");
  EXPECT_EQ(done.find("InProgress=\"1\""), std::string::npos) << done;
  EXPECT_EQ(Shell("test -e " + dir_ + "/hd/WinCeOsImage17Backup.vrp && echo there"), "") << "deleted once restored";
  EXPECT_NE(Show("down").find("nk.nb0: 4613027C.16"), std::string::npos);
  // Nothing of the procedure stays on the disk: neither the repository's folder nor the manager's copy.
  EXPECT_TRUE(WaitFor([&] { return Shell("find " + dir_ + "/hd -mindepth 1").empty(); }, 120))
      << Shell("find " + dir_ + "/hd -mindepth 1");
}

// The downgrade's second run cut at each of its steps. Every road ends with image 16 running, HKLM
// "ORVA" naming it, the card's content and settings back and nothing of the procedure left on the
// disk: the records name the image the flash awaits and the card's format before the card changes,
// and the resume compares them with the whole images in the NAND. A cut before the image was
// written goes on with the second run from the disk (by itself at the boot, or, when the card holds
// nothing after its partitions went, with the disk's Vestrum started by hand); a kernel half
// written needs the service write; an image written whole gets its registry and the rest.
void Os17Demo::DowngradeCutInItsSecondRun(const std::vector<SecondRunCut>& cases) {
  constexpr std::uint32_t kPowerCut = 0xDEADDEAD;
  MakeRepository("16");
  std::string out;
  int status = 0;
  out = Shell(tool_ + " image " + Panel("p16") + " make '\\Hard Disk\\service16' 4613027C.16", &status);
  ASSERT_EQ(status, 0) << out;
  for (const SecondRunCut& c : cases) {
    SCOPED_TRACE(c.panel);
    const std::string panel = c.panel, disk = dir_ + "/hd-" + panel;
    Create(panel, "4613027C.17", "hd-" + panel);
    MakePlant(panel);
    const std::string files = Files(panel);
    const std::vector<std::string> keys = Keys(panel);
    std::string first;
    RunDowngrade(panel, "wait-text 1012 \"never shown\" 900\n", first, [&] {
      if (c.fault != nullptr) SetFault(panel, c.fault, kPowerCut, c.after);
    });
    const std::string diskLog = disk + "/Vestrum/vestrum_log0.txt";
    if (c.fault != nullptr) {
      EXPECT_TRUE(WaitFor(
          [&] {
            return Read(diskLog).find("Continue WinCE OS image 17 downgrade") != std::string::npos &&
                   ManagerPid(panel).empty();
          },
          600))
          << first << Read(diskLog);
    } else {
      ASSERT_TRUE(WaitFor([&] { return Read(diskLog).find(c.logLine) != std::string::npos; }, 600)) << Read(diskLog);
      Shell("kill -9 " + ManagerPid(panel));
    }
    SetFault(panel, nullptr, 0, 0);
    EXPECT_EQ(Read(Panel(panel) + "/dev/reboot.log").find("reboot: "), std::string::npos) << "the cut came first";
    Shell("rm -f " + Panel(panel) + "/dev/reboot.log");

    out = Shell(tool_ + " boot " + Panel(panel), &status);
    if (c.next == Next::kServiceWrite) {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find("the kernel image in the NAND is damaged"), std::string::npos) << out;
      out = Shell(tool_ + " image " + Panel(panel) + " write " + dir_ + "/repo/service16", &status);
      ASSERT_EQ(status, 0) << out;
      out = Shell(tool_ + " boot " + Panel(panel), &status);
    }
    ASSERT_EQ(status, 0) << out;
    if (c.next == Next::kDiskVestrum) {
      // The card holds nothing: no helper starts, and the disk's Vestrum goes on with the second run.
      EXPECT_EQ(Shell(tool_ + " ps " + Panel(panel) + " | grep -c Helper"), "0\n");
      Run(panel, "wait-text 1012 \"never shown\" 900\n", out, "", "\\Hard Disk\\Vestrum\\Vestrum.exe");
      EXPECT_NE(out.find("panel rebooted"), std::string::npos) << out;
    }
    const std::string config = Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml";
    EXPECT_TRUE(WaitFor(
        [&] {
          return NoRecordInProgress(Read(config)) && Show(panel).find("nk.nb0: 4613027C.16") != std::string::npos &&
                 Shell("find " + disk + " -mindepth 1").empty();
        },
        900))
        << Read(config) << Show(panel) << Shell("find " + disk + " -mindepth 1")
        << Read(Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt");
    EXPECT_EQ(Files(panel), files);
    EXPECT_EQ(Keys(panel), keys);
    EXPECT_NE(Export(panel, "HKLM\\ORVA").find("\"Version\"=\"4613027C.16\""), std::string::npos);
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

TEST_F(Os17Demo, DowngradeCutBeforeItsImageGoesOnFromTheDisk) {
  DowngradeCutInItsSecondRun({
      {"cut-profile", "GetStoreInfo", 0, nullptr, Next::kBoot},            // the card's profile reset
      {"cut-partitions", "CreatePartitionEx", 0, nullptr, Next::kDiskVestrum},  // the partitions gone
      {"cut-first-block", "DSK2:0x72044", 0, nullptr, Next::kBoot},        // repartitioned, no block
  });
}

TEST_F(Os17Demo, DowngradeCutInOrAfterItsImageEndsWithTheOlderImage) {
  DowngradeCutInItsSecondRun({
      {"cut-kernel", "DSK2:0x72044", 100, nullptr, Next::kServiceWrite},  // half the kernel
      {"cut-kernel-end", "DSK2:0x72048:done", 1, nullptr, Next::kBoot},   // whole, registry not cleared
      {"cut-question", nullptr, 0, "Reboot is needed", Next::kBoot},       // the reboot question
  });
}

// A procedure across image 17 cut before it changed the card or the flash did not take place: the
// resume says so plainly, removes what it put on the external disk (the backup or its part, the
// manager's copy) and leaves the panel as it was, its repository where it lay; nothing resumes.
TEST_F(Os17Demo, AProcedureCutBeforeTheCardOrTheFlashChangedIsGivenUp) {
  constexpr std::uint32_t kPowerCut = 0xDEADDEAD;
  struct Case {
    const char* panel;
    const char* image;
    const char* repository;
    const char* fault;
    const char* running;
  };
  for (const Case& c : {Case{"gone-down", "4613027C.17", "16", "move:\\Hard Disk\\WinCeOsImage17Backup.vrp", "17"},
                        Case{"gone-up", "4613027C.16", "17", "DSK2:0x72044", "16"}}) {
    SCOPED_TRACE(c.panel);
    const std::string panel = c.panel, disk = dir_ + "/hd-" + panel;
    Create(panel, c.image, "hd-" + panel);
    MakePlant(panel, c.repository);
    const std::string files = Files(panel);
    const std::string nk = Read(Panel(panel) + "/dev/nk.nb0");
    SetFault(panel, c.fault, kPowerCut, 0);
    std::string out;
    Run(panel,
        std::string("click 1003\nchoose \\MMCMemory\\image") + c.repository +
            ".vrp\nexpect-box \"has been found and could be used for this operation.\" Yes 120\n"
            "wait-text 1012 \"Load completed.\" 120\nclick 1\n"
            "expect-box \"The restore will change the operating system image.\" OK\n"
            "wait-text 1012 \"never shown\" 900\n",
        out);
    SetFault(panel, nullptr, 0, 0);
    EXPECT_FALSE(Shell("find " + disk + " -mindepth 1").empty()) << "the cut left the procedure's files";
    int status = 0;
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
    // The box comes after the log's line that the procedure ends: the test waits for the box.
    EXPECT_TRUE(WaitFor([&] {
      return Read(log).find("\"\\MMCMemory\" disk has not been changed.\nThe restore across image 17 did not take "
                            "place; what it saved on the external disk has been removed.") != std::string::npos;
    }, 300)) << Read(log);
    Shell(tool_ + " shutdown " + Panel(panel));
    EXPECT_EQ(Shell("find " + disk + " -mindepth 1"), "");
    EXPECT_TRUE(NoRecordInProgress(Read(Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml")));
    EXPECT_EQ(Files(panel), files);
    EXPECT_EQ(Shell("test -e " + Panel(panel) + "/fs/MMCMemory/image" + c.repository + ".vrp && echo there"), "there\n");
    EXPECT_TRUE(Read(Panel(panel) + "/dev/nk.nb0") == nk);
    EXPECT_NE(Export(panel, "HKLM\\ORVA").find(std::string("\"Version\"=\"4613027C.") + c.running + "\""),
              std::string::npos);
  }
}

// An upgrade whose image write fails before the flash changed: the card's backup and the Vestrum
// copy it put on the external disk go with its record; the panel goes on as it was.
TEST_F(Os17Demo, AnUpgradeFailingBeforeTheFlashChangedLeavesTheDiskEmpty) {
  Create("refused-up", "4613027C.16", "hd-refused-up");
  MakePlant("refused-up", "17");
  const std::string files = Files("refused-up");
  const std::string nk = Read(Panel("refused-up") + "/dev/nk.nb0");
  SetFault("refused-up", "DSK2:0x72044", 29, 0);  // the store refuses the first block
  std::string out;
  const int status = Run("refused-up",
                         "click 1003\nchoose \\MMCMemory\\image17.vrp\n"
                         "expect-box \"has been found and could be used for this operation.\" Yes 120\n"
                         "wait-text 1012 \"Load completed.\" 120\nclick 1\n"
                         "expect-box \"The restore will change the operating system image.\" OK\n"
                         "expect-box \"IOCTL_DISK_VENDOR_WRITE_IMAGE\" OK 900\n"
                         "wait-text 1012 \"Restore error.\" 60\n",
                         out);
  SetFault("refused-up", nullptr, 0, 0);
  const std::string log = Read(Panel("refused-up") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt");
  ASSERT_EQ(status, 0) << out << log;
  EXPECT_NE(log.find("Removed from the external disk: \\Hard Disk\\WinCeOsImage17Backup.vrp"), std::string::npos)
      << log;
  EXPECT_EQ(Shell("find " + dir_ + "/hd-refused-up -mindepth 1"), "");
  EXPECT_TRUE(NoRecordInProgress(Read(Panel("refused-up") + "/fs/MMCMemory/Vestrum/config.xml")));
  EXPECT_EQ(Files("refused-up"), files);
  EXPECT_TRUE(Read(Panel("refused-up") + "/dev/nk.nb0") == nk);
}

TEST_F(Os17Demo, UpgradeKeepsTheCardsContent) {
  Create("up", "4613027C.16", "hdup");
  MakePlant("up", "17");
  const std::string files = Files("up");
  const std::vector<std::string> keys = Keys("up");
  Shell("rm -f " + Panel("up") + "/dev/reboot.log");
  std::string out;
  Run("up",
      "click 1003\n"
      "choose \\MMCMemory\\image17.vrp\n"
      "expect-box \"has been found and could be used for this operation.\" Yes 120\n"
      "wait-text 1012 \"Load completed.\" 120\n"
      "click 1\n"
      "expect-box \"The restore will change the operating system image.\" OK\n"
      "wait-text 1029 \"The restore procedure needs to reboot in order to apply the new operating system image.\\n\\nDo "
      "you want do reboot now?\" 900\n"
      "click 1030\n",
      out);
  ASSERT_TRUE(WaitFor([&] { return Read(Panel("up") + "/dev/reboot.log").find("reboot: ") != std::string::npos; }, 900))
      << out;

  // The new image could not read the card: it formatted it, the manager with it.
  EXPECT_NE(Show("up").find("nk.nb0: 4613027C.17"), std::string::npos) << Show("up");
  const std::string boot = Read(Panel("up") + "/run/boot.log");
  EXPECT_NE(boot.find("formatted in the format of images from 17 on as the storage profile MMC says"), std::string::npos)
      << boot;
  EXPECT_EQ(Shell("ls -A " + Panel("up") + "/fs/MMCMemory"), "");
  const std::string saved = Read(dir_ + "/hdup/Vestrum/config.xml");
  EXPECT_NE(saved.find("InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\WinCeOsImage17Backup.vrp\" Force=\"1\""),
            std::string::npos)
      << saved;

  // The technician starts Vestrum from the disk: it puts itself and its config.xml back on the card
  // and brings the card's content back in the same run, on its own screen.
  const int status = Run("up", ResumeScript("Restore pending: the rest follows after the reboot."), out, "",
                         "\\Hard Disk\\Vestrum\\Vestrum.exe");
  const std::string config = Panel("up") + "/fs/MMCMemory/Vestrum/config.xml";
  ASSERT_EQ(status, 0) << out << Read(Panel("up") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt");
  EXPECT_EQ(Read(config).find("WinCeOsImage17Backup.vrp"), std::string::npos) << Read(config);
  EXPECT_NE(Read(config).find("InProgress=\"1\""), std::string::npos) << "the OS configuration waits: " << Read(config);
  EXPECT_EQ(Shell("test -e " + dir_ + "/hdup/Vestrum/Vestrum.exe && echo there"), "") << "moved back to the card";
  ASSERT_EQ(Run("up", ResumeScript("Restore completed."), out, "-wait"), 0) << out;

  EXPECT_EQ(Files("up"), files);
  EXPECT_EQ(Keys("up"), keys);
  EXPECT_EQ(Read(config).find("InProgress=\"1\""), std::string::npos) << Read(config);
  EXPECT_NE(Show("up").find("nk.nb0: 4613027C.17"), std::string::npos);
  // The log on the card tells the whole road for a service report, though the card was formatted
  // after its first phase: the backup, the image's write, the run from the disk, the follow-ups.
  const std::string log = Shell("cat " + Panel("up") + "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  for (const char* line : {"Detected upgrade of WinCE OS image to 17 or greater",
                           "WinCeOs 17: the panel's content is saved in \\Hard Disk\\WinCeOsImage17Backup.vrp",
                           "Restore;component end;WinCEOSImage", "Reboot!",
                           "Vestrum started from \\Hard Disk\\Vestrum\\Vestrum.exe is back in \\MMCMemory\\Vestrum",
                           "Follow up of repository: \\Hard Disk\\WinCeOsImage17Backup.vrp", "Restore completed"})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

// A cut in the upgrade's reboot question (the image written, the card not yet formatted): the
// backup's record and config.xml were on the disk before it, so the manager started from the disk
// after the boot brings the card's content back, and then nothing of the procedure is left there.
TEST_F(Os17Demo, UpgradeCutInItsRebootQuestionKeepsTheCardsContent) {
  Create("upcut", "4613027C.16", "hdcut");
  MakePlant("upcut", "17");
  const std::string files = Files("upcut");
  const std::vector<std::string> keys = Keys("upcut");
  const std::string log = Panel("upcut") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
  std::string out;
  std::thread run([&] {
    Run("upcut",
        "click 1003\n"
        "choose \\MMCMemory\\image17.vrp\n"
        "expect-box \"has been found and could be used for this operation.\" Yes 120\n"
        "wait-text 1012 \"Load completed.\" 120\n"
        "click 1\n"
        "expect-box \"The restore will change the operating system image.\" OK\n"
        "wait-text 1012 \"never shown\" 900\n",
        out);
  });
  const bool asked = WaitFor([&] { return Read(log).find("Reboot is needed") != std::string::npos; }, 900);
  const std::string pid = Shell(tool_ + " ps " + Panel("upcut") + " | awk '/Vestrum\\.exe/ && !/Helper/ {print $1}'");
  Shell("kill -9 " + pid);
  run.join();
  ASSERT_TRUE(asked) << out << Read(log);
  ASSERT_FALSE(pid.empty());

  int status = 0;
  out = Shell(tool_ + " boot " + Panel("upcut"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(Shell("ls -A " + Panel("upcut") + "/fs/MMCMemory"), "") << "formatted by the new image";
  const std::string saved = Read(dir_ + "/hdcut/Vestrum/config.xml");
  EXPECT_NE(saved.find("InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\WinCeOsImage17Backup.vrp\" Force=\"1\""),
            std::string::npos)
      << saved;

  // Vestrum from the disk brings the card's content back, then its OS configuration.
  status = Run("upcut", ResumeScript("Restore pending: the rest follows after the reboot."), out, "",
               "\\Hard Disk\\Vestrum\\Vestrum.exe");
  ASSERT_EQ(status, 0) << out << Read(log);
  ASSERT_EQ(Run("upcut", ResumeScript("Restore completed."), out, "-wait"), 0) << out;
  EXPECT_EQ(Files("upcut"), files);
  EXPECT_EQ(Keys("upcut"), keys);
  const std::string config = Panel("upcut") + "/fs/MMCMemory/Vestrum/config.xml";
  EXPECT_EQ(Read(config).find("InProgress=\"1\""), std::string::npos) << Read(config);
  EXPECT_NE(Show("upcut").find("nk.nb0: 4613027C.17"), std::string::npos);
  EXPECT_NE(Shell(tool_ + " reg " + Panel("upcut") + " export 'HKLM\\ORVA'").find("\"Version\"=\"4613027C.17\""),
            std::string::npos);
  // The next start of the helper clears what the procedure left on the disk.
  out = Shell(tool_ + " boot " + Panel("upcut"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitFor([&] { return Shell("find " + dir_ + "/hdcut -mindepth 1").empty(); }, 120))
      << Shell("find " + dir_ + "/hdcut -mindepth 1") << Read(Panel("upcut") + "/fs/MMCMemory/Vestrum/helper_log0.txt");
}

TEST_F(Os17Demo, RefusedBeforeTheCardIsTouched) {
  Create("refusing", "4613027C.17", "");
  MakePlant("refusing");
  const std::string files = Files("refusing");
  const std::string nk = Read(Panel("refusing") + "/dev/nk.nb0");
  const std::string table = Read(Panel("refusing") + "/dev/storage/MMC Card.tbl");

  // Without an external disk the procedure cannot start.
  std::string out;
  ASSERT_EQ(Run("refusing",
                "click 1003\n"
                "choose \\MMCMemory\\image16.vrp\n"
                "expect-box \"Please, insert a valid USB disk and retry.\" Cancel 120\n"
                "wait-text 1012 \"Canceled.\" 60\n",
                out),
            0)
      << out;
  EXPECT_EQ(Files("refusing"), files);
  EXPECT_TRUE(Read(Panel("refusing") + "/dev/nk.nb0") == nk);

  // A second run whose repository vanished stops before the card is touched, even with the first
  // run's record and backup in place.
  Shell("mkdir -p " + dir_ + "/hd2 && cp " + dir_ + "/repo/image16.vrp " + dir_ + "/hd2/WinCeOsImage17Backup.vrp");
  int status = 0;
  out = Shell(tool_ + " attach " + Panel("refusing") + " 'Hard Disk' " + dir_ + "/hd2", &status);
  ASSERT_EQ(status, 0) << out;
  ce::testing::WriteHostFile(Panel("refusing") + "/fs/MMCMemory/Vestrum/config.xml",
                             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<OrvaVestrum Version=\"1\">\n"
                             "    <Settings>\n"
                             "        <Parameters LogLevel=\"2\"/>\n"
                             "        <CleanupDirectories/>\n"
                             "    </Settings>\n"
                             "    <Restore InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\WinCeOsImage17Backup.vrp\" "
                             "Force=\"1\" DeleteVrpAfterRestore=\"1\">\n"
                             "        <Components>\n"
                             "            <Component Name=\"FileSystem\"/>\n"
                             "        </Components>\n"
                             "    </Restore>\n"
                             "</OrvaVestrum>\n");
  ASSERT_EQ(Run("refusing",
                "expect-box \"The VRP file with restore information can not be found.\" OK 60\n"
                "wait-text 1012 \"Restore error.\" 30\n",
                out, "-continueWinCeOs17Downgrade '\\Hard Disk\\vrpBackupFile\\image16.vrp'"),
            0)
      << out;
  EXPECT_EQ(Files("refusing"), files);
  EXPECT_EQ(Read(Panel("refusing") + "/dev/storage/MMC Card.tbl"), table);
  EXPECT_TRUE(Read(Panel("refusing") + "/dev/nk.nb0") == nk);
}

}  // namespace
