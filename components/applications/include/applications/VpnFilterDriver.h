// The remote-access runtime's VPN filter driver, an NDIS filter attached to chosen Ethernet
// adapters. For an attached adapter P the registry describes the virtual adapter "ETH\" + P lying
// on P: P is bound to the filter alone, the virtual adapter takes over P's protocol bindings and
// TCP/IP settings, and a name mapping shows it under P's name. Every change takes effect at the next
// restart.
#pragma once

#include <string>
#include <vector>

namespace repository {

class VpnFilterDriver {
 public:
  // The candidates: the NDIS adapters that may carry the filter, in NDIS order and in the form NDIS
  // reports them. With bridgeRemoval the bridge is on its way out: its members count, it does not.
  explicit VpnFilterDriver(bool bridgeRemoval);

  const std::vector<std::wstring>& Candidates() const { return candidates_; }

  // The driver keys are in place, every target is attached and no other candidate is. Targets and
  // candidates match by their plain names, whichever form each is written in.
  bool IsInstalled(const std::vector<std::wstring>& targets) const;
  bool IsInstalled() const { return IsInstalled(candidates_); }
  // Brings the panel into that state. Registry failures propagate; what was written stays.
  void Install(const std::vector<std::wstring>& targets);
  void Install() { Install(candidates_); }
  // Detaches every candidate and deletes the driver keys.
  void Uninstall();

  static bool IsCandidate(const std::wstring& name, bool bridgeRemoval);
  static bool AreDriverKeysInstalled();
  static void InstallDriverKeys();
  static void UninstallDriverKeys();
  static bool IsAttached(const std::wstring& plain, const std::wstring& virtualName);
  static void Attach(const std::wstring& virtualName, const std::wstring& plain);
  static void Detach(const std::wstring& virtualName, const std::wstring& plain);

 private:
  bool IsTarget(const std::wstring& candidate, const std::vector<std::wstring>& targets) const;

  std::vector<std::wstring> candidates_;
};

}  // namespace repository
