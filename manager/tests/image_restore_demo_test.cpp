// End to end on demo panels: operating-system images restored by the built manager through the
// script front end. A panel running 4613027C.15 build 5 writes a clone with its image; it is
// restored on panels running 4613027C.14: written into the NAND and booted; refused by a table file
// or because the repository's image files are not the image its entry names, before anything is
// written; a write that does not finish (a block or the end of an image failed or cut, a cut just
// after the kernel), brought to its end by the service write and the resume; and reached from a
// features repository that lists the image without its files.
// Results are read from outside: the NAND image files and the store's request log, file checksums,
// registry exports, config.xml, `panel boot`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ce/device.h"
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
// Rewrites a repository (host paths) with entries changed: NAME=truncate:N, NAME=flip:OFFSET (one
// bit of that byte), NAME=file:HOSTPATH, NAME=replace:OLD>NEW (a text replaced). The archive's own checksums match the new bytes, as in a
// repository written from a damaged flash.
const char* const kCraft = R"(import sys, zipfile
source, target = sys.argv[1], sys.argv[2]
changes = dict(arg.split('=', 1) for arg in sys.argv[3:])
with zipfile.ZipFile(source) as z, zipfile.ZipFile(target, 'w') as out:
    for info in z.infolist():
        data = z.read(info.filename)
        if info.filename in changes:
            kind, value = changes[info.filename].split(':', 1)
            if kind == 'truncate':
                data = data[:int(value)]
            elif kind == 'replace':
                old, new = value.split('>', 1)
                data = data.replace(old.encode(), new.encode())
            elif kind == 'flip':
                at = int(value)
                data = data[:at] + bytes([data[at] ^ 1]) + data[at + 1:]
            else:
                data = open(value, 'rb').read()
        out.writestr(info, data)
)";

// A panel.xml fault with this error stops the process making the request, as a power cut would.
constexpr std::uint32_t kPowerCut = 0xDEADDEAD;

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
    ce::testing::WriteHostFile(dir_ + "/craft.py", kCraft);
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
  // What a refused restore must leave as it was: every file of the panel but the logs and the
  // registry's store (compared by its export), the NAND's images and the manager's config.xml unless
  // left out, and the registry.
  static std::string State(const std::string& panel, bool nand = true, bool config = true) {
    return Shell("cd " + Panel(panel) + " && find fs " + (nand ? "dev" : "") +
                 " -type f \\( -path 'fs/*' -o -name '*.nb0' \\) ! -path 'fs/RegPart/*' " +
                 (config ? "" : "! -path fs/MMCMemory/Vestrum/config.xml ") +
                 "! -name 'vestrum_log*' ! -name 'helper_log*' -exec md5sum {} + | sort -k2") +
           Export(panel, "");
  }
  static int Writes(const std::string& panel, const char* code) {
    return std::stoi(Shell("cat " + Panel(panel) + "/dev/log/DSK2.log 2>/dev/null | grep -c '^" + std::string(code) + " '"));
  }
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
  // The panel's resumed restore ends: no record in progress left, and p15's settings in place.
  static bool WaitForResume(const std::string& panel) {
    const std::string config = Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml";
    for (int i = 0; i < 9000; ++i) {
      // config.xml is replaced by renames, so for a moment there is none: only a whole file tells.
      const std::string text = ce::testing::ReadHostFile(config);
      if (text.find("</OrvaVestrum>") != std::string::npos && text.find("InProgress=\"1\"") == std::string::npos &&
          Export(panel, "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"LINE7-HMI\"") != std::string::npos)
        return true;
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

  // What the panel is left with by a write that does not finish: a damaged image (the panel does
  // not start), the old kernel still in place, or the new kernel on the old registry.
  enum class After { kDark, kOldKernel, kNewKernel };
  struct WriteCase {
    const char* panel;
    ce::FaultConfig fault;
    After after;
    const char* dark;  // what `panel boot` says of a damaged image
  };
  static void WriteCutOrFailed(const std::vector<WriteCase>& cases);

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
  // The registry was cleared with the image: the boot rebuilt it from the factory's of image 15,
  // which reports the image that now runs and starts the helper.
  EXPECT_NE(ce::testing::ReadHostFile(Panel("p14") + "/run/boot.log").find("registry rebuilt"), std::string::npos);
  EXPECT_NE(Show("p14").find("nk.nb0: 4613027C.15 build 5"), std::string::npos);

  // The helper starts the manager, which restores the rest of the clone on the new image by itself
  // and ends with p15's settings.
  const std::string config = Panel("p14") + "/fs/MMCMemory/Vestrum/config.xml";
  EXPECT_TRUE(WaitForResume("p14")) << ce::testing::ReadHostFile(config)
                                    << ce::testing::ReadHostFile(Panel("p14") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt");
  const std::string orva = Export("p14", "HKEY_LOCAL_MACHINE\\ORVA");
  EXPECT_NE(orva.find("\"Version\"=\"4613027C.15\""), std::string::npos) << orva;
  EXPECT_NE(orva.find("\"build\"=dword:00000005"), std::string::npos) << orva;
  Shell(tool_ + " shutdown " + Panel("p14"));
}

// A power cut while a clone is restored must not lose the rest of it. The manager is cut at a
// moment of the restore of p15's clone: half way through the kernel's write onto a panel on 14 (a
// panel.xml fault stops it at the kernel's 129th block), in the reboot question after the image
// was written, and after the file-system step of the clone restored onto a panel on 15 (killed
// once its log tells). Then `panel boot`: after the cut in the write the boot refuses the half
// written kernel, and the panel starts again only once its kernel is written anew (as a service
// flash would); the boot starts the helper, which resumes the restore by itself: it ends with p15's
// settings, files and image.
TEST_F(ImageRestoreDemo, CutAtAMomentTheNextBootResumes) {
  ce::testing::WriteHostFile(dir_ + "/other.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Ident]\n\"Name\"=\"OTHER\"\n");
  const std::string restore =
      "click 1001\nchoose \"\\Hard Disk\\clone15.vrp\"\nexpect-box \"The selected VRP is a clone repository.\" Yes\n";
  const struct Moment {
    const char* panel;
    const char* image;
    const char* logLine;  // the kill comes once the manager's log holds it; none: the fault cuts
    std::string script;
  } moments[] = {
      {"cut-write", "", nullptr, restore + kImageBox + "wait-text 1012 \"never shown\" 900\n"},
      {"cut-question", "", "Reboot is needed", restore + kImageBox + "wait-text 1012 \"never shown\" 900\n"},
      {"cut-files", "4613027C.15:5", "Restore;component end;FileSystem", restore + "wait-text 1012 \"never shown\" 900\n"},
  };
  for (const Moment& moment : moments) {
    SCOPED_TRACE(moment.panel);
    const std::string panel = moment.panel;
    Create(panel, moment.image);
    int status = 0;
    std::string out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/other.reg", &status);
    ASSERT_EQ(status, 0) << out;
    Shell("rm -rf '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime'");

    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
    if (moment.logLine == nullptr) {
      // The boot loader travels in 4 blocks: the 133rd write request is the kernel's 129th block.
      SetFault(panel, "", 0);
      {
        auto opened = ce::Panel::Open(Panel(panel));
        ce::PanelConfig config = *opened->Config();
        config.faults.push_back({"DSK2:0x72044", kPowerCut, 132, 1});
        opened->UpdateConfig(config);
      }
      std::string run;
      EXPECT_NE(Run(panel, moment.script, run), 0) << run;
      SetFault(panel, "", 0);
      out = Shell(tool_ + " boot " + Panel(panel), &status);
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find("the kernel image in the NAND is damaged"), std::string::npos) << out;
      const std::string kernel = Flash("p15", "nk.nb0");
      ce::WriteNandImage(*ce::Panel::Open(Panel(panel)), ce::NAND_IMAGE_NK, kernel);
    } else {
      std::string run;
      std::thread manager([&] { Run(panel, moment.script, run); });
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
    }

    // A read of the registry between the cut and the boot: after the question the registry was
    // cleared for the new image, and the read leaves it to the boot to rebuild.
    out = Shell(tool_ + " reg " + Panel(panel) + " export 'HKLM\\ORVA'", &status);
    if (std::string(moment.panel) == "cut-question") {
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find("the panel has no registry store now"), std::string::npos) << out;
    }

    // The cut panel boots and starts the helper, which resumes.
    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    const std::string config = Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml";
    EXPECT_TRUE(WaitForResume(panel)) << ce::testing::ReadHostFile(config) << ce::testing::ReadHostFile(log)
                                      << ce::testing::ReadHostFile(Panel(panel) + "/run/boot.log");
    EXPECT_EQ(Shell("test -d '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime' && echo there"), "there\n");
    EXPECT_NE(Show(panel).find("nk.nb0: 4613027C.15 build 5"), std::string::npos) << Show(panel);
    const std::string orva = Export(panel, "HKEY_LOCAL_MACHINE\\ORVA");
    EXPECT_NE(orva.find("\"Version\"=\"4613027C.15\""), std::string::npos) << orva;
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

// A cut after the record was saved and before the flash took a block (the first block's request
// cut, as the archive check or the store's information request would leave it): the flash still
// holds the running image whole, so the resume does not ask for the service tool; it writes the
// image again from the recorded repository and the restore ends as an uncut one.
TEST_F(ImageRestoreDemo, CutBeforeTheFirstBlockResumesWithoutTheServiceTool) {
  Create("before-block");
  std::string out;
  ASSERT_EQ(Run("before-block", "quit\n", out), 0) << out;  // the first start writes config.xml
  SetFault("before-block", "DSK2:0x72044", kPowerCut);
  EXPECT_NE(Run("before-block",
                "click 1001\n"
                "choose \"\\Hard Disk\\clone15.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
                    std::string(kImageBox) + "wait-text 1012 \"never shown\" 900\n",
                out),
            0)
      << out;
  SetFault("before-block", "", 0);
  const std::string config = Panel("before-block") + "/fs/MMCMemory/Vestrum/config.xml";
  const std::string record = ce::testing::ReadHostFile(config);
  EXPECT_NE(record.find("OsImage=\"4613027C.15\" OsImageBuild=\"5\" ImageRepository=\"\\Hard Disk\\clone15.vrp\""),
            std::string::npos)
      << record;
  EXPECT_NE(Show("before-block").find("nk.nb0: 4613027C.14 build 42"), std::string::npos);

  int status = 0;
  out = Shell(tool_ + " boot " + Panel("before-block"), &status);
  ASSERT_EQ(status, 0) << out;
  const std::string log = Panel("before-block") + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
  EXPECT_TRUE(WaitForResume("before-block")) << ce::testing::ReadHostFile(config) << ce::testing::ReadHostFile(log);
  const std::string said = ce::testing::ReadHostFile(log);
  EXPECT_NE(said.find("The flash holds 4613027C.14 build 42, the image the panel runs: 4613027C.15 build 5 was not "
                      "written"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("was not written into the NAND flash completely"), std::string::npos) << "no service tool";
  EXPECT_NE(Show("before-block").find("nk.nb0: 4613027C.15 build 5"), std::string::npos);
  EXPECT_NE(Export("before-block", "HKEY_LOCAL_MACHINE\\ORVA").find("\"Version\"=\"4613027C.15\""), std::string::npos);
  EXPECT_EQ(Shell("test -d '" + Panel("before-block") + "/fs/MMCMemory/Tessaryn Runtime' && echo there"), "there\n");
  Shell(tool_ + " shutdown " + Panel("before-block"));
}

// The repository's file cut short while the kernel is written (the manager held at a kernel block
// while the file is cut, then let go): a failure that is not the image's own still keeps the record
// and says that the flash was written in part. Vestrum started again does not take the damaged
// kernel for the image in place (its header already names it): it asks for the image, the registry
// untouched. With the repository back, the service write and the boot, the restore ends.
TEST_F(ImageRestoreDemo, ARepositoryReadErrorInTheKernelKeepsTheRecordAndTheServiceWriteResumes) {
  constexpr std::uint32_t kPause = 0xDEADF00D;
  std::string out;
  int status = 0;
  out = Shell(tool_ + " image " + Panel("p15") + " make '\\Hard Disk\\service15' 4613027C.15:5", &status);
  ASSERT_EQ(status, 0) << out;
  Shell("cp " + dir_ + "/hd/clone15.vrp " + dir_ + "/hd/cut15.vrp");
  Create("read-error");
  ASSERT_EQ(Run("read-error", "quit\n", out), 0) << out;  // the first start writes config.xml
  {
    // The boot loader travels in 4 blocks: the 11th request is one of the kernel's first.
    auto opened = ce::Panel::Open(Panel("read-error"));
    ce::PanelConfig config = *opened->Config();
    config.faults = {{"DSK2:0x72044", kPause, 10, 1}};
    opened->UpdateConfig(config);
  }
  std::thread manager([&] {
    Run("read-error",
        "click 1001\n"
        "choose \"\\Hard Disk\\cut15.vrp\"\n"
        "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
            std::string(kImageBox) +
            "expect-box \"Exception occurred: Error with zipfile in unzReadCurrentFile\\n\\nThe operating system image "
            "4613027C.15 build 5 was written into the NAND flash only in part. The panel needs the image written "
            "again\" OK 900\n"
            "wait-text 1012 \"Restore error.\" 60\n",
        out);
  });
  std::string pid;
  bool held = false;
  for (int i = 0; i < 6000 && !held; ++i) {
    pid = Shell(tool_ + " ps " + Panel("read-error") + " | awk '/Vestrum\\.exe/ && !/Helper/ {print $1}'");
    held = !pid.empty() && Shell("ps -o stat= -p " + pid).rfind("T", 0) == 0;
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Shell("truncate -s 100000 " + dir_ + "/hd/cut15.vrp");
  SetFault("read-error", "", 0);
  Shell("kill -CONT " + pid);
  manager.join();
  ASSERT_TRUE(held);
  EXPECT_NE(out.find("exit code 0"), std::string::npos) << out;
  const std::string config = Panel("read-error") + "/fs/MMCMemory/Vestrum/config.xml";
  const std::string record = ce::testing::ReadHostFile(config);
  EXPECT_NE(record.find("InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\cut15.vrp\""), std::string::npos) << record;
  EXPECT_NE(record.find("OsImage=\"4613027C.15\" OsImageBuild=\"5\""), std::string::npos) << record;
  EXPECT_NE(Show("read-error").find("nk.nb0: damaged"), std::string::npos) << Show("read-error");

  // Vestrum again, before any boot: the kernel is not in place, and nothing is cleared.
  const std::string registry = Export("read-error", "");
  EXPECT_EQ(Run("read-error",
                "expect-box \"The operating system image 4613027C.15 build 5 was not written into the NAND flash "
                "completely: the flash holds the boot loader of 4613027C.15 build 5 and the kernel of a damaged "
                "image.\" OK 120\n",
                out),
            0)
      << out;
  EXPECT_EQ(Export("read-error", ""), registry);
  EXPECT_NE(ce::testing::ReadHostFile(config).find("OsImage=\"4613027C.15\""), std::string::npos);

  Shell("cp " + dir_ + "/hd/clone15.vrp " + dir_ + "/hd/cut15.vrp");
  out = Shell(tool_ + " image " + Panel("read-error") + " write " + dir_ + "/hd/service15", &status);
  ASSERT_EQ(status, 0) << out;
  out = Shell(tool_ + " boot " + Panel("read-error"), &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_TRUE(WaitForResume("read-error")) << ce::testing::ReadHostFile(config);
  EXPECT_NE(Show("read-error").find("nk.nb0: 4613027C.15 build 5"), std::string::npos);
  EXPECT_NE(Export("read-error", "HKEY_LOCAL_MACHINE\\ORVA").find("\"Version\"=\"4613027C.15\""), std::string::npos);
  Shell(tool_ + " shutdown " + Panel("read-error"));
}

// An image-only restore saves what the image change clears for the panel's installed components
// too, not only its OS settings: from image 14 to 15 and back, the runtimes' keys (the web server
// and its folders, the font links, the CODESYS runtime's start, the HMI project files'
// association) are as they were.
TEST_F(ImageRestoreDemo, AnImageOnlyRestoreThereAndBackKeepsTheRuntimesRegistry) {
  const char* const keys[] = {"HKLM\\Comm\\HTTPD", "HKLM\\System\\GDI", "HKLM\\Software\\Microsoft\\FontLink",
                              "HKLM\\Software\\ORVA\\Runlatch", "HKCR\\.hmiprj", "HKCR\\Castrel HMI.Document"};
  auto exported = [&](const std::string& panel) {
    std::string text;
    for (const char* key : keys) text += Export(panel, key);
    return text;
  };
  const std::string imageOnly =
      "click 1002\ncheck 1004 off\ncheck 1005 off\ncheck 1016 off\ncheck 1018 off\ncheck 1019 off\n"
      "expect-checked 1014 on\nclick 1\n";
  std::string out;
  ASSERT_EQ(Run("p15", imageOnly + "choose \"\\Hard Disk\\image15.vrp\"\nwait-text 1012 \"Backup completed.\" 600\n",
                out),
            0)
      << out;
  Create("there-and-back");
  ASSERT_EQ(Run("there-and-back",
                imageOnly + "choose \"\\Hard Disk\\image14.vrp\"\nwait-text 1012 \"Backup completed.\" 600\n", out),
            0)
      << out;
  const std::string before = exported("there-and-back");
  ASSERT_NE(before.find("\"Program\"=\"\\\\MMCMemory\\\\CoDeSys3\\\\CoDeSysControlWinCE70.exe\""), std::string::npos)
      << before;
  ASSERT_NE(before.find("\"IsEnabled\"=dword:00000001"), std::string::npos) << before;
  for (const char* image : {"15", "14"}) {
    SCOPED_TRACE(image);
    Shell("rm -f " + Panel("there-and-back") + "/dev/reboot.log");
    Run("there-and-back",
        std::string("click 1003\nchoose \"\\Hard Disk\\image") + image +
            ".vrp\"\nwait-text 1012 \"Load completed.\" 120\nclick 1\n" + kImageBox + "wait-text 1029 \"" +
            kImageRebootQuestion + "\" 900\nclick 1030\n",
        out);
    ASSERT_TRUE(WaitForReboot("there-and-back")) << out;
    Shell("rm -f " + Panel("there-and-back") + "/dev/reboot.log");
    const std::string config = Panel("there-and-back") + "/fs/MMCMemory/Vestrum/config.xml";
    EXPECT_TRUE(WaitForResume("there-and-back")) << ce::testing::ReadHostFile(config);
    // The settings' own reboot, after which the panel is idle again.
    EXPECT_TRUE(WaitForReboot("there-and-back"));
    EXPECT_NE(Show("there-and-back").find(std::string("nk.nb0: 4613027C.") + image), std::string::npos);
    EXPECT_EQ(exported("there-and-back"), before);
  }
  Shell(tool_ + " shutdown " + Panel("there-and-back"));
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
                "wait-text 1012 \"Canceled.\" 60\n",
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

// Repositories whose image files are not the image their entry names, their archive checksums
// made to match: refused before the flash opens, the panel as it was, booting its own image.
TEST_F(ImageRestoreDemo, ImageFilesThatAreNotTheNamedImageAreRefusedBeforeTheFlashOpens) {
  std::string out;
  for (const auto& [folder, image] : {std::pair{"img15", "4613027C.15:5"}, std::pair{"img28", "4613028C.5:5"}}) {
    int status = 0;
    out = Shell(tool_ + " image " + Panel("p15") + " make '\\Hard Disk\\" + folder + "' " + image, &status);
    ASSERT_EQ(status, 0) << out;
  }
  const std::string nk = "'WinCEOSImage\\1\\nk.nb0=", eboot = "'WinCEOSImage\\1\\eboot.nb0=";
  const std::string wrong = "Exception occurred: WinCEOSImage: The image file nk.nb0 of 4613027C.15 build 5 cannot be written: ";
  struct Case {
    const char* what;
    std::string changes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a truncated kernel", nk + "truncate:16777216'", wrong + "it is truncated (16777216 bytes, its header states 33554432)"},
      {"a byte changed in the kernel's body", nk + "flip:1193046'",
       wrong + "it is damaged (its body does not match its checksum)"},
      {"a boot loader under the kernel's name", nk + "file:" + dir_ + "/hd/img15/eboot.nb0'",
       wrong + "it holds a boot-loader image where a kernel image belongs"},
      {"another firmware under the entry of 4613027C.15",
       eboot + "file:" + dir_ + "/hd/img28/eboot.nb0' " + nk + "file:" + dir_ + "/hd/img28/nk.nb0'",
       "Exception occurred: WinCEOSImage: The image file eboot.nb0 of 4613027C.15 build 5 cannot be written: it holds the image "
       "4613028C.5 build 5"},
  };
  Create("damaged");
  ASSERT_EQ(Run("damaged", "quit\n", out), 0) << out;  // the first start writes config.xml
  const std::string before = State("damaged");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int status = 0;
    out = Shell("python3 " + dir_ + "/craft.py " + dir_ + "/hd/clone15.vrp " + dir_ + "/hd/damaged.vrp " + c.changes,
                &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Run("damaged",
                  "click 1001\n"
                  "choose \"\\Hard Disk\\damaged.vrp\"\n"
                  "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
                      std::string(kImageBox) + "expect-box \"" + c.error + "\" OK 900\n" +
                      "wait-text 1012 \"Restore error.\" 60\n",
                  out),
              0)
        << out;
    EXPECT_EQ(Writes("damaged", "0x00072044"), 0) << "no write request";
    EXPECT_FALSE(FlashUnlocked("damaged"));
    EXPECT_EQ(State("damaged"), before);
  }
  int status = 0;
  out = Shell(tool_ + " boot " + Panel("damaged"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(Show("damaged").find("nk.nb0: 4613027C.14 build 42"), std::string::npos);
}

// A clone with image 12, whose kernel is damaged, restored on a panel on 14: the restore is refused
// by its checks, and the helper's autorun for image 12 (the helper copied into the older layout's
// folder) is not prepared either: the panel is as it was and boots with the helper started.
TEST_F(ImageRestoreDemo, AnOlderImageRefusedByItsChecksLeavesTheHelperAutorunAlone) {
  std::string out;
  int status = 0;
  out = Shell(tool_ + " image " + Panel("p15") + " make '\\Hard Disk\\img12' 4613027C.12:5", &status);
  ASSERT_EQ(status, 0) << out;
  out = Shell("python3 -c \"import sys; p = sys.argv[1]; d = bytearray(open(p, 'rb').read()); d[1193046] ^= 1; "
              "open(p, 'wb').write(d)\" " + dir_ + "/hd/img12/nk.nb0",
              &status);
  ASSERT_EQ(status, 0) << out;
  out = Shell("python3 " + dir_ + "/craft.py " + dir_ + "/hd/clone15.vrp " + dir_ + "/hd/damaged12.vrp " +
                  "'WinCEOSImage\\1\\eboot.nb0=file:" + dir_ + "/hd/img12/eboot.nb0' 'WinCEOSImage\\1\\nk.nb0=file:" + dir_ +
                  "/hd/img12/nk.nb0' 'index.xml=replace:Version=\"4613027C.15\">Version=\"4613027C.12\"'",
              &status);
  ASSERT_EQ(status, 0) << out;
  Create("old12");
  ASSERT_EQ(Run("old12", "quit\n", out), 0) << out;  // the first start writes config.xml
  const std::string before = State("old12");
  const std::string folders = Shell("cd " + Panel("old12") + " && find fs -type d | sort");
  EXPECT_EQ(Run("old12",
                "click 1001\n"
                "choose \"\\Hard Disk\\damaged12.vrp\"\n"
                "expect-box \"The selected VRP is a clone repository.\" Yes\n"
                "expect-box \"The repository may contains incompatible components:\" Yes\n" +
                    std::string(kImageBox) +
                    "expect-box \"WinCEOSImage: The image file nk.nb0 of 4613027C.12 build 5 cannot be written: it is "
                    "damaged\" OK 900\n"
                    "wait-text 1012 \"Restore error.\" 60\n",
                out),
            0)
      << out;
  EXPECT_EQ(State("old12"), before);
  EXPECT_EQ(Shell("cd " + Panel("old12") + " && find fs -type d | sort"), folders);
  out = Shell(tool_ + " boot " + Panel("old12"), &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(Shell(tool_ + " ps " + Panel("old12")).find("\\MMCMemory\\Vestrum\\VestrumHelper.exe"), std::string::npos);
  Shell(tool_ + " shutdown " + Panel("old12"));
}

// The NAND is written in place, and a write that does not finish loses neither the panel nor the
// restore: a block or the end request of each image that fails or is cut (the manager killed at
// that request, as a power cut would), and a cut just after the kernel's end request. Up to the
// next boot the files and the registry are as they were and the flash is locked again; the
// restore's record stays, naming the image it writes. A damaged image keeps the panel dark until
// the service write; an old kernel still in place makes the resumed manager ask for that write
// and restore nothing; a new kernel on the old registry gets the registry cleared and a reboot.
// Every road ends with p15's image, settings and files, HKLM "ORVA" naming the image that runs, no
// record in progress and no work folder left. Each case on a panel of its own.
void ImageRestoreDemo::WriteCutOrFailed(const std::vector<WriteCase>& cases) {
  std::string out;
  int status = 0;
  ce::testing::WriteHostFile(dir_ + "/other.reg",
                             "Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Ident]\n\"Name\"=\"OTHER\"\n");
  // The service tool's files: the image p15 runs.
  out = Shell(tool_ + " image " + Panel("p15") + " make '\\Hard Disk\\service15' 4613027C.15:5", &status);
  ASSERT_EQ(status, 0) << out;
  const std::string failed =
      "expect-box \"Exception occurred: DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed\\n\\nThe operating system "
      "image 4613027C.15 build 5 was written into the NAND flash only in part. The panel needs the image written "
      "again\" OK 900\nwait-text 1012 \"Restore error.\" 60\n";
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.panel);
    const std::string panel = c.panel;
    Create(panel);
    ASSERT_EQ(Run(panel, "quit\n", out), 0) << out;  // the first start writes config.xml
    out = Shell(tool_ + " reg " + Panel(panel) + " import " + dir_ + "/other.reg", &status);
    ASSERT_EQ(status, 0) << out;
    Shell("rm -rf '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime'");
    const std::string before = State(panel, false, false);
    SetFault(panel, "", 0);
    {
      auto opened = ce::Panel::Open(Panel(panel));
      ce::PanelConfig config = *opened->Config();
      config.faults.push_back(c.fault);
      opened->UpdateConfig(config);
    }
    const bool cut = c.fault.error == kPowerCut;
    status = Run(panel,
                 "click 1001\n"
                 "choose \"\\Hard Disk\\clone15.vrp\"\n"
                 "expect-box \"The selected VRP is a clone repository.\" Yes\n" +
                     std::string(kImageBox) + (cut ? "wait-text 1012 \"never shown\" 900\n" : failed),
                 out);
    SetFault(panel, "", 0);
    if (cut) {
      EXPECT_NE(status, 0) << out;
    } else {
      EXPECT_EQ(status, 0) << out;
      EXPECT_FALSE(FlashUnlocked(panel));
    }
    const std::string log = Panel(panel) + "/fs/MMCMemory/Vestrum/vestrum_log0.txt";
    const std::string config = Panel(panel) + "/fs/MMCMemory/Vestrum/config.xml";
    EXPECT_EQ(State(panel, false, false), before) << "the files and the registry";
    const std::string record = ce::testing::ReadHostFile(config);
    EXPECT_NE(record.find("InProgress=\"1\" RepositoryPath=\"\\Hard Disk\\clone15.vrp\""), std::string::npos) << record;
    EXPECT_NE(record.find("OsImage=\"4613027C.15\" OsImageBuild=\"5\""), std::string::npos) << record;

    if (c.after == After::kDark) {
      out = Shell(tool_ + " boot " + Panel(panel), &status);
      EXPECT_NE(status, 0) << out;
      EXPECT_NE(out.find(c.dark), std::string::npos) << out;
    } else if (c.after == After::kOldKernel) {
      // The old image starts; the resumed manager restores nothing on it and asks for the image.
      out = Shell(tool_ + " boot " + Panel(panel), &status);
      ASSERT_EQ(status, 0) << out;
      bool told = false;
      for (int i = 0; i < 3000 && !told; ++i) {
        told = ce::testing::ReadHostFile(log).find("not the image the restore wrote") != std::string::npos;
        if (!told) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(told) << ce::testing::ReadHostFile(log);
      Shell(tool_ + " shutdown " + Panel(panel));
      EXPECT_NE(Export(panel, "HKEY_LOCAL_MACHINE\\Ident").find("\"Name\"=\"OTHER\""), std::string::npos)
          << "nothing restored on the old image";
      EXPECT_EQ(Shell("test -d '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime' && echo there"), "");
    }
    if (c.after != After::kNewKernel) {
      out = Shell(tool_ + " image " + Panel(panel) + " write " + dir_ + "/hd/service15", &status);
      ASSERT_EQ(status, 0) << out;
    }
    // A read of the registry before the boot changes nothing of it.
    Export(panel, "HKEY_LOCAL_MACHINE\\ORVA");

    out = Shell(tool_ + " boot " + Panel(panel), &status);
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(WaitForResume(panel)) << ce::testing::ReadHostFile(config) << ce::testing::ReadHostFile(log)
                                      << ce::testing::ReadHostFile(Panel(panel) + "/run/boot.log");
    EXPECT_NE(Show(panel).find("nk.nb0: 4613027C.15 build 5"), std::string::npos) << Show(panel);
    const std::string orva = Export(panel, "HKEY_LOCAL_MACHINE\\ORVA");
    EXPECT_NE(orva.find("\"Version\"=\"4613027C.15\""), std::string::npos) << orva;
    EXPECT_NE(orva.find("\"build\"=dword:00000005"), std::string::npos) << orva;
    EXPECT_EQ(Shell("test -d '" + Panel(panel) + "/fs/MMCMemory/Tessaryn Runtime' && echo there"), "there\n");
    EXPECT_EQ(Shell("cd " + Panel(panel) + "/fs && for d in Temp MMCMemory/Temp; do [ ! -d $d ] || find $d " +
                    "-mindepth 1 -maxdepth 1 -type d -regex '.*/[0-9]+'; done"),
              "")
        << "work folders";
    EXPECT_EQ(Shell("ls " + Panel(panel) + "/dev | grep -c writing"), "0\n") << "nothing staged beside the images";
    Shell(tool_ + " shutdown " + Panel(panel));
  }
}

// The boot loader travels in 4 blocks, its image of 256 KiB in the first 2; the kernel in 752, its
// image of 32 MiB in the first 256.
TEST_F(ImageRestoreDemo, BootLoaderWriteFailedOrCutEndsWithTheClone) {
  const char* const dark = "the boot-loader image in the NAND is damaged";
  WriteCutOrFailed({
      {"eboot-block-fails", {"DSK2:0x72044", 29, 1, 1}, After::kDark, dark},
      {"eboot-block-cut", {"DSK2:0x72044", kPowerCut, 1, 1}, After::kDark, dark},
      {"eboot-end-fails", {"DSK2:0x72048", 29, 0, 1}, After::kOldKernel, nullptr},
      {"eboot-end-cut", {"DSK2:0x72048", kPowerCut, 0, 1}, After::kOldKernel, nullptr},
  });
}

TEST_F(ImageRestoreDemo, KernelBlockFailedOrCutEndsWithTheClone) {
  const char* const dark = "the kernel image in the NAND is damaged";
  WriteCutOrFailed({
      {"nk-block-fails", {"DSK2:0x72044", 29, 104, 1}, After::kDark, dark},
      {"nk-block-cut", {"DSK2:0x72044", kPowerCut, 132, 1}, After::kDark, dark},
  });
}

TEST_F(ImageRestoreDemo, KernelEndFailedOrCutEndsWithTheClone) {
  WriteCutOrFailed({
      {"nk-end-fails", {"DSK2:0x72048", 29, 1, 1}, After::kNewKernel, nullptr},
      {"nk-end-cut", {"DSK2:0x72048", kPowerCut, 1, 1}, After::kNewKernel, nullptr},
      {"nk-written-cut", {"DSK2:0x72048:done", kPowerCut, 1, 1}, After::kNewKernel, nullptr},
  });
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
  // The image's helper starts the manager, which brings the rest from the first repository: the
  // settings of p15 that the rebuilt registry of the new image lacks.
  const std::string config = Panel("second") + "/fs/MMCMemory/Vestrum/config.xml";
  EXPECT_TRUE(WaitForResume("second")) << ce::testing::ReadHostFile(config);
  Shell(tool_ + " shutdown " + Panel("second"));
}

}  // namespace
