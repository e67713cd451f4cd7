// The NAND image device: finding the store, the blocks each image travels in (read from the store's
// request log), partial blocks, the boot loader's prefix, and the failures with their codes.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "OrvaUtils/Exception.h"
#include "ce/ce.h"
#include "system/NandDisk.h"
#include "system/WinCeOsImageException.h"
#include "system_fixture.h"

using namespace repository;
using systest::ErrorOf;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size, int seed) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 31 + seed) ^ (i >> 9));
  return out;
}

// The code of the WinCeOsImageException f throws; -1 when it throws none.
int CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const WinCeOsImageException& e) {
    return e.GetCode();
  }
  return -1;
}

class NandDiskTest : public ::testing::Test {
 protected:
  explicit NandDiskTest(std::uint32_t blockSize = 2048) : panel_(Config(blockSize)) {}
  static ce::PanelConfig Config(std::uint32_t blockSize) {
    ce::PanelConfig config = ce::PanelConfig::Default();
    config.nandBlockSize = blockSize;
    return config;
  }
  std::string Log(const char* device = "DSK2") {
    return ce::testing::ReadHostFile(panel_.root() + "/dev/log/" + device + ".log");
  }
  void ClearLogs() { ce::testing::RunHostCommand("rm -rf '" + panel_.root() + "/dev/log'"); }
  // Requests of one code in the NAND store's log, "0x00072044" and the like.
  int Count(const std::string& code) {
    std::istringstream in(Log());
    int n = 0;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(code + " ", 0) == 0) ++n;
    return n;
  }
  Bytes Flash(const char* file) {
    const std::string text = ce::testing::ReadHostFile(panel_.root() + "/dev/" + file);
    return Bytes(text.begin(), text.end());
  }
  ce::testing::TempPanel panel_;
};

class NandDiskBlocks : public NandDiskTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  NandDiskBlocks() : NandDiskTest(GetParam()) {}
};

TEST_P(NandDiskBlocks, ImagesTravelInWholeBlocksAndComeBackWithoutTheBootPrefix) {
  const std::uint32_t bs = GetParam();
  const Bytes eboot = Pattern(3 * bs, 1), nk = Pattern(5 * bs + 100, 2);  // the kernel ends in a partial block
  NandDisk().WriteImages(eboot, nk);
  EXPECT_EQ(Count("0x00072044"), 3 + 6);
  EXPECT_EQ(Count("0x00072048"), 2);
  EXPECT_EQ(Flash("eboot.nb0"), eboot);
  Bytes padded = nk;
  padded.resize(6 * bs, 0xFF);
  EXPECT_EQ(Flash("nk.nb0"), padded) << "the last block is filled up with erased bytes";

  ClearLogs();
  Bytes readEboot, readNk;
  const std::uint32_t nkSize = 5 * bs + 100;  // not a whole number of blocks: only what remains is copied
  NandDisk().ReadImages(readEboot, readNk, NandDisk::kEbootSize, nkSize, NandDisk::kEbootPrefix);
  EXPECT_EQ(Count("0x00072050"), static_cast<int>(NandDisk::kEbootSize / bs + 6));
  // The region begins with the driver's 1024-byte record: the image itself comes back from offset 0,
  // erased flash behind it, and the last 1024 bytes are zero.
  ASSERT_EQ(readEboot.size(), NandDisk::kEbootSize);
  EXPECT_EQ(Bytes(readEboot.begin(), readEboot.begin() + eboot.size()), eboot);
  EXPECT_EQ(readEboot[eboot.size()], 0xFF);
  EXPECT_EQ(Bytes(readEboot.end() - 1024, readEboot.end()), Bytes(1024, 0));
  EXPECT_EQ(readNk, nk);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, NandDiskBlocks, ::testing::Values(2048u, 512u));

// The store handles open in this process among the next handle values (handles are numbered on).
std::vector<std::wstring> OpenStores(ce::HANDLE from) {
  std::vector<std::wstring> names;
  for (std::uintptr_t value = reinterpret_cast<std::uintptr_t>(from), n = 0; n < 64; value += 4, ++n) {
    ce::STOREINFO info{};
    info.cbSize = sizeof info;
    if (ce::GetStoreInfo(reinterpret_cast<ce::HANDLE>(value), &info)) names.push_back(ce::RecordText(info.szDeviceName));
  }
  return names;
}

TEST_F(NandDiskTest, TheWalkSkipsStoresThatDoNotAnswerAndEndsWithoutOne) {
  const ce::HANDLE before = ce::OpenStore(L"DSK1:");
  ASSERT_NE(before, ce::INVALID_HANDLE_VALUE);
  ce::CloseHandle(before);
  {
    NandDisk disk;
    disk.Open();
    EXPECT_NE(Log("DSK1").find("0x00072030"), std::string::npos) << "the memory card was asked first";
    EXPECT_EQ(OpenStores(before), std::vector<std::wstring>{L"DSK2:"}) << "the memory card's store was closed";
  }
  EXPECT_TRUE(OpenStores(before).empty());
  Bytes eboot, nk;
  NandDisk().ReadImages(eboot, nk, 0, 0, 0);
  EXPECT_EQ(Count("0x00072030"), 3) << "the NAND disk answered both information requests of a read";

  ce::PanelConfig config = *panel_.panel().Config();
  std::erase_if(config.volumes, [](const ce::VolumeConfig& v) { return v.store == L"NAND Flash"; });
  panel_.panel().UpdateConfig(config);
  EXPECT_EQ(CodeOf([] { NandDisk().WriteImages(Bytes{}, Bytes{}); }), 7);
  EXPECT_EQ(ErrorOf([] { NandDisk().WriteImages(Bytes{}, Bytes{}); }), L"Cannot find NAND Disk");
}

TEST_F(NandDiskTest, FailuresCarryTheirCodes) {
  struct Case {
    const char* fault;
    int after;
    bool write;
    int code;
  };
  for (const Case& c : std::vector<Case>{{"DSK2:0x72030", 1, true, 7},
                                          {"DSK2:0x72048", 0, true, 9},
                                          {"DSK2:0x72050", 300, false, 11},
                                          {"DSK2:0x72050", 0, false, 11}}) {
    SCOPED_TRACE(std::string(c.fault) + " after " + std::to_string(c.after));
    ce::InjectFault({c.fault, ce::ERROR_GEN_FAILURE, c.after, 1});
    Bytes eboot(NandDisk::kEbootSize), nk(0x40000);
    EXPECT_EQ(CodeOf([&] {
                c.write ? NandDisk().WriteImages(Pattern(4 * 2048, 3), Pattern(8 * 2048, 4))
                        : NandDisk().ReadImages(eboot, nk, NandDisk::kEbootSize, 0x40000, NandDisk::kEbootPrefix);
              }),
              c.code);
    ce::ClearInjectedFaults();
  }
  EXPECT_TRUE(Flash("nk.nb0").empty()) << "a failed end of the boot loader stops the write";
}

// The flash counts as changed once the store carried out a write or end request, not when one was
// sent: a first block refused leaves it as it was; the count of carried-out requests tells a caller
// whether the flash changed while it ran.
TEST_F(NandDiskTest, ChangedOnceARequestWasCarriedOut) {
  struct Case {
    const char* fault;
    int after;
    int code;
    bool changed;
    std::uint64_t carriedOut;
  };
  for (const Case& c : std::vector<Case>{{"DSK2:0x72030", 1, 7, false, 0},
                                          {"DSK2:0x72044", 0, 9, false, 0},
                                          {"DSK2:0x72044", 1, 9, true, 1},
                                          {"DSK2:0x72048", 0, 9, true, 4}}) {
    SCOPED_TRACE(std::string(c.fault) + " after " + std::to_string(c.after));
    ce::InjectFault({c.fault, ce::ERROR_GEN_FAILURE, c.after, 1});
    const std::uint64_t before = NandDisk::WritesCarriedOut();
    NandDisk disk;
    EXPECT_EQ(CodeOf([&] { disk.WriteImages(Pattern(4 * 2048, 3), Pattern(8 * 2048, 4)); }), c.code);
    EXPECT_EQ(disk.Changed(), c.changed);
    EXPECT_EQ(disk.Requested(), std::string(c.fault) != "DSK2:0x72030");
    EXPECT_EQ(NandDisk::WritesCarriedOut() - before, c.carriedOut);
    ce::ClearInjectedFaults();
  }
}

// The store writes in place: a write cut short leaves the blocks written over the old image, and
// only the end of an image erases what lies past its last block.
TEST_F(NandDiskTest, AWriteGoesOverTheOldImageInPlace) {
  const Bytes old = Pattern(16 * 2048, 7);
  NandDisk().WriteImages(Pattern(2048, 1), old);
  ClearLogs();
  ce::InjectFault({"DSK2:0x72044", ce::ERROR_GEN_FAILURE, 2, 1});
  EXPECT_EQ(CodeOf([] { NandDisk().WriteImages(Pattern(2048, 3), Pattern(8 * 2048, 4)); }), 9);
  ce::ClearInjectedFaults();
  EXPECT_EQ(Flash("eboot.nb0"), Pattern(2048, 3));
  Bytes expected = old;
  std::copy_n(Pattern(8 * 2048, 4).begin(), 2048, expected.begin());
  EXPECT_EQ(Flash("nk.nb0"), expected) << "the kernel's first block over the old kernel";
  EXPECT_EQ(Count("0x00072048"), 1) << "no end of the kernel";
  EXPECT_TRUE(ce::testing::RunHostCommand("ls " + panel_.root() + "/dev").find("writing") == std::string::npos);

  NandDisk().WriteImages(Pattern(2048, 3), Pattern(8 * 2048, 4));
  EXPECT_EQ(Flash("nk.nb0"), Pattern(8 * 2048, 4)) << "the end of the image erased the old kernel's rest";
}

TEST_F(NandDiskTest, AnEmptyImageSendsOnlyItsEnd) {
  NandDisk().WriteImages(Pattern(2048, 5), Bytes{});
  EXPECT_EQ(Count("0x00072044"), 1);
  EXPECT_EQ(Count("0x00072048"), 2);
  EXPECT_TRUE(Flash("nk.nb0").empty());
}

TEST_F(NandDiskTest, ABlockSizeOfZeroIsRefused) {
  ce::PanelConfig config = *panel_.panel().Config();
  config.nandBlockSize = 0;
  panel_.panel().UpdateConfig(config);
  Bytes eboot, nk;
  EXPECT_EQ(CodeOf([&] { NandDisk().ReadImages(eboot, nk, 4096, 4096, 1024); }), 11);
  EXPECT_EQ(CodeOf([] { NandDisk().WriteImages(Pattern(10, 1), Bytes{}); }), 9);
  EXPECT_EQ(Count("0x00072044") + Count("0x00072050"), 0);
}

TEST_F(NandDiskTest, AMissingStoreFunctionIsALibraryError) {
  ce::PanelConfig config = *panel_.panel().Config();
  for (auto& library : config.libraries)
    if (library.name == L"coredll.dll") library.missingExports = {"FindNextStore"};
  panel_.panel().UpdateConfig(config);
  try {
    NandDisk disk;
    ADD_FAILURE() << "no exception";
  } catch (const OrvaUtils::LoadLibraryException& e) {
    EXPECT_EQ(e.GetMessage(), L"Get address of FindNextStore failed");
  }
}

}  // namespace
