// The remote-access runtime of a demo panel, as its installation leaves it: the runtime as small PE
// images with version resources (played by the stub runtime through the program map), its own
// parameter file and certificates, the libraries of the virtual Ethernet adapter and of the VPN
// filter driver, and the boot-launch entry that starts it. The `--demo=bridge` panel has an older
// runtime instead (below 5.9.0.0), without the VPN filter: its virtual adapter TXA1 is bridged with
// the Ethernet adapter DM9CE1 in MBRIDGE1, which holds the addresses the panel is reached at.
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/KeyHandle.h"
#include "ce/ce.h"
#include "panel/control.h"

namespace panel {
namespace {

namespace reg = OrvaUtils::Registry;
const ce::HKEY kAccessLm = ce::HKEY_LOCAL_MACHINE;
const ce::HKEY kAccessCu = ce::HKEY_CURRENT_USER;

const wchar_t* const kRuntimeFolder = L"\\MMCMemory\\Tessaryn Runtime";
const wchar_t* const kRuntimeExe = L"\\MMCMemory\\Tessaryn Runtime\\TessarynRuntimeCE.exe";

std::string ParameterFile(bool bridge) {
  std::string params = "    <Param Name=\"ServerAddress\" Value=\"vpn.plant.local\"/>\n"
                       "    <Param Name=\"ServerPort\" Value=\"1194\"/>\n";
  // Runtimes that reach the adapters through the filter name them.
  if (!bridge)
    params += "    <Param Name=\"VPNAdapterList\" Value=\"ETH\\DM9CE1\"/>\n"
              "    <Param Name=\"InternetSharingAdapterList\" Value=\"\"/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Config>\n  <Version>1.0</Version>\n  <Params>\n" + params +
         "  </Params>\n</Config>\n";
}

std::string Certificate(const std::string& subject) {
  return "-----BEGIN CERTIFICATE-----\nMIIB" + subject + "demoCertificateForThePanelOnly\n-----END CERTIFICATE-----\n";
}

void WriteRuntimeFiles(bool bridge) {
  for (const wchar_t* folder : {kRuntimeFolder, L"\\MMCMemory\\Tessaryn Runtime\\certs", L"\\MMCMemory\\sys"})
    ce::CreateDirectoryW(folder, nullptr);
  const std::wstring folder = kRuntimeFolder;
  if (bridge) {
    WriteDemoFile(kRuntimeExe, PeImage(5, 7, 2, 0));
    WriteDemoFile(folder + L"\\TessarynCore.dll", PeImage(5, 7, 2, 0));
    WriteDemoFile(L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll", PeImage(1, 2, 0, 0));
  } else {
    WriteDemoFile(kRuntimeExe, PeImage(6, 2, 1040, 0));
    WriteDemoFile(folder + L"\\TessarynCore.dll", PeImage(6, 2, 1040, 0));
    WriteDemoFile(L"\\MMCMemory\\sys\\TessarynEthernetAdapter.dll", PeImage(1, 4, 0, 0));
    WriteDemoFile(L"\\MMCMemory\\sys\\otfd.dll", PeImage(2, 1, 7, 0));
  }
  WriteDemoFile(folder + L"\\config.xml", ParameterFile(bridge));
  WriteDemoFile(folder + L"\\certs\\ca.crt", Certificate("Plant-CA"));
  WriteDemoFile(folder + L"\\certs\\panel.crt", Certificate("LINE7-HMI"));
}

void DeleteTreeIfPresent(ce::HKEY root, const std::wstring& path) {
  if (reg::KeyExists(root, path)) reg::DeleteKeyTree(root, path);
}

// What the older runtime's installation left: no filter, and DM9CE1 bridged with TXA1. DM9CE1 keeps
// its own settings, unused while it is bridged.
void WriteBridgedNetwork() {
  DeleteTreeIfPresent(kAccessLm, L"Comm\\TESSARYNVPN");
  DeleteTreeIfPresent(kAccessLm, L"Drivers\\BuiltIn\\OTFD");
  DeleteTreeIfPresent(kAccessLm, L"Comm\\ETH");
  {
    reg::KeyHandle mappings(kAccessCu, L"Comm\\AdapterNameMappings", 0);
    if (reg::ValueExists(kAccessCu, L"Comm\\AdapterNameMappings", L"ETH\\DM9CE1")) reg::DeleteValue(mappings, L"ETH\\DM9CE1");
  }
  {
    reg::KeyHandle parms(kAccessLm, L"Comm\\DM9CE1\\Parms");
    reg::DeleteValue(parms, L"UpperBind");
    reg::SetMultiString(parms, L"ProtocolsToBindTo", {L"MBRIDGE"});
  }
  {
    reg::KeyHandle bridge(kAccessLm, L"Comm\\MBridge");
    reg::SetMultiString(bridge, L"Bind", {L"DM9CE1", L"TXA1"});
  }
  reg::KeyHandle tcpip(kAccessLm, L"Comm\\MBRIDGE1\\Parms\\TcpIp");
  reg::SetDword(tcpip, L"EnableDHCP", 0);
  reg::SetMultiString(tcpip, L"IpAddress", {L"192.168.10.50"});
  reg::SetMultiString(tcpip, L"Subnetmask", {L"255.255.255.0"});
  reg::SetMultiString(tcpip, L"AdditionalIpAddress", {L"10.8.0.1"});
  reg::SetMultiString(tcpip, L"AdditionalSubnetmask", {L"255.255.255.0"});
  reg::SetMultiString(tcpip, L"DefaultGateway", {L"192.168.10.1"});
  reg::SetMultiString(tcpip, L"DNS", {L"192.168.10.2", L"192.168.10.3"});
}

}  // namespace

void MapRemoteAccessPrograms(ce::Panel& panel) {
  ce::PanelConfig config = *panel.Config();
  const std::string stub = ToolDir() + "/stub_runtime";
  for (const wchar_t* image : {L"TessarynRuntimeCE.exe", L"VELMARISconnectRuntimeCE.exe"})
    if (!config.FindProgram(image))
      config.programs.push_back({image, stub,
                                 {"--class", "TessarynRuntimeWnd", "--close-message", "TessarynRuntimeIPCMessage",
                                  "--close-wparam", "3"}});
  panel.UpdateConfig(config);
}

void InstallDemoRemoteAccess(bool bridge) {
  WriteRuntimeFiles(bridge);
  if (bridge) WriteBridgedNetwork();
  // Started at boot after explorer (50).
  reg::KeyHandle init(kAccessLm, L"init", 0);
  reg::SetString(init, L"Launch98", kRuntimeExe);
  reg::SetBinary(init, L"Depend98", {0x32, 0x00});
  reg::FlushRootKeys();
}

}  // namespace panel
