// panel net DIR: the network adapters as NDIS lists them now (with their bound protocols) and those
// the IP helper reports, with their addresses and gateway.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Commands.h"
#include "OrvaUtils/NetworkAdapters.h"
#include "ce/ce.h"

namespace panel {

int Net(const Args& args) {
  if (args.size() != 1) throw std::runtime_error("usage: panel net DIR");
  UsePanel(args[0]);
  std::vector<std::wstring> names;
  if (OrvaUtils::GetAdapterNames(names) != 0) throw std::runtime_error("NDIS does not answer");
  for (const std::wstring& name : names) {
    std::vector<std::wstring> bindings;
    OrvaUtils::GetAdapterBindings(bindings, name);
    std::string line = "ndis " + Narrow(name);
    for (const std::wstring& binding : bindings) line += " " + Narrow(binding);
    std::printf("%s\n", line.c_str());
  }
  ce::ULONG size = 0;
  if (ce::GetAdaptersInfo(nullptr, &size) != ce::ERROR_BUFFER_OVERFLOW) return 0;  // none bound to TCP/IP
  std::vector<ce::BYTE> buffer(size);
  auto* info = reinterpret_cast<ce::IP_ADAPTER_INFO*>(buffer.data());
  if (ce::GetAdaptersInfo(info, &size) != ce::NO_ERROR) throw std::runtime_error("the IP helper does not answer");
  for (const ce::IP_ADAPTER_INFO* adapter = info; adapter != nullptr; adapter = adapter->Next) {
    std::string line = std::string("ip ") + adapter->AdapterName + (adapter->DhcpEnabled ? " dhcp" : " static");
    for (const ce::IP_ADDR_STRING* a = &adapter->IpAddressList; a != nullptr; a = a->Next)
      line += std::string(" ") + a->IpAddress.String + "/" + a->IpMask.String;
    line += std::string(" gateway ") + adapter->GatewayList.IpAddress.String;
    std::printf("%s\n", line.c_str());
  }
  return 0;
}

}  // namespace panel
