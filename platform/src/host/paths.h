// Every file and folder the emulator keeps in a panel root. No other source spells these names.
//
//   panel.xml   the hardware (control/panel/panel.h)
//   fs/         the panel's file system ("\MMCMemory\a" is fs/MMCMemory/a)
//   rom/        factory state
//   dev/        device state, kept across boots
//   run/        the running panel, emptied at every boot
#pragma once

#include <string>

namespace ce::host {

class PanelPaths {
 public:
  explicit PanelPaths(std::string root) : root_(std::move(root)) {}
  const std::string& Root() const { return root_; }

  std::string Config() const { return root_ + "/panel.xml"; }
  std::string Fs() const { return root_ + "/fs"; }
  std::string Rom() const { return root_ + "/rom"; }
  std::string Dev() const { return root_ + "/dev"; }
  std::string Run() const { return root_ + "/run"; }
  // The folders a panel is made of, as panel-relative names ("fs" …).
  static constexpr const char* kFolders[] = {"fs", "rom", "dev", "run"};

  // ---- fs/: the registry store lives inside the panel's file system, "\RegPart\Windows" ----
  static constexpr const wchar_t* kRegistryVolume = L"RegPart";
  static constexpr const wchar_t* kRegistryFolder = L"Windows";
  static constexpr const char* kRegistryFile = "registry.db";
  // Beside the store: its change counter (registry.db-seq), and the database engine's own log and
  // index (registry.db-wal, registry.db-shm).
  static constexpr const char* kRegistryCounterSuffix = "-seq";
  static constexpr const char* kRegistryLogSuffix = "-wal";
  static constexpr const char* kRegistryIndexSuffix = "-shm";

  // ---- rom/ ------------------------------------------------------------------------------------
  std::string FactoryRegistry() const { return Rom() + "/" + kRegistryFile; }

  // ---- dev/ (a table of device state: dev/.lock serialises its writers) ---------------------------
  static constexpr const char* kBacklight = "backlight.bin";   // four 32-bit words
  static constexpr const char* kEeprom = "eeprom.bin";         // the 2 KB serial EEPROM
  static constexpr const char* kEmmcCounter = "emmc.counter";  // 4 bytes, little-endian
  static constexpr const char* kClockOffset = "clock";         // "<signed ms>": panel clock - host clock
  std::string Backlight() const { return Dev() + "/" + kBacklight; }
  std::string Eeprom() const { return Dev() + "/" + kEeprom; }
  std::string EmmcCounter() const { return Dev() + "/" + kEmmcCounter; }
  std::string ClockOffset() const { return Dev() + "/" + kClockOffset; }
  // The manual clock: one 64-bit reading every process of the panel maps (panel/clock.h).
  std::string ManualClock() const { return Dev() + "/clock.manual"; }
  // The change counters of the panel's folders, one 64-bit word per slot that every process of
  // the panel maps (files/path.cpp).
  std::string NameCounters() const { return Dev() + "/names.counters"; }
  // The mount generation of each volume (files/volume_mount.h): fixed slots every process maps.
  std::string VolumeMounts() const { return Dev() + "/mounts"; }
  std::string VolumeMountsLock() const { return Dev() + "/mounts.lock"; }  // adds slots and sizes the table
  std::string BootLoaderImage() const { return Dev() + "/eboot.nb0"; }
  std::string KernelImage() const { return Dev() + "/nk.nb0"; }
  std::string DeviceLogs() const { return Dev() + "/log"; }
  // One request log per device ("BKL1" → dev/log/BKL1.log).
  std::string DeviceLog(const std::string& device) const { return DeviceLogs() + "/" + device + ".log"; }
  std::string RebootLog() const { return Dev() + "/reboot.log"; }
  // One boot at a time: the lock a boot holds from its first step to its last, and "<boots begun>
  // <ok|booting|failed>\n<why it failed>" beside it.
  std::string BootLock() const { return Dev() + "/boot.lock"; }
  std::string BootState() const { return Dev() + "/boot.state"; }
  // "<pid> <start>" of the process that boots the panel, while it boots (run/ is emptied meanwhile).
  std::string Booting() const { return Dev() + "/booting"; }
  // What the last ending of the panel's processes ended and why (kept here: the boot after it
  // empties run/).
  static constexpr const char* kEndingNote = "ended.txt";
  // How a restore stands, marked by the program that restores (ext::MarkRestore): "serial=N",
  // "state=N", "program=..." and "text=..." lines.
  static constexpr const char* kRestoreMark = "restore.mark";
  // Partition tables of the internal stores (<store name>.tbl) and the lock of attach and detach.
  std::string StoreTables() const { return Dev() + "/storage"; }
  std::string AttachLock() const { return StoreTables() + "/.attach.lock"; }

  // ---- run/ ------------------------------------------------------------------------------------
  std::string BootStamp() const { return Run() + "/boot"; }          // "<ms> <host boot id>"
  std::string BootLog() const { return Run() + "/boot.log"; }
  std::string KernelSegment() const { return Run() + "/kernel"; }    // shared-memory kernel
  std::string Counters() const { return Run() + "/counters"; }       // table: handle blocks
  static constexpr const char* kHandleBlocks = "handles";             //   kernel object handles
  static constexpr const char* kWindowBlocks = "windows";             //   window handles
  std::string Processes() const { return Run() + "/procs"; }         // table: <pid>-<start>
  std::string ProgramLogs() const { return Run() + "/log"; }         // <image>.log of detached programs
  std::string Windows() const { return Run() + "/windows"; }         // table: <hwnd in hex>
  std::string Hooks() const { return Run() + "/hooks"; }             // table: <pid>
  std::string Messages() const { return Run() + "/messages"; }       // table: <message id in hex>
  std::string Ipc() const { return Run() + "/ipc"; }                 // <pid>.sock
  std::string Notify() const { return Run() + "/notify"; }           // <pid>.<n>.fifo
  std::string Sections() const { return Run() + "/sections"; }       // named memory sections
  std::string Ndis() const { return Run() + "/ndis"; }               // table:
  static constexpr const char* kAdapterChanges = "adapters";          //   adapters added and removed
  static constexpr const char* kAddedAddress = "address-";            //   address-<context>
  std::string Power() const { return Run() + "/power"; }             // table:
  static constexpr const char* kUserActivity = "activity";            //   the user's activity
  std::string Screen() const { return Run() + "/screen"; }           // table:
  static constexpr const char* kCursor = "cursor";                    //   the cursor's display count
  std::string FlashUnlocked() const { return Run() + "/nandflash.unlocked"; }
  std::string Display() const { return Run() + "/display"; }         // the screen's keeper (host/display.h)

 private:
  std::string root_;
};

}  // namespace ce::host
