// The TCP/IP configuration of one adapter as HKLM "Comm\<adapter>\Parms\TcpIp" holds it: DHCP, the
// addresses ("IpAddress"/"Subnetmask" the first, "AdditionalIpAddress"/"AdditionalSubnetmask" the
// others), the default gateway and two DNS servers. Read from one adapter and written to another
// when the network carry-over moves a bridge's addresses and when the VPN filter is attached or
// detached.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace repository {

struct TcpIpSettings {
  bool dhcpEnabled = false;
  // (address, mask), in order.
  std::vector<std::pair<std::wstring, std::wstring>> addresses;
  std::wstring defaultGateway;
  std::wstring primaryDns;
  std::wstring secondaryDns;

  // A missing key or "EnableDHCP" raises the registry exception; with DHCP on nothing else is read.
  // Additional address and mask lists of different lengths raise OrvaUtils::Exception "Ip amount is
  // not equals to mask amount".
  void Read(const std::wstring& adapter);
  // Into the adapter's existing key; the lists are always written, empty ones included.
  void Write(const std::wstring& adapter) const;
  // For the log, one line per item.
  std::wstring ToString() const;

  friend bool operator==(const TcpIpSettings&, const TcpIpSettings&) = default;
};

}  // namespace repository
