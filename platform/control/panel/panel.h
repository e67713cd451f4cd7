// The emulated panel (control face): one panel root directory on the host that every panel process
// opens.
//
//   <root>/panel.xml   hardware description (build kind, model, screen, volumes, program and library
//                      maps, network adapters, injected faults)
//   <root>/fs/         the panel's file system ("\MMCMemory\a" is fs/MMCMemory/a)
//   <root>/rom/        factory state (factory registry store, factory OS image)
//   <root>/dev/        device state (NAND images, EEPROM, back-light, device logs)
//   <root>/run/        state of the running panel, emptied at boot
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ce {

class PanelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct VolumeConfig {
  std::wstring name;             // "MMCMemory", "Hard Disk" (the top-level folder, without "\")
  std::uint64_t capacity = 0;    // bytes
  bool external = false;         // attached and detached at run time (SD card, USB disk …)
  bool attached = true;          // external volumes only
  std::string hostDir;           // external volumes: the host folder that plays the medium
  std::wstring store;            // the storage-manager store holding it ("MMC Card"), may be empty
};

struct ProgramConfig {
  std::wstring image;            // panel image file name, "Vestrum.exe"
  std::string host;              // host program that plays it
  std::vector<std::string> args; // extra host arguments (the stub runtime's behaviour)
};

struct LibraryConfig {
  std::wstring name;             // "Tagvault.dll"
  std::string host;              // host shared library; empty for a module built into the layer
  bool missing = false;          // loading fails with 126
  std::vector<std::string> missingExports;  // GetProcAddressW fails with 127
};

struct AdapterConfig {
  std::wstring name;             // NDIS adapter name, "DM9CE1"
  std::vector<std::uint8_t> mac; // permanent MAC, 6 bytes
  std::wstring description;
  std::vector<std::wstring> bindings;
};

struct FaultConfig {
  std::string target;            // what fails: a device name, "file:<ce path>" (its writes),
                                 // "move:<ce path>" (a move onto it), a function name …
  std::uint32_t error = 0;       // the error code it fails with
  int after = 0;                 // requests that succeed first
  int count = -1;                // how many times it fails; -1 for always
};

struct PanelConfig {
  std::wstring buildKind = L"WinCE-ARM";   // "WinCE-ARM" or "WinCE-X86"
  std::uint16_t modelCode = 0x0B15;
  int screenWidth = 800;
  int screenHeight = 480;
  std::uint32_t nandBlockSize = 2048;
  std::uint32_t idleTimeoutMs = 60000;
  int timeZoneBiasMinutes = 0;             // UTC = local + bias, as the panel counts it
  std::wstring timeZoneName = L"GMT Standard Time";
  std::uint64_t rootCapacity = 64ull << 20; // the object store ("\" itself)
  std::vector<VolumeConfig> volumes;
  std::vector<ProgramConfig> programs;
  std::vector<LibraryConfig> libraries;
  std::vector<AdapterConfig> adapters;
  std::vector<FaultConfig> faults;

  // The configuration of a factory-fresh panel: "\MMCMemory", "\NANDFlash", "\Windows", "\Temp",
  // "\RegPart" and the built-in libraries.
  static PanelConfig Default();
  // Parses panel.xml; a damaged file raises PanelError naming what is wrong.
  static PanelConfig Parse(const std::string& xmlText);
  std::string ToXml() const;

  const VolumeConfig* FindVolume(const std::wstring& name) const;   // case-insensitive
  VolumeConfig* FindVolume(const std::wstring& name);
  const ProgramConfig* FindProgram(const std::wstring& image) const;
  const LibraryConfig* FindLibrary(const std::wstring& name) const;
};

class Panel {
 public:
  // Makes a factory-fresh panel in an empty (or missing) host folder; refuses a folder that holds
  // anything, so nothing is overwritten.
  static std::shared_ptr<Panel> Create(const std::string& dir, const PanelConfig& config = PanelConfig::Default());
  // Opens an existing panel; raises PanelError when dir holds no valid panel.
  static std::shared_ptr<Panel> Open(const std::string& dir);

  // The panel this process works on: opened from PANEL_ROOT on first use unless a test or the
  // panel tool set one. Raises PanelError when there is none.
  static Panel& Current();
  static std::shared_ptr<Panel> CurrentShared();
  static void SetCurrent(std::shared_ptr<Panel> panel);
  static bool HasCurrent();

  const std::string& Root() const { return root_; }
  std::string FsDir() const;
  std::string RomDir() const;
  std::string DevDir() const;
  std::string RunDir() const;
  std::string ConfigPath() const;

  // A snapshot of panel.xml as this process last read it.
  std::shared_ptr<const PanelConfig> Config() const;
  // Rewrites panel.xml atomically (attach/detach, fault injection from tools and tests).
  void UpdateConfig(const PanelConfig& config);
  // Rereads panel.xml (another process may have changed it).
  void ReloadConfig();

  // What ce::ext::PanelInstance answers while this panel is current: one number per panel root in
  // this process.
  std::uint32_t Instance() const { return instance_; }

 private:
  Panel(std::string root, PanelConfig config);
  std::string root_;
  std::uint32_t instance_;
  std::atomic<std::shared_ptr<const PanelConfig>> config_;
};

// Faults injected by a test into this process, on top of those panel.xml lists.
void InjectFault(const FaultConfig& fault);
void ClearInjectedFaults();

}  // namespace ce
