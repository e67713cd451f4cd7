// Which component belongs to which check box of the two component dialogs, the name lists of the
// backup modes, and the display names of the brand-dependent components.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Box ids of the component dialogs.
namespace box {
constexpr int kOsConfigurationGroup = 1004;
constexpr int kHmiGroup = 1016;
constexpr int kAutorun = 1006;
constexpr int kDisplay = 1015;
constexpr int kGeneral = 1025;
constexpr int kLocale = 1035;
constexpr int kNetworkAdapters = 1007;
constexpr int kPrinters = 1032;
constexpr int kSerialPort = 1008;
constexpr int kTime = 1017;
constexpr int kFonts = 1024;
constexpr int kHmi = 1009;
constexpr int kHmiProjects = 1010;
constexpr int kTessaryn = 1005;
constexpr int kOsImage = 1014;
constexpr int kMpiServer = 1019;
constexpr int kCodesys = 1018;
constexpr int kCustomRegistryKeys = 1022;
constexpr int kCustomRegistryFile = 1023;
// The restore page's boxes for components the table has none for, one id each from here.
constexpr int kFirstAdded = 1100;
}  // namespace box

// Filled with the built-in names; a brand may replace them before the dialogs open.
struct BrandDisplayNames {
  std::wstring hmi = L"Castrel HMI";
  std::wstring tessaryn = L"Tessaryn Runtime";
  std::wstring codesys = L"CoDeSys (application and project files)";
};
BrandDisplayNames& GetBrandDisplayNames();
void SetBrandDisplayNames(const BrandDisplayNames& names);

class ComponentsDlgCommon {
 public:
  struct Entry {
    std::wstring name;
    bool* flag;
    int boxId;
    bool grouped;
  };
  static constexpr std::size_t kComponentCount = 16;

  ComponentsDlgCommon();
  virtual ~ComponentsDlgCommon() = default;
  ComponentsDlgCommon(const ComponentsDlgCommon&) = delete;
  ComponentsDlgCommon& operator=(const ComponentsDlgCommon&) = delete;

  // The entry of a component name, or null.
  const Entry* FindFlag(const std::wstring& name) const;
  const Entry* FindBox(int boxId) const;
  const std::vector<Entry>& Table() const { return table_; }

  static const std::vector<std::wstring>& CloneList();
  static const std::vector<std::wstring>& FeaturesList();
  static const std::vector<std::wstring>& OsConfigurationList();
  // The label a box of the table shows (brand names included).
  static std::wstring BoxLabel(int boxId);

  int& OsConfigurationGroupState() { return groupStates_[0]; }
  int& HmiGroupState() { return groupStates_[1]; }

 protected:
  std::array<bool, kComponentCount> flags_{};
  std::array<int, 2> groupStates_{1, 1};

 private:
  std::vector<Entry> table_;
  std::map<std::wstring, std::size_t> byName_;
};
