// End to end on demo panels: operating-system images restored by the built manager through the
// script front end. A panel running 4613027C.15 build 5 writes a clone with its image; it is
// restored on panels running 4613027C.14: written into the NAND and booted, refused by a table
// file before anything is written, cut short by a write fault, and reached from a features
// repository that lists the image without its files. Results are read from outside: the NAND
// image files and the store's request log, registry exports, config.xml, `panel boot`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "panel/os_image.h"
#include "panel/panel.h"
#include "ce_testing.h"

namespace {

std::string Shell(const std::string& command, int* status = nullptr) {
  return ce::testing::RunHostCommand(command + " 2>&1", status);
}

const char* const kImageBox =
    "expect-box \"The restore will change the operating system image. Please be sure to not shutdown the machine "
    "until completed.\" OK\n";
const char* const kImageRebootQuestion =
    "The restore procedure needs to reboot in order to apply the new operating system image.\\n\\nDo you want do "
    "reboot now?";

class ImageRestoreDemo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/vestrum-image-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    tool_ = ce::testing::ProgramPath("panel");
    Shell("mkdir -p " + dir_ + "/hd");
    Create("p15", "4613027C.15:5");
    std::string out;
    ASSERT_EQ(Run("p15",
                  "click 1000\n"
                  "expect-checked 1014 on\n"
                  "expect-enabled 1014 yes\n"
                  "click 1\n"
                  "choose \"\\Hard Disk\\clone15.vrp\"\n"
                  "wait-text 1012 \"Backup completed.\" 600\n",
                  out),
              0)
        << out;
  }
  // Booted and rebooted panels run the helper: every panel is shut down before its folder goes.
  static void TearDownTestSuite() {
    Shell("for p in " + dir_ + "/*/; do [ -f \"$p/panel.xml\" ] && " + tool_ + " shutdown \"$p\" >/dev/null; done; rm -rf " +
          dir_);
  }

  static std::string Panel(const std::string& name) { return dir_ + "/" + name; }
  static void Create(const std::string& name, const std::string& image = "") {
    int status = 0;
    std::string out = Shell(tool_ + " create " + Panel(name) + " --demo" + (image.empty() ? "" : " --image " + image),
                            &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " attach " + Panel(name) + " 'Hard Disk' " + dir_ + "/hd", &status);
    ASSERT_EQ(status, 0) << out;
  }
  // Every request of the target fails with the error from now on; an empty target lifts it.
  static void SetFault(const std::string& panel, const std::string& target, std::uint32_t error) {
    auto opened = ce::Panel::Open(Panel(panel));
    ce::PanelConfig config = *opened->Config();
    config.faults.clear();
    if (!target.empty()) config.faults.push_back({target, error, 0, -1});
    opened->UpdateConfig(config);
  }
  static int Run(const std::string& panel, const std::string& script, std::string& out, const std::string& args = "") {
    const std::string file = dir_ + "/script-" + panel + ".txt";
    ce::testing::WriteHostFile(file, script);
    int status = 0;
    out = Shell("PANEL_UI=script:" + file + " timeout 900 " + tool_ + " run " + Panel(panel) +
                    " '\\MMCMemory\\Vestrum\\Vestrum.exe' " + args,
                &status);
    return status;
  }
  static std::string Export(const std::string& panel, const std::string& key) {
    return Shell(tool_ + " reg " + Panel(panel) + " export '" + key + "'");
  }
  static std::string Show(const std::string& panel) { return Shell(tool_ + " image " + Panel(panel) + " show"); }
  static std::string Flash(const std::string& panel, const std::string& file) {
    return ce::testing::ReadHostFile(Panel(panel) + "/dev/" + file);
  }
  static std::string NandLog(const std::string& panel) { return ce::testing::ReadHostFile(Panel(panel) + "/dev/log/DSK2.log"); }
  static bool FlashUnlocked(const std::string& panel) {
    return Shell("ls " + Panel(panel) + "/run").find("nandflash.unlocked") != std::string::npos;
  }
  static bool WaitForReboot(const std::string& panel) {
    const std::string report = Panel(panel) + "/dev/reboot.log";
    for (int i = 0; i < 1200; ++i) {
      if (ce::testing::ReadHostFile(report).find("reboot: ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The NAND of a panel that restored the clone holds the image of p15 byte for byte, as the flash
  // reads: the boot loader without the driver's record, each image with erased flash behind it.
  static void ExpectImageOfP15(const std::string& panel) {
    const std::string eboot = Flash("p15", "eboot.nb0"), nk = Flash("p15", "nk.nb0");
    ASSERT_EQ(nk.size(), ce::OS_IMAGE_NK_LENGTH);
    std::string flashEboot = eboot + std::string(0x80000 - ce::NAND_EBOOT_RECORD_SIZE - eboot.size(), '\xFF');
    flashEboot += std::string(ce::NAND_EBOOT_RECORD_SIZE, '\0');
    EXPECT_TRUE(Flash(panel, "eboot.nb0") == flashEboot);
    EXPECT_TRUE(Flash(panel, "nk.nb0") == nk + std::string(0x5E00000 - nk.size(), '\xFF'));
  }

  static std::string dir_;
  static std::string tool_;
};
std::string ImageRestoreDemo::dir_;
std::string ImageRestoreDemo::tool_;

TEST_F(ImageRestoreDemo, CloneWithTheImageOf15RestoredOnA14PanelAndBooted) {
  Create("p14");
  EXPECT_NE(Show("p14").find("nk.nb0: 4613027C.14 build 42"), std::string::npos);
  EXPECT_NE(Export("p14", "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"LINE7-HMI\""), std::string::npos);
  Shell("rm -f " + Panel("p14") + "/dev/reboot.log");

  std::string out;
  Run("p14",
      "click 1001\n"
      "choose \"\\Hard Disk\\clone15.vrp\"\n"
      "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
          std::string(kImageBox) + "wait-text 1029 \"" + kImageRebootQuestion + "\" 900\n" + "click 1030\n",
      out);
  ASSERT_TRUE(WaitForReboot("p14")) << out;
  ExpectImageOfP15("p14");
  // The registry was cleared with the image: the boot rebuilt it from the factory's, and it reports
  // the image that now runs.
  EXPECT_NE(ce::testing::ReadHostFile(Panel("p14") + "/run/boot.log").find("registry rebuilt"), std::string::npos);
  const std::string orva = Export("p14", "HKEY_LOCAL_MACHINE\\ORVA");
  EXPECT_NE(orva.find("\"Version\"=\"4613027C.15\""), std::string::npos) << orva;
  EXPECT_NE(orva.find("\"build\"=dword:00000005"), std::string::npos) << orva;
  EXPECT_NE(Export("p14", "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"PANEL\""), std::string::npos);
  EXPECT_NE(Show("p14").find("nk.nb0: 4613027C.15 build 5"), std::string::npos);
  const std::string config = ce::testing::ReadHostFile(Panel("p14") + "/fs/MMCMemory/Vestrum/config.xml");
  EXPECT_NE(config.find("InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\clone15.vrp\""), std::string::npos) << config;
  EXPECT_EQ(config.find("<Component Name=\"WinCEOSImage\"/>"), std::string::npos) << config;

  // The next start of the manager restores the rest of the clone on the new image. The factory
  // registry has no helper autorun; with the entry put back, the manager runs as the helper starts it.
  ce::testing::WriteHostFile(dir_ + "/autorun.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
                             "\"Launch61\"=\"\\\\MMCMemory\\\\Vestrum\\\\VestrumHelper.exe\"\n"
                             "\"Depend61\"=hex:32,00\n");
  int status = 0;
  out = Shell(tool_ + " reg " + Panel("p14") + " import " + dir_ + "/autorun.reg", &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_EQ(Run("p14",
                "wait-text 1029 \"Vestrum needs to complete the restore. Press 'OK' to continue.\" 60\n"
                "click 1\n"
                "wait-text 1029 \"The new operating system image has been succesfully applied.\\nThe restore "
                "procedure needs to reboot one last time in order to apply the registry settings.\\n\\nDo you want to "
                "reboot now?\" 600\n"
                "click 1031\n"
                "wait-text 1012 \"Restore completed.\" 60\n",
                out, "-wait"),
            0)
      << out;
  EXPECT_NE(Export("p14", "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"LINE7-HMI\""), std::string::npos);
  EXPECT_NE(Export("p14", "HKEY_LOCAL_MACHINE\\ORVA").find("\"Version\"=\"4613027C.15\""), std::string::npos);
}

// A power cut while a clone is restored must not lose the rest of it. The manager is killed (as a cut
// would) at a moment its log tells: in the reboot question after the image of p15 was written onto a
// panel on 14, and after the file-system step of a clone restored onto a panel on 15. The panel then
// boots, and the boot after it (the helper's autorun entry put back where the image has none) resumes
// the restore by itself and ends with p15's settings and files.
TEST_F(ImageRestoreDemo, KilledAtAMomentTheNextBootResumes) {
  ce::testing::WriteHostFile(dir_ + "/autorun.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\init]\n"
                             "\"Launch61\"=\"\\\\MMCMemory\\\\Vestrum\\\\VestrumHelper.exe\"\n"
                             "\"Depend61\"=hex:32,00\n");
  ce::testing::WriteHostFile(dir_ + "/other.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Ident]\n\"Name\"=\"OTHER\"\n");
  const struct Moment {
    const char* panel;
    const char* image;
    const char* logLine;  // the kill comes once the manager's log holds it
    std::string script;
  } moments[] = {
      {"cut-question", "", "Reboot is needed",
       "click 1001\nchoose \"\\Hard Disk\\clone15.vrp\"\nexpect-box \"The selected VRP is a clone repository.\" Yes\n" +
           std::string(kImageBox) + "wait-text 1012 \"never shown\" 900\n"},
      {"cut-files", "4613027C.15:5", "Restore;component end;FileSystem",
       "click 1001\nchoose \"\\Hard Disk\\clone15.vrp\"\nexpect-box \"The selected VRP is a clone repository.\" Yes\n"
       "wait-text 1012 \"never shown\" 900\n"},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.panel);
    const std::string panel = moment.panel;
    Create(panel, moment.image);
    int status = 0;
    std::string out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/other.reg", &status);
    ASSERT_EQ(status, 0) << out;
    Shell("rm -rf '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime'");

    std::string run;
    std::thread manager([&] { Run(panel, moment.script, run); });
    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
    bool reached = false;
    for (int i = 0; i < 9000 && !reached; ++i) {
      reached = ce::testing::ReadHostFile(log).find(moment.logLine) != std::string::npos;
      if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const std::string pid =
        Shell(tool_ + " ps " + Panel(panel) + " | awk '/Vestrum\\.exe/ && !/Helper/ {print $1}'");
    Shell("kill -9 " + pid);
    manager.join();
    ASSERT_TRUE(reached) << run << ce::testing::ReadHostFile(log);
    ASSERT_FALSE(pid.empty());

    // The cut panel boots; the boot after the entry went back starts the helper, which resumes.
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/autorun.reg", &status);
    ASSERT_EQ(status, 0) << out;
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string config = Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml";
    bool resumed = false;
    for (int i = 0; i < 9000 && !resumed; ++i) {
      resumed = ce::testing::ReadHostFile(config).find("InProgress=\"1\"") == std::string::npos &&
                Export(panel, "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"LINE7-HMI\"") != std::string::npos;
      if (!resumed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(resumed) << ce::testing::ReadHostFile(config) << ce::testing::ReadHostFile(log)
                         << ce::testing::ReadHostFile(Panel(panel) + "/run/boot.log");
    EXPECT_EQ(Shell("test -d '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime' && echo there"), "there\n");
    EXPECT_NE(Show(panel).find("nk.nb0: 4613027C.15 build 5"), std::string::npos) << Show(panel);
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

TEST_F(ImageRestoreDemo, RefusedByTheTableFileBeforeAnythingIsWritten) {
  Create("refusing");
  // Images 14 and 15 are known, but 14 may only be replaced by itself.
  ce::testing::WriteHostFile(Panel("refusing") + "/fs/MMCMemory/Vestrum/OSImageCompatibility.xml",
                             "<WinCEOSImageCompatibilityTable><Source OSImage=\"4613027C\">"
                             "<Version Number=\"14\"><Target OSImage=\"4613027C\" MinVersion=\"14\" MaxVersion=\"14\"/>"
                             "</Version><Version Number=\"15\"><Target OSImage=\"4613027C\" MinVersion=\"15\" "
                             "MaxVersion=\"15\"/></Version></Source></WinCEOSImageCompatibilityTable>");
  const std::string nk = Flash("refusing", "nk.nb0");
  const std::string registry = Export("refusing", "");
  std::string out;
  ASSERT_EQ(Run("refusing",
                "click 1001\n"
                "choose \"\\Hard Disk\\clone15.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                "expect-box \"The repository may contains incompatible components:\" No\n"
                "wait-text 1012 \"Restore error.\" 60\n",
                out),
            0)
      << out;
  EXPECT_EQ(NandLog("refusing").find("0x00072044"), std::string::npos) << "no write request";
  EXPECT_TRUE(Flash("refusing", "nk.nb0") == nk);
  EXPECT_EQ(Export("refusing", ""), registry);
  const std::string verdict = Shell("grep -h -A1 'Can restore component: WinCEOSImage' " + Panel("refusing") +
                                    "/fs/MMCMemory/Vestrum/vestrum_log*.txt");
  EXPECT_NE(verdict.find("Result: 1"), std::string::npos) << verdict;
}

TEST_F(ImageRestoreDemo, AWriteFaultLeavesTheFlashLockedAndThePanelBootingItsImage) {
  Create("faulty");
  const std::string nk = Flash("faulty", "nk.nb0");
  // The boot loader's 4 blocks go through, the kernel's 752 fail half way.
  {
    auto opened = ce::Panel::Open(Panel("faulty"));
    ce::PanelConfig config = *opened->Config();
    config.faults.push_back({"DSK2:0x72044", 29, 380, 1});
    opened->UpdateConfig(config);
  }
  std::string out;
  ASSERT_EQ(Run("faulty",
                "click 1001\n"
                "choose \"\\Hard Disk\\clone15.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
                    std::string(kImageBox) +
                    "expect-box \"Exception occurred: DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed\" OK 900\n"
                    "wait-text 1012 \"Restore error.\" 60\n",
                out),
            0)
      << out;
  EXPECT_FALSE(FlashUnlocked("faulty"));
  EXPECT_TRUE(Flash("faulty", "nk.nb0") == nk) << "the kernel image is the old one, whole";
  EXPECT_EQ(Shell("test -d " + Panel("faulty") + "/fs/RegPart/Windows && echo kept"), "kept\n") << "the registry";
  SetFault("faulty", "", 0);
  int status = 0;
  out = Shell(tool_ + " boot " + Panel("faulty"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(Show("faulty").find("nk.nb0: 4613027C.14 build 42"), std::string::npos);
  EXPECT_NE(Export("faulty", "HKEY_LOCAL_MACHINE\\ORVA").find("\"Version\"=\"4613027C.14\""), std::string::npos);
}

TEST_F(ImageRestoreDemo, AnImageListedWithoutFilesComesFromASecondRepository) {
  // A features backup while every read of the NAND fails lists the image without its files.
  SetFault("p15", "DSK2:0x72050", 31);
  std::string out;
  ASSERT_EQ(Run("p15",
                "click 1002\n"
                "click 1\n"
                "choose \"\\Hard Disk\\listed15.vrp\"\n"
                "wait-text 1012 \"Backup completed.\" 300\n",
                out),
            0)
      << out;
  SetFault("p15", "", 0);
  Create("second");
  Shell("rm -f " + Panel("second") + "/dev/reboot.log");
  Run("second",
      "click 1003\n"
      "choose \"\\Hard Disk\\listed15.vrp\"\n"
      "wait-text 1012 \"Load completed.\" 120\n"
      "expect-checked 1014 on\n"
      "click 1\n" +
          std::string(kImageBox) +
          "expect-box \"Please select the VRP file containing the operating system image version 4613027C.15\" OK "
          "300\n"
          "choose \"\\Hard Disk\\clone15.vrp\"\n"
          "wait-text 1029 \"" +
          kImageRebootQuestion + "\" 900\n" + "click 1030\n",
      out);
  ASSERT_TRUE(WaitForReboot("second")) << out;
  ExpectImageOfP15("second");
  EXPECT_NE(Export("second", "HKEY_LOCAL_MACHINE\\ORVA").find("\"Version\"=\"4613027C.15\""), std::string::npos);
  const std::string config = ce::testing::ReadHostFile(Panel("second") + "/fs/MMCMemory/Vestrum/config.xml");
  EXPECT_NE(config.find("RepositoryPath=\"\\Hard Disk\\listed15.vrp\""), std::string::npos)
      << "the rest comes from the first repository: " << config;
}

}  // namespace
