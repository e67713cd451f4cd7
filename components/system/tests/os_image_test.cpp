// The operating-system image component: the running image backed up from the NAND and written over
// another one through a real repository file; the backup parameters, the stored image list, the
// choice of the image and the compatibility answers as tables; and the restore's refusals, each
// before the flash opens, and a write that fails half way.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "OrvaUtils/FlashLock.h"
#include "panel/os_image.h"
#include "repository/ComponentArea.h"
#include "repository/ComponentFiles.h"
#include "repository/ComponentXml.h"
#include "system/NandDisk.h"
#include "system/OsImageCompatibilityTable.h"
#include "system/SystemComponents.h"
#include "system/WinCeOsImage.h"
#include "system_fixture.h"
#include "zip/ZipException.h"

using namespace repository;
using namespace systest;

namespace {

using Bytes = std::vector<std::uint8_t>;
// The hardware family used throughout. The fixture sets it as the platform type, MemoryXml reports
// it, and Entry uses it as the default FamilyId, so a stored entry matches the panel unless a case
// names another family such as 1024.
constexpr std::uint16_t kFamily = 0x0B15;  // 2837

// The identity is text of the form version:build, e.g. "4613027C.15:5". The image is built to
// length bytes and copied into a byte vector, because repository entries and the NAND comparisons
// work on Bytes.
Bytes Image(ce::OsImageKind kind, const char* identity, std::uint32_t length) {
  const std::string bytes = ce::MakeOsImage(kind, *ce::ParseOsImageIdentity(identity), length);
  return Bytes(bytes.begin(), bytes.end());
}
// These lengths are the ones Run writes into the NAND (0x8000 and 0x100000). So FilesOf with the
// running identity gives files byte for byte equal to the running image's.
Bytes Eboot(const char* identity) { return Image(ce::OsImageKind::kBootLoader, identity, 0x8000); }
Bytes Nk(const char* identity) { return Image(ce::OsImageKind::kKernel, identity, 0x100000); }

// The component's element of index.xml, in memory.
class MemoryXml : public ComponentXml {
 public:
  // Starts from an empty Component root, so Images() and the version setters have an element
  // before any Load.
  MemoryXml() { Load("<Component/>"); }
  // Each Load reparses document_ and points element_ at the new root. Described calls it once per
  // case, so one MemoryXml can serve a whole table of cases.
  void Load(const std::string& xml) {
    document_.Parse(xml.c_str());
    element_ = document_.RootElement();
  }
  tinyxml2::XMLElement* GetElement() override { return element_; }
  void SetComponentVersion(std::uint32_t v) override { element_->SetAttribute("ComponentVersion", v); }
  std::uint32_t GetComponentVersion() override { return element_->UnsignedAttribute("ComponentVersion"); }
  void SetMinimumComponentVersion(std::uint32_t v) override { element_->SetAttribute("MinimumComponentVersion", v); }
  std::uint32_t GetMinimumComponentVersion() override { return element_->UnsignedAttribute("MinimumComponentVersion"); }
  // Fixed answers for the component: never the same machine, platform 2, family kFamily, and no
  // distribution element is created.
  bool IsSameMachine() override { return false; }
  void SetPlatform(int) override {}
  int GetPlatform() override { return 2; }
  std::uint16_t GetHardwareFamily() override { return kFamily; }
  tinyxml2::XMLElement* CreateDistribution(int, std::uint32_t, const std::wstring&) override { return nullptr; }
  // The "OSImages" element as compact text.
  std::string Images() {
    const tinyxml2::XMLElement* list = element_->FirstChildElement("OSImages");
    if (list == nullptr) return "";
    tinyxml2::XMLPrinter printer(nullptr, true);
    list->Accept(&printer);
    return printer.CStr();
  }

 private:
  tinyxml2::XMLDocument document_;
  tinyxml2::XMLElement* element_ = nullptr;
};

// The component's entries of a repository, in memory; sizes may be stated apart from the bytes.
class MemoryFiles : public ComponentFiles {
 public:
  MemoryFiles() = default;
  // Copies the entries and the failure settings but leaves reads empty and unlocked false. A copy
  // taken from a Case therefore records only its own reads. Only the object that itself unlocked
  // the flash locks it again in its destructor.
  MemoryFiles(const MemoryFiles& other)
      : entries(other.entries),
        stated(other.stated),
        failingEntry(other.failingEntry),
        readsBeforeFailure(other.readsBeforeFailure) {}
  // Like the files resource: the hold on the flash ends with the restore.
  ~MemoryFiles() override {
    // Relocks only when UnlockFlash ran on this very object, mirroring a files resource whose hold
    // ends with the restore.
    if (unlocked) OrvaUtils::FlashLock::LockDevice();
  }
  // The path-based operations all throw, so a test fails if the image component uses any of them.
  void AddFileSystemPath(const std::wstring&, const std::wstring&) override { Unexpected(); }
  void CollectFileSystemPath(const std::wstring&) override { Unexpected(); }
  void RestoreFileSystemPath(const std::wstring&) override { Unexpected(); }
  void RestoreOptionalFileSystemPath(const std::wstring&) override { Unexpected(); }
  void Exclude(const std::wstring&) override { Unexpected(); }
  // Records every read and throws FileNotFoundException for an absent entry. The "a missing
  // kernel" case expects that to surface as "Zip exception".
  void ReadComponentBuffer(std::vector<std::uint8_t>& out, const std::wstring& subPath) override {
    reads.push_back(subPath);
    auto it = entries.find(subPath);
    if (it == entries.end()) throw zip::FileNotFoundException();
    out = it->second;
  }
  void ExtractComponentPath(const std::wstring&, const std::wstring&) override { Unexpected(); }
  bool TryExtractComponentPath(const std::wstring&, const std::wstring&) override { Unexpected(); }
  // Backup writes image files through these three methods; each replaces an entry of the same
  // name.
  void AddComponentBuffer(const std::wstring& subPath, const std::vector<std::uint8_t>& bytes) override {
    entries[subPath] = bytes;
  }
  // Reads source from the panel's file system through Get; an unreadable source throws and adds
  // nothing.
  void AddComponentPath(const std::wstring& subPath, const std::wstring& source) override {
    const std::optional<std::string> content = Get(source);
    if (!content) throw OrvaUtils::Exception(L"cannot read " + source);
    entries[subPath] = Bytes(content->begin(), content->end());
  }
  // The size hint is ignored. produce may call the sink any number of times, and the pieces are
  // appended in order before the entry is stored.
  void AddComponentStream(const std::wstring& subPath, std::uint64_t,
                          const std::function<void(const Sink&)>& produce) override {
    Bytes bytes;
    produce([&](const std::uint8_t* data, std::size_t size) { bytes.insert(bytes.end(), data, data + size); });
    entries[subPath] = std::move(bytes);
  }
  // In pieces as an archive hands them over; the first one short, so that the image's header
  // arrives in two.
  void ReadComponentStream(const std::wstring& subPath, const Sink& sink) override {
    reads.push_back(subPath);
    auto it = entries.find(subPath);
    if (it == entries.end()) throw zip::FileNotFoundException();
    // Each stream read of failingEntry counts readsBeforeFailure down, and the read fails once the
    // count drops below zero. With 1, the first read leaves 0 and runs whole; the second leaves -1
    // and fails. Later reads keep failing.
    const bool failing = subPath == failingEntry && --readsBeforeFailure < 0;
    const Bytes& bytes = it->second;
    for (std::size_t at = 0; at < bytes.size();) {
      // The archive's file cut short under the read: half the entry, then its error.
      if (failing && at >= bytes.size() / 2) throw zip::Exception(L"Error with zipfile in unzReadCurrentFile");
      // A first piece of 17 bytes, then 64 KiB pieces, then a short remainder. An empty entry
      // never calls the sink at all.
      const std::size_t size = std::min<std::size_t>(at == 0 ? 17 : 0x10000, bytes.size() - at);
      sink(bytes.data() + at, size);
      at += size;
    }
  }
  // Records the unlock, so tests can tell whether the restore got as far as opening the flash, and
  // so the destructor knows to relock.
  void UnlockFlash() override {
    OrvaUtils::FlashLock::UnlockDevice();
    unlocked = true;
  }
  void GetSubPaths(std::vector<std::wstring>&, const std::wstring&) override { Unexpected(); }
  // A stated size wins over the real bytes. This lets a case claim 0x100000000 bytes without
  // holding them. An absent entry has size 0.
  std::uint64_t GetComponentSize(const std::wstring& subPath) override {
    if (auto it = stated.find(subPath); it != stated.end()) return it->second;
    auto it = entries.find(subPath);
    return it == entries.end() ? 0 : it->second.size();
  }
  // In std::map order, so "1\eboot.nb0" comes before "1\nk.nb0", as the expected lists are
  // written.
  std::vector<std::wstring> Names() const {
    std::vector<std::wstring> names;
    for (const auto& [name, bytes] : entries) names.push_back(name);
    return names;
  }

  std::map<std::wstring, Bytes> entries;
  std::map<std::wstring, std::uint64_t> stated;
  // Every sub-path read, by buffer or by stream, in call order. A restore's check and its write
  // each appear.
  std::vector<std::wstring> reads;
  // The stream of this entry that comes after that many whole ones fails half way.
  std::wstring failingEntry;
  // Counted down on each stream read of failingEntry, as described at ReadComponentStream.
  int readsBeforeFailure = 0;
  bool unlocked = false;

 private:
  [[noreturn]] static void Unexpected() { throw OrvaUtils::Exception(L"not expected of the image component"); }
};

// A repository of version 2 holding the files of one image in folder 1.
MemoryFiles FilesOf(const char* identity) {
  MemoryFiles files;
  files.entries[L"1\\eboot.nb0"] = Eboot(identity);
  files.entries[L"1\\nk.nb0"] = Nk(identity);
  return files;
}

// No registry content: any use is a fault.
class NoRegistry : public ComponentRegistry {
 public:
  // Every registry operation throws, so any registry use by the image component fails the test.
  void AddValue(const std::wstring&, const std::wstring&) override { Unexpected(); }
  void AddKey(const std::wstring&) override { Unexpected(); }
  bool AddValueIfExists(const std::wstring&, const std::wstring&) override { Unexpected(); }
  bool AddKeyIfExists(const std::wstring&) override { Unexpected(); }
  void SetValue(const std::wstring&, std::unique_ptr<OrvaUtils::Registry::Value>) override { Unexpected(); }
  void AddRegFile(const std::wstring&) override { Unexpected(); }
  void RestoreAll() override { Unexpected(); }
  void RestoreKey() override { Unexpected(); }
  void RestoreValue() override { Unexpected(); }
  void RestoreAllButBlackList() override { Unexpected(); }
  void AddToBlackList(const std::wstring&, const std::wstring&) override { Unexpected(); }

 private:
  [[noreturn]] static void Unexpected() { throw OrvaUtils::Exception(L"the image component has no registry content"); }
};

// The OSImages element of a stored component of version 2.
std::string Stored(const std::string& images, int version = 2) {
  return "<Component ComponentVersion=\"" + std::to_string(version) + "\" MinimumComponentVersion=\"" +
         std::to_string(version) + "\"><OSImages>" + images + "</OSImages></Component>";
}
// A build of 0 or less leaves out Build. Entry("4613027C.13", 0) gives FamilyId="2837"
// Version="4613027C.13" HasInternalImage="true" ImageId="1" and no Build, and its distribution
// name then has no "build" part.
std::string Entry(const char* version, int build, int family = kFamily, bool internal = true, int id = 1) {
  return "<OSImage FamilyId=\"" + std::to_string(family) + "\" Version=\"" + version + "\"" +
         (build > 0 ? " Build=\"" + std::to_string(build) + "\"" : "") + " HasInternalImage=\"" +
         (internal ? "true" : "false") + "\" ImageId=\"" + std::to_string(id) + "\"/>";
}

class OsImageTest : public ::testing::Test {
 protected:
  // Each test gets a fresh panel with the large NAND blocks. It sets the platform type to kFamily
  // and reloads the table from a path that holds no file. It then makes the running image
  // 4613027C.14 build 42, which most expectations compare against, and creates the Vestrum folder
  // where a table file is later put.
  OsImageTest() : panel_(Config()) {
    PlatformInfo::Instance().SetPlatformType(kFamily);
    OsImageCompatibilityTable::Instance().LoadFromXml(L"\\no table");
    Run("4613027C.14:42");
    MakeDir(L"\\MMCMemory\\Vestrum");
  }
  // Reloads the table from the same empty path, so a table file loaded by one test does not carry
  // into the next.
  ~OsImageTest() override { OsImageCompatibilityTable::Instance().LoadFromXml(L"\\no table"); }
  // Large blocks: a backup reads the whole 94 MiB region of the kernel in few requests.
  static ce::PanelConfig Config() {
    ce::PanelConfig config = ce::PanelConfig::Default();
    config.nandBlockSize = 0x80000;
    return config;
  }
  // The panel runs this image: in its NAND and in HKLM "ORVA".
  void Run(const char* identity) {
    const ce::OsImageIdentity id = *ce::ParseOsImageIdentity(identity);
    ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_EBOOT,
                       ce::MakeOsImage(ce::OsImageKind::kBootLoader, id, 0x8000));
    ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_NK, ce::MakeOsImage(ce::OsImageKind::kKernel, id, 0x100000));
    // The registry gets the same version and build as the NAND. The compatibility test later
    // changes only the registry's Version and the answers follow it.
    SetSz(kLm, L"ORVA", L"Version", ce::OsImageVersionText(id));
    SetDw(kLm, L"ORVA", L"build", id.build);
  }
  // Either the kernel's identity, e.g. "4613027C.14 build 42", or "damaged: " with the problem.
  // Tests match the latter by prefix with rfind(..., 0).
  std::string Running() {
    const ce::OsImageState state = ce::CheckNandImage(panel_.panel(), ce::NAND_IMAGE_NK);
    return state.whole ? ce::FormatOsImageIdentity(state.identity) : "damaged: " + state.problem;
  }
  std::string Log(const char* device) {
    return ce::testing::ReadHostFile(panel_.root() + "/dev/log/" + device + ".log");
  }
  // Both helpers search the DSK2 device log for a request code. The log grows over the whole test,
  // so one write in any case of a loop makes Wrote() true for every later case.
  bool Wrote() { return Log("DSK2").find("0x00072044") != std::string::npos; }
  bool Read() { return Log("DSK2").find("0x00072050") != std::string::npos; }
  // Writing a probe file under \NANDFlash fails while the flash is locked. A failed write counts
  // as locked; a successful one leaves the probe file behind.
  bool FlashLocked() { return !Put(L"\\NANDFlash\\probe.txt", "x"); }
  // A completed restore removes \RegPart\Windows (and lists \RegPart for cleanup), so its presence
  // means the registry was kept.
  bool RegistryKept() { return IsDir(L"\\RegPart\\Windows"); }

  // A component described from the stored element, with restore parameters.
  std::unique_ptr<WinCeOsImage> Described(MemoryXml& xml, const std::string& stored,
                                          const std::vector<std::pair<std::wstring, std::wstring>>& parameters = {}) {
    // The component version is set from the stored element before Describe, and Describe depends
    // on it. Version 1 yields image ids of -1, and version 3 throws RuntimeOutdatedException.
    // Restore parameters are applied after Describe.
    xml.Load(stored);
    auto component = std::make_unique<WinCeOsImage>(repo_);
    component->SetComponentVersion(xml.GetComponentVersion());
    component->Describe(xml);
    for (const auto& [name, value] : parameters) component->SetParameter(name, value);
    return component;
  }
  ce::testing::TempPanel panel_;
  RecordingRepository repo_;
  NoRegistry registry_;
};

TEST_F(OsImageTest, RunningImageBackedUpAndWrittenOverAnotherThroughARepositoryFile) {
  // The running image becomes 4613027C.15 build 5 for the backup. Run later switches back to
  // 14:42, so the restore has a different image to write over.
  Run("4613027C.15:5");
  const std::wstring vrp = L"\\MMCMemory\\image.vrp";
  {
    // The block ends the component and the backup run before the archive is opened for reading.
    WinCeOsImage image(repo_);
    BackupRun backup(vrp, true);
    backup.Run(image);
    backup.Close();
  }
  const std::string index = IndexXml(vrp);
  EXPECT_NE(index.find("ComponentVersion=\"2\" MinimumComponentVersion=\"2\""), std::string::npos) << index;
  EXPECT_NE(index.find("<OSImage FamilyId=\"2837\" Version=\"4613027C.15\" Build=\"5\" HasInternalImage=\"true\" "
                       "ImageId=\"1\"/>"),
            std::string::npos)
      << index;
  zip::ZipReader reader(vrp);
  Bytes eboot, nk;
  reader.ReadFileToBuffer(eboot, L"WinCEOSImage\\1\\eboot.nb0");
  reader.ReadFileToBuffer(nk, L"WinCEOSImage\\1\\nk.nb0");
  // The archive holds the whole NAND regions, not just the images. The comparisons below therefore
  // take only the first 0x8000 and 0x100000 bytes, and the region's last byte is erased flash.
  ASSERT_EQ(eboot.size(), NandDisk::kEbootSize);
  ASSERT_EQ(nk.size(), NandDisk::kNkSize);
  EXPECT_EQ(Bytes(eboot.begin(), eboot.begin() + 0x8000), Eboot("4613027C.15:5")) << "without the driver's record";
  EXPECT_EQ(Bytes(nk.begin(), nk.begin() + 0x100000), Nk("4613027C.15:5"));
  EXPECT_EQ(nk.back(), 0xFF) << "erased flash behind the image";

  Run("4613027C.14:42");
  {
    WinCeOsImage image(repo_);
    RestoreRun restore(vrp);
    restore.Load(image);
    EXPECT_EQ(image.GetDisplayName(), L"Operating System Image");
    EXPECT_EQ(image.GetDistributions(), (std::vector<DistributionInfo>{{L"4613027C.15 build 5", 0, 2, kFamily}}));
    // 0 is the answer for a compatible image other than the running one, as in the compatibility
    // table's "a newer image" case.
    EXPECT_EQ(image.CheckCompatibility(), 0);
    restore.Restore(image);
    // The flash stays unlocked after Restore and is locked again only once the run closes, which
    // the check after the block confirms.
    EXPECT_FALSE(FlashLocked()) << "the flash stays open for the rest of the restore";
    restore.Close();
  }
  EXPECT_EQ(Running(), "4613027C.15 build 5");
  // The kernel region on the host now equals, byte for byte, the region that the backup archived.
  EXPECT_EQ(ce::testing::ReadHostFile(panel_.root() + "/dev/nk.nb0"), std::string(nk.begin(), nk.end()));
  EXPECT_TRUE(FlashLocked());
  // A completed restore drops the registry partition's Windows folder, asks the repository to
  // clean \RegPart and requests a reboot.
  EXPECT_FALSE(RegistryKept());
  EXPECT_EQ(repo_.cleanup, std::set<std::wstring>{L"\\RegPart"});
  EXPECT_TRUE(repo_.reboot);
}

TEST_F(OsImageTest, BackupParametersMakeTheImageList) {
  // \img13 gets both nk.bin and nk.nb0 below. The last case shows that only nk.bin is taken from
  // such a folder.
  ASSERT_TRUE(MakeDir(L"\\img16") && MakeDir(L"\\img13") && MakeDir(L"\\img14"));
  for (const char* image : {"16", "14"}) {
    const std::string identity = std::string("4613027C.") + image + ":3";
    // The folder comes from the first two characters of the name, e.g. "16" gives \img16.
    const std::wstring folder = L"\\img" + std::wstring(image, image + 2);
    const Bytes eboot = Eboot(identity.c_str()), nk = Nk(identity.c_str());
    ASSERT_TRUE(Put(folder + L"\\eboot.nb0", std::string(eboot.begin(), eboot.end())));
    ASSERT_TRUE(Put(folder + L"\\nk.nb0", std::string(nk.begin(), nk.end())));
  }
  ASSERT_TRUE(Put(L"\\img13\\nk.bin", "a kernel in .bin form"));
  ASSERT_TRUE(Put(L"\\img13\\nk.nb0", "never taken beside nk.bin"));

  using Parameters = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* name;
    Parameters parameters;
    std::string images;
    std::vector<std::wstring> entries;
  };
  // The Image value reads families;version|build;folder. "1024|1025;4613027C.14|77;\img14" gives
  // two OSImage elements, for families 1024 and 1025, both build 77 with ImageId 1 and files under
  // 1\. An empty folder gives HasInternalImage="false". The first image without a build takes the
  // running build 42, while an explicit build of 0 gives no Build. Ids follow the images' places,
  // so files of the second image lie under 2\.
  const std::vector<Case> cases = {
      {"one image for two families",
       {{L"Image", L"1024|1025;4613027C.14|77;\\img14"}},
       "<OSImages><OSImage FamilyId=\"1024\" Version=\"4613027C.14\" Build=\"77\" HasInternalImage=\"true\" "
       "ImageId=\"1\"/><OSImage FamilyId=\"1025\" Version=\"4613027C.14\" Build=\"77\" HasInternalImage=\"true\" "
       "ImageId=\"1\"/></OSImages>",
       {L"1\\eboot.nb0", L"1\\nk.nb0"}},
      {"a folder and an image without files; the first takes the running image's family and build",
       {{L"ImagePath", L"\\img16"}, {L"OsVersion", L"4613027C.16"}, {L"Image", L"1024;4613027C.13;"}},
       "<OSImages><OSImage FamilyId=\"2837\" Version=\"4613027C.16\" Build=\"42\" HasInternalImage=\"true\" "
       "ImageId=\"1\"/><OSImage FamilyId=\"1024\" Version=\"4613027C.13\" HasInternalImage=\"false\" "
       "ImageId=\"2\"/></OSImages>",
       {L"1\\eboot.nb0", L"1\\nk.nb0"}},
      {"an image without files in the second place keeps its number",
       {{L"Image", L"1024;4613027C.13;"}, {L"Image", L"1025;4613027C.14|0;\\img14"}},
       "<OSImages><OSImage FamilyId=\"1024\" Version=\"4613027C.13\" Build=\"42\" HasInternalImage=\"false\" "
       "ImageId=\"1\"/><OSImage FamilyId=\"1025\" Version=\"4613027C.14\" HasInternalImage=\"true\" "
       "ImageId=\"2\"/></OSImages>",
       {L"2\\eboot.nb0", L"2\\nk.nb0"}},
      // Recorded as an image with files, as other versions of the manager read it; the restore
      // refuses nk.bin alone.
      {"a folder with nk.bin",
       {{L"FamilyId", L"1024"}, {L"ImagePath", L"\\img13"}, {L"OsVersion", L"4613027C.13"}, {L"OsBuild", L"0"}},
       "<OSImages><OSImage FamilyId=\"1024\" Version=\"4613027C.13\" HasInternalImage=\"true\" "
       "ImageId=\"1\"/></OSImages>",
       {L"1\\nk.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WinCeOsImage image(repo_);
    for (const auto& [name, value] : c.parameters) image.SetParameter(name, value);
    MemoryXml xml;
    MemoryFiles files;
    image.Backup(registry_, files, xml);
    EXPECT_EQ(xml.Images(), c.images);
    EXPECT_EQ(files.Names(), c.entries);
    // Every image here comes from parameters, so the NAND is never read. Read() would hold true
    // for the rest of the test otherwise.
    EXPECT_FALSE(Read()) << "images given as parameters: the flash is not read";
  }
}

TEST_F(OsImageTest, MalformedBackupParametersAreRefused) {
  // Each value breaks the form differently: no folder field, an extra field, only a family, family
  // 0, a negative build. Each throws code 6 and leaves no OSImages element behind.
  for (const wchar_t* value : {L"1024;4613027C.14", L"1024;4613027C.14;\\img;x", L"1024", L"0;4613027C.14;",
                               L"1024|-2;4613027C.14;"}) {
    // Narrowed by code unit for the trace, which holds since every value is ASCII.
    SCOPED_TRACE(testing::Message() << std::string(value, value + std::wcslen(value)));
    WinCeOsImage image(repo_);
    image.SetParameter(L"Image", value);
    MemoryXml xml;
    MemoryFiles files;
    try {
      image.Backup(registry_, files, xml);
      ADD_FAILURE() << "no exception";
    } catch (const WinCeOsImageException& e) {
      EXPECT_EQ(e.GetCode(), 6);
    }
    EXPECT_EQ(xml.Images(), "");
  }
}

TEST_F(OsImageTest, TheStoredImageListAndItsFaults) {
  MemoryXml xml;
  // The second entry has build 0, so it has no Build, and its distribution name is just the
  // version.
  auto image = Described(xml, Stored(Entry("4613027C.15", 5, 1024, true, 1) + Entry("4613027C.13", 0, 1025, false, 2)));
  ASSERT_EQ(image->GetStoredImages().size(), 2u);
  EXPECT_EQ(image->GetStoredImages()[1].imageId, 2);
  EXPECT_FALSE(image->GetStoredImages()[1].hasInternalImage);
  EXPECT_EQ(image->GetDistributions(),
            (std::vector<DistributionInfo>{{L"4613027C.15 build 5", 0, 2, 1024}, {L"4613027C.13", 0, 2, 1025}}));
  // The stored ImageId of 3 is ignored under version 1, where every id reads as -1.
  EXPECT_EQ(Described(xml, Stored(Entry("4613027C.15", 5, 1024, true, 3), 1))->GetStoredImages()[0].imageId, -1)
      << "version 1 has no image ids";

  struct Case {
    const char* what;
    std::string stored;
    int code;
  };
  // Each missing or zero attribute, or the missing list itself, makes Describe throw code 10.
  for (const Case& c : std::vector<Case>{
           {"no image list", "<Component ComponentVersion=\"2\"/>", 10},
           {"no version", Stored("<OSImage FamilyId=\"1024\"/>"), 10},
           {"no family", Stored("<OSImage Version=\"4613027C.15\"/>"), 10},
           {"family 0", Stored(Entry("4613027C.15", 0, 0)), 10},
       }) {
    SCOPED_TRACE(c.what);
    try {
      Described(xml, c.stored);
      ADD_FAILURE() << "no exception";
    } catch (const WinCeOsImageException& e) {
      EXPECT_EQ(e.GetCode(), c.code);
    }
  }
  EXPECT_THROW(Described(xml, Stored(Entry("4613027C.15", 0), 3)), RuntimeOutdatedException);
}

// The running image is 4613027C.14 build 42 of family 2837.
TEST_F(OsImageTest, CompatibilityAnswersAndTheImageChosen) {
  using Parameters = std::vector<std::pair<std::wstring, std::wstring>>;
  struct Case {
    const char* what;
    std::string images;
    Parameters parameters;
    int answer;
    int chosen;  // index of the stored image, -1 for none
  };
  // In these cases 0 means allowed, 1 refused, 2 the running image, 5 no match for what was asked,
  // and 8 unknown to the table. The search stops at the first image the table refuses or does not
  // know. Force takes the first image, or the requested one, whatever the table says. OsVersion
  // picks by version, OsBuild must then match, and an empty OsVersion requests nothing.
  const std::vector<Case> cases = {
      {"a newer image", Entry("4613027C.15", 5), {}, 0, 0},
      {"the running image", Entry("4613027C.14", 42), {}, 2, 0},
      {"another build of it", Entry("4613027C.14", 43), {}, 0, 0},
      {"refused by the table", Entry("4613027C.13", 0), {}, 1, -1},
      {"for another family", Entry("4613027C.15", 5, 1024), {}, 1, -1},
      {"the first refusal is the answer", Entry("4613027C.13", 0) + Entry("4613027C.15", 5, 1024), {}, 1, -1},
      {"the first allowed is chosen", Entry("4613027C.13", 0) + Entry("4613027C.16", 0) + Entry("4613027C.15", 0), {},
       0, 1},
      {"no image", "", {}, 5, -1},
      {"unknown to the table", Entry("4613027C.18", 0), {}, 8, -1},
      {"an unknown first image stops the search", Entry("4613027C.18", 0) + Entry("4613027C.15", 5), {}, 8, -1},
      {"a version without a point", Entry("4613027C", 0), {}, 8, -1},
      {"forced: the first image, known or not", Entry("4613027C.18", 0) + Entry("4613027C.15", 5),
       {{L"Force", L"1"}}, 0, 0},
      {"forced: another family", Entry("4613027C.13", 0, 1024), {{L"Force", L"1"}}, 0, 0},
      {"forced onto the running image", Entry("4613027C.14", 42), {{L"Force", L"1"}}, 2, 0},
      {"requested", Entry("4613027C.15", 5) + Entry("4613027C.16", 0), {{L"OsVersion", L"4613027C.16"}}, 0, 1},
      {"requested without a build: any build", Entry("4613027C.15", 5), {{L"OsVersion", L"4613027C.15"}}, 0, 0},
      {"requested with a build", Entry("4613027C.15", 5),
       {{L"OsVersion", L"4613027C.15"}, {L"OsBuild", L"6"}}, 5, -1},
      {"requested and forced", Entry("4613027C.13", 0, 1024) + Entry("4613027C.18", 0),
       {{L"OsVersion", L"4613027C.18"}, {L"Force", L"1"}}, 0, 1},
      {"an empty request is none", Entry("4613027C.15", 5), {{L"OsVersion", L""}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryXml xml;
    auto image = Described(xml, Stored(c.images), c.parameters);
    EXPECT_EQ(image->CheckCompatibility(), c.answer);
    const OsImageEntry* chosen = nullptr;
    try {
      // Throws when no image is chosen; chosen then stays null and counts as -1.
      image->FindImageToRestore(chosen);
    } catch (const WinCeOsImageException&) {
    }
    // The chosen entry's index is its distance from the start of the stored vector.
    EXPECT_EQ(chosen ? chosen - image->GetStoredImages().data() : -1, c.chosen);
  }

  // Only the registry's Version changes; the NAND still holds 4613027C.14 build 42. The answer
  // becomes 8, so the running version is taken from the registry.
  SetSz(kLm, L"ORVA", L"Version", L"4613099X.1");
  MemoryXml xml;
  EXPECT_EQ(Described(xml, Stored(Entry("4613027C.15", 5)))->CheckCompatibility(), 8) << "running image unknown";

  // Refused by the large-screen rule; a table file in place of the built-in rows.
  SetSz(kLm, L"ORVA", L"Version", L"4613027C.10");
  // The screen grows to 1920×1080 and the table is reloaded after the change. With the running
  // image at .10, .12 is refused with 9 while .13 is allowed.
  ce::PanelConfig config = *panel_.panel().Config();
  config.screenWidth = 1920;
  config.screenHeight = 1080;
  panel_.panel().UpdateConfig(config);
  OsImageCompatibilityTable::Instance().LoadFromXml(L"\\no table");
  EXPECT_EQ(Described(xml, Stored(Entry("4613027C.12", 0)))->CheckCompatibility(), 9);
  EXPECT_EQ(Described(xml, Stored(Entry("4613027C.13", 0)))->CheckCompatibility(), 0);
  // The file lists source .10 with targets .10 to .12 only. Named through the CompatibilityTable
  // parameter, it leaves .13 unknown (8), though the built-in rows allowed it just above.
  ASSERT_TRUE(Put(L"\\MMCMemory\\Vestrum\\OSImageCompatibility.xml",
                  "<WinCEOSImageCompatibilityTable><Source OSImage=\"4613027C\"><Version Number=\"10\">"
                  "<Target OSImage=\"4613027C\" MinVersion=\"10\" MaxVersion=\"12\"/></Version></Source>"
                  "</WinCEOSImageCompatibilityTable>"));
  EXPECT_EQ(Described(xml, Stored(Entry("4613027C.13", 0)),
                      {{L"CompatibilityTable", L"\\MMCMemory\\Vestrum\\OSImageCompatibility.xml"}})
                ->CheckCompatibility(),
            8)
      << "13 lies outside the file's known range";
}

// The files of 4613027C.15 build 5 in folder 1, one of them changed.
MemoryFiles Changed(const wchar_t* file, const std::function<void(Bytes&)>& change) {
  // The entry is taken by name through operator[]; every name passed in exists in FilesOf.
  MemoryFiles files = FilesOf("4613027C.15:5");
  change(files.entries[std::wstring(L"1\\") + file]);
  return files;
}

// Every refusal comes from the plan (DeclareArea) already, but for an image without files, which
// the restore itself reports so that the technician is asked for the repository holding it.
TEST_F(OsImageTest, ARestoreThatCannotGoOnStopsBeforeTheFlashOpens) {
  // The bytes stay those of a whole image and only the stated size grows. The refusal must come
  // from the size alone, which the loop checks by finding no reads.
  auto oversized = [] {
    MemoryFiles files = FilesOf("4613027C.15:5");
    files.stated[L"1\\nk.nb0"] = 0x100000000ull;  // as a crafted archive may state it
    return files;
  };
  // A lone nk.bin with no eboot.nb0. The plan accepts it, and only Restore refuses it.
  auto onlyBin = [] {
    MemoryFiles files;
    files.entries[L"1\\nk.bin"] = Nk("4613027C.15:5");
    return files;
  };
  const std::wstring wrong = L"The image file nk.nb0 of 4613027C.15 build 5 cannot be written: ";
  struct Case {
    const char* what;
    std::string images;
    MemoryFiles files;
    std::wstring error;
  };
  // "no error" for the running image means the restore does nothing: no write, no reboot. Cases
  // expecting "WinCeOsImageException exception" pass DeclareArea and fail only in Restore, which
  // is what the mapping in the loop expresses.
  const std::vector<Case> cases = {
      {"the running image", Entry("4613027C.14", 42), FilesOf("4613027C.14:42"), L"no error"},
      {"nothing compatible", Entry("4613027C.13", 0), FilesOf("4613027C.13:0"),
       L"There are no compatible images with this hardware"},
      {"an unknown image first", Entry("4613027C.18", 0) + Entry("4613027C.15", 5, kFamily, true, 2),
       FilesOf("4613027C.15:5"), L"Unknown image in repository"},
      {"an image without files", Entry("4613027C.15", 5, kFamily, false), FilesOf("4613027C.15:5"),
       L"WinCeOsImageException exception"},
      {"an older repository that took nk.bin for an image", Entry("4613027C.15", 5), onlyBin(),
       L"WinCeOsImageException exception"},
      {"a kernel larger than the flash", Entry("4613027C.15", 5), oversized(),
       L"The image 4613027C.15 is larger than the NAND flash holds"},
      {"a missing kernel", Entry("4613027C.15", 5), [] {
         MemoryFiles files = FilesOf("4613027C.15:5");
         files.entries.erase(L"1\\nk.nb0");
         return files;
       }(),
       L"Zip exception"},
      // What a repository written from a damaged flash holds, its archive checksums matching.
      {"a truncated kernel", Entry("4613027C.15", 5), Changed(L"nk.nb0", [](Bytes& b) { b.resize(0x80000); }),
       wrong + L"it is truncated (524288 bytes, its header states 1048576)"},
      {"a byte changed in the kernel's body", Entry("4613027C.15", 5),
       Changed(L"nk.nb0", [](Bytes& b) { b[0x54321] ^= 0x10; }),
       wrong + L"it is damaged (its body does not match its checksum)"},
      {"a damaged header", Entry("4613027C.15", 5), Changed(L"nk.nb0", [](Bytes& b) { b[33] ^= 1; }),
       wrong + L"its header is damaged"},
      {"an empty kernel", Entry("4613027C.15", 5), Changed(L"nk.nb0", [](Bytes& b) { b.clear(); }),
       wrong + L"it has no whole header"},
      {"the kernel stored as the boot loader", Entry("4613027C.15", 5),
       Changed(L"eboot.nb0", [](Bytes& b) { b = Image(ce::OsImageKind::kKernel, "4613027C.15:5", 0x8000); }),
       L"The image file eboot.nb0 of 4613027C.15 build 5 cannot be written: it holds a kernel image where a "
       L"boot-loader image belongs"},
      {"the boot loader stored as the kernel", Entry("4613027C.15", 5),
       Changed(L"nk.nb0", [](Bytes& b) { b = Eboot("4613027C.15:5"); }),
       wrong + L"it holds a boot-loader image where a kernel image belongs"},
      // The table judged the label; the files must be that image.
      {"another firmware under the entry", Entry("4613027C.15", 5), FilesOf("4613028C.5:5"),
       L"The image file eboot.nb0 of 4613027C.15 build 5 cannot be written: it holds the image 4613028C.5 build 5"},
      {"another build of the kernel", Entry("4613027C.15", 5),
       Changed(L"nk.nb0", [](Bytes& b) { b = Nk("4613027C.15:6"); }), wrong + L"it holds the image 4613027C.15 build 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryXml xml;
    auto image = Described(xml, Stored(c.images));
    // Each case works on its own copy, so reads and unlocked start fresh. DeclareArea and Restore
    // both see the same copy.
    MemoryFiles files = c.files;
    ComponentArea area;
    EXPECT_EQ(ErrorOf([&] { image->DeclareArea(area, files, xml); }),
              c.error == L"WinCeOsImageException exception" ? L"no error" : c.error);
    EXPECT_EQ(ErrorOf([&] { image->Restore(registry_, files, xml); }), c.error);
    // The flash was never opened, no write request reached DSK2, and the running image, the
    // registry and the reboot flag are as the fixture left them. Since the log accumulates, a
    // write in any case would fail every later one.
    EXPECT_FALSE(files.unlocked);
    EXPECT_FALSE(Wrote());
    EXPECT_EQ(Running(), "4613027C.14 build 42");
    EXPECT_TRUE(RegistryKept());
    EXPECT_FALSE(repo_.reboot);
    if (std::string(c.what) == "a kernel larger than the flash") {
      EXPECT_TRUE(files.reads.empty());
    }
  }
  MemoryXml xml;
  // Restore alone, without a plan, for an image without files. It throws NoInternalImageException
  // carrying the version, and empty files suffice for that refusal.
  auto image = Described(xml, Stored(Entry("4613027C.15", 7, kFamily, false)));
  MemoryFiles files;
  try {
    image->Restore(registry_, files, xml);
    ADD_FAILURE() << "no exception";
  } catch (const NoInternalImageException& e) {
    EXPECT_EQ(e.GetVersion(), L"4613027C.15");
  }
}

TEST_F(OsImageTest, ForcedOntoTheRunningImageAndFromTheOlderLayout) {
  MemoryXml xml;
  // Unlike the plain "the running image" case, Force makes the restore write the same image again,
  // reboot and drop the registry.
  auto image = Described(xml, Stored(Entry("4613027C.14", 42)), {{L"Force", L"1"}});
  MemoryFiles files = FilesOf("4613027C.14:42");
  image->Restore(registry_, files, xml);
  EXPECT_TRUE(Wrote());
  EXPECT_TRUE(repo_.reboot);
  EXPECT_FALSE(RegistryKept());

  // Version 1: the files lie in a folder per family, named with the version text.
  MemoryXml older;
  // Under version 1 each family's files lie in a family-version folder. Only the kFamily entry is
  // used, so the 1024 folder is never read.
  auto v1 = Described(older, Stored(Entry("4613027C.15", 5, 1024) + Entry("4613027C.15", 5, kFamily), 1));
  MemoryFiles v1Files;
  for (const wchar_t* folder : {L"1024-4613027C.15", L"2837-4613027C.15"}) {
    v1Files.entries[std::wstring(folder) + L"\\eboot.nb0"] = Eboot("4613027C.15:5");
    v1Files.entries[std::wstring(folder) + L"\\nk.nb0"] = Nk("4613027C.15:5");
  }
  v1->Restore(registry_, v1Files, older);
  // Read through once for the check, once into the flash.
  EXPECT_EQ(v1Files.reads, (std::vector<std::wstring>{L"2837-4613027C.15\\eboot.nb0", L"2837-4613027C.15\\nk.nb0",
                                                      L"2837-4613027C.15\\eboot.nb0", L"2837-4613027C.15\\nk.nb0"}));
  EXPECT_EQ(Running(), "4613027C.15 build 5");
}

// The flash is written in place: a write that fails in the kernel leaves the new boot loader and a
// kernel the boot refuses. A failed end of the kernel counts as a failed write as well. Either way
// the flash is locked again and the registry kept.
// A write that fails: the flash is locked again and the registry stays. Whatever failed once the
// flash took a request (the flash itself, the repository's read under the kernel's blocks), the
// restore ends as one that changed the flash; a first request refused before it reached the flash
// leaves the running image whole, and the restore ends as a plain failure.
TEST_F(OsImageTest, AWriteThatFailsLeavesTheFlashLockedAndTheRegistryAsItWas) {
  const std::wstring refused = L"DeviceIoControl IOCTL_DISK_VENDOR_WRITE_IMAGE failed";
  struct Case {
    const char* what;
    const char* fault;  // a request of the store that fails; none: the kernel's second read does
    // How many requests at the fault point pass before the injected failure. With 0 the first
    // request fails and the running image stays whole, ending as a plain failure with code 9.
    int after;
    // True when the restore ends with NandChangedException, false when it ends with
    // WinCeOsImageException code 9.
    bool changed;
    std::wstring message;
    const char* kernel;
  };
  for (const Case& c : std::vector<Case>{
           {"a kernel block", "DSK2:0x72044", 2, true, refused, "damaged: "},
           {"the kernel's end", "DSK2:0x72048", 1, true, refused, "4613027C.15 build 5"},
           {"the first block", "DSK2:0x72044", 0, false, refused, "4613027C.14 build 42"},
           {"the repository's read in the kernel", nullptr, 0, true, L"Error with zipfile in unzReadCurrentFile",
            "damaged: "}}) {
    SCOPED_TRACE(c.what);
    // Every case starts from the same running image, and from a registry folder that RegistryKept
    // can test.
    Run("4613027C.14:42");
    MakeDir(L"\\RegPart\\Windows");
    MemoryXml xml;
    auto image = Described(xml, Stored(Entry("4613027C.15", 5)));
    MemoryFiles files = FilesOf("4613027C.15:5");
    if (c.fault) {
      ce::InjectFault({c.fault, ce::ERROR_WRITE_FAULT, c.after, 1});
    } else {
      // No injected fault here. The check reads the kernel whole, and the second read, under the
      // write, stops after 0x80011 bytes with the archive's error.
      files.failingEntry = L"1\\nk.nb0";
      files.readsBeforeFailure = 1;  // the check's read is whole
    }
    bool changed = false;
    try {
      image->Restore(registry_, files, xml);
      ADD_FAILURE() << "no exception";
    } catch (const NandChangedException& e) {
      changed = true;
      EXPECT_EQ(e.GetMessage(), c.message);
    } catch (const WinCeOsImageException& e) {
      EXPECT_EQ(e.GetCode(), 9);
      EXPECT_EQ(e.GetMessage(), c.message);
    }
    // Cleared before the checks and before the next case injects its own fault, so faults never
    // pile up.
    ce::ClearInjectedFaults();
    EXPECT_EQ(changed, c.changed);
    // Every case got as far as opening the flash, in contrast to the refusals, yet each ends with
    // the flash locked and the boot loader whole.
    EXPECT_TRUE(files.unlocked);
    EXPECT_TRUE(FlashLocked());
    EXPECT_TRUE(RegistryKept());
    EXPECT_FALSE(repo_.reboot);
    EXPECT_EQ(Running().rfind(c.kernel, 0), 0u) << Running();
    EXPECT_TRUE(ce::CheckNandImage(panel_.panel(), ce::NAND_IMAGE_EBOOT).whole);
  }
}

// The images in the flash are judged whole, as the boot judges them: a kernel whose first blocks
// are the new image's is no image at all, though its header names the new one.
TEST_F(OsImageTest, TheImagesInTheFlashAreJudgedWhole) {
  // Judged from the NAND as the fixture wrote it. Both parts are 4613027C.14 build 42, so
  // Hold(running) holds.
  auto images = WinCeOsImage::ImagesInFlash();
  ASSERT_TRUE(images);
  const OsImageVersion running = ParseImageVersion(L"4613027C.14", 42);
  EXPECT_TRUE(images->Hold(running));
  const ce::OsImageIdentity fifteen = *ce::ParseOsImageIdentity("4613027C.15:5");
  std::string kernel = ce::MakeOsImage(ce::OsImageKind::kKernel, *ce::ParseOsImageIdentity("4613027C.14:42"), 0x100000);
  // The first 0x80000 bytes of the .14 kernel are replaced by those of a .15 kernel. The header
  // then names .15 while the rest of the body is still .14's.
  kernel.replace(0, 0x80000, ce::MakeOsImage(ce::OsImageKind::kKernel, fifteen, 0x100000), 0, 0x80000);
  ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_EBOOT, ce::MakeOsImage(ce::OsImageKind::kBootLoader, fifteen, 0x8000));
  ce::WriteNandImage(panel_.panel(), ce::NAND_IMAGE_NK, kernel);
  images = WinCeOsImage::ImagesInFlash();
  ASSERT_TRUE(images);
  // The boot loader reads as .15 build 5, but the mixed kernel counts as no image. Hold therefore
  // fails for both versions, as the boot loader alone does not make an image held.
  EXPECT_EQ(images->bootLoader, ParseImageVersion(L"4613027C.15", 5));
  EXPECT_FALSE(images->kernel);
  EXPECT_FALSE(images->Hold(ParseImageVersion(L"4613027C.15", 5)));
  EXPECT_FALSE(images->Hold(running));
}

// The files are read again on their way into the flash: a file that changed since the check
// is found wrong at its end, and its image gets neither its last block nor its end.
TEST_F(OsImageTest, AFileThatChangesAfterTheCheckIsNotFinishedInTheFlash) {
  MemoryXml xml;
  auto image = Described(xml, Stored(Entry("4613027C.15", 5)));
  MemoryFiles files = FilesOf("4613027C.15:5");
  ComponentArea area;
  // The plan checks the intact files first. The flipped byte at 0x90000 lies in the kernel's body,
  // past its header, so only the second read during the write can find it.
  image->DeclareArea(area, files, xml);
  files.entries[L"1\\nk.nb0"][0x90000] ^= 1;
  EXPECT_EQ(ErrorOf([&] { image->Restore(registry_, files, xml); }),
            L"The image file nk.nb0 of 4613027C.15 build 5 cannot be written: it is damaged (its body does not match "
            L"its checksum)");
  const std::string log = Log("DSK2");
  std::size_t ends = 0;
  // Counts every occurrence of the end request in the DSK2 log, searching again from one past each
  // hit.
  for (std::size_t at = log.find("0x00072048"); at != std::string::npos; at = log.find("0x00072048", at + 1)) ++ends;
  EXPECT_EQ(ends, 1u) << "only the boot loader was finished";
  // The kernel's first block was already written over the old one, so the running image is
  // damaged, while the flash is locked again and the registry kept.
  EXPECT_EQ(Running().rfind("damaged: ", 0), 0u) << "the kernel's first block went over the old one";
  EXPECT_TRUE(FlashLocked());
  EXPECT_TRUE(RegistryKept());
}

TEST(OsImageFactoryTest, RegisteredUnderItsName) {
  RecordingRepository repo;
  // The factory looks the component up by the name "WinCEOSImage". The checks confirm it builds a
  // WinCeOsImage and reports it available.
  auto component = CreateSystemComponent(L"WinCEOSImage", repo);
  ASSERT_NE(component, nullptr);
  EXPECT_NE(dynamic_cast<WinCeOsImage*>(component.get()), nullptr);
  EXPECT_TRUE(component->IsAvailable());
}

}  // namespace
