// Commands of the `panel` tool. Each returns the process exit code; a failure prints one line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ce {
struct PanelConfig;
class Panel;
struct OsImageIdentity;
struct RestoreMark;
}

namespace panel {

using Args = std::vector<std::string>;

int Create(const Args& args);
int Attach(const Args& args);
int Detach(const Args& args);
int Emmc(const Args& args);

int Boot(const Args& args);
int Shutdown(const Args& args);
int Run(const Args& args);
int Ps(const Args& args);
int Net(const Args& args);
int Input(const Args& args);
int Reg(const Args& args);
int UsbLogin(const Args& args);
int Clock(const Args& args);
int Screen(const Args& args);
// panel screen DIR watch | follow
int ScreenWatch(const Args& args);
// The mark of a restore waits for the technician (a reboot, a program to start).
bool RestoreWaits(const ce::RestoreMark& mark);
// The mark's line, with the command of what the technician does next: "... (panel boot DIR)".
std::string SayRestoreMark(const ce::RestoreMark& mark, const std::string& dir);
int Image(const Args& args);
// Makes the panel in dir the current one (PanelError when it holds none).
void UsePanel(const std::string& dir);
std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& text);  // UTF-8

// The OS settings, boot-launch entries and file trees a demo panel holds for the system components.
void FillDemoPanel(const ce::PanelConfig& config);
// The demo's network adapters, bridge, virtual adapter and VPN filter (a second Ethernet adapter
// joins panel.xml).
void FillDemoNetwork(const ce::PanelConfig& config);
// The HMI runtime with its projects, installed in "\MMCMemory\CastrelHMI".
void InstallDemoHmi();
// The HMI programs played by the stub runtime, so that a runtime a restore installs can run.
void MapHmiPrograms(ce::Panel& panel);
// The CODESYS runtime with its launcher, retentive data, launcher key and start-up entry, and the MPI
// server with its system libraries, as their installers leave them.
void InstallDemoCodesysAndMpi();
// The programs of both played by the stub runtime, so that a restore can install them anywhere.
void MapCodesysAndMpiPrograms(ce::Panel& panel);
// A folder prepared for the manager's own component from the built programs:
// "\Temp\VestrumUpdate" with the manager, its helper, the compatibility table, both applets
// and a font folder.
void PrepareManagerSource();
// Demo files: an ARM program image with a version resource, and a panel file written whole.
std::string DemoPeImage(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision);
// The remote-access runtime installed in "\MMCMemory\Tessaryn Runtime" with its adapter and VPN
// driver libraries; with `bridge`, an older runtime whose virtual adapter is bridged with DM9CE1
// instead of reaching it through the VPN filter.
void InstallDemoRemoteAccess(bool bridge);
// Both brands' remote-access runtime played by the stub runtime.
void MapRemoteAccessPrograms(ce::Panel& panel);
// A small PE image for ARM with a version resource of this file version.
std::string PeImage(std::uint16_t major, std::uint16_t minor, std::uint16_t build, std::uint16_t revision);
// A demo file written through the panel; std::runtime_error when it cannot be.
void WriteDemoFile(const std::wstring& path, const std::string& content);
// Vestrum installed in "\MMCMemory\Vestrum" and mapped to the built vestrum beside this tool.
void InstallVestrum(const ce::PanelConfig& config);
// VestrumHelper installed beside it and mapped to the built vestrum-helper, with its modules'
// settings files.
void InstallHelper();

// "CODE.N[:BUILD]" of the command line; a clear error for anything else.
ce::OsImageIdentity ParseImageIdentity(const std::string& text);
// The boot loader and the kernel of that image in the current panel's NAND.
void WriteFactoryImages(const ce::OsImageIdentity& identity);

// Folder of this program: the built programs and libraries that a new panel maps lie beside it.
std::string ToolDir();

}  // namespace panel
