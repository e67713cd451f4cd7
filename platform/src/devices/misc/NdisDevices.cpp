// "NDS0:" (adapter names, bindings, registration) and "UIO1:" (OID queries: the permanent MAC).
#include <cstring>

#include "ce/network.h"
#include "devices/DeviceNamespace.h"
#include "devices/misc/DeviceRecords.h"
#include "devices/misc/Ndis.h"
#include "devices/misc/RegRead.h"

namespace ce {
namespace {

// The UTF-16LE text from in[offset] to its NUL; nothing when no NUL comes before the end.
std::optional<std::wstring> NameAt(const BYTE* in, DWORD size, DWORD offset) {
  // Steps two bytes at a time from the offset, so the terminator must be aligned to the offset.
  // For example, the bytes "A\0B\0\0\0" at offset 0 end at i = 4 and give "AB". A NUL right at the
  // offset gives an empty name, which every caller rejects.
  if (!in || offset > size) return std::nullopt;
  for (DWORD i = offset; i + 1 < size; i += 2)
    if (in[i] == 0 && in[i + 1] == 0)
      return detail::FromUtf16Le(std::string(reinterpret_cast<const char*>(in + offset), i - offset));
  return std::nullopt;
}

// Writes all of the bytes or none of them. `done` is set only when the write happens.
DWORD Answer(const std::string& bytes, BYTE* out, DWORD outSize, DWORD& done) {
  if (!out || outSize < bytes.size()) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(out, bytes.data(), bytes.size());
  done = static_cast<DWORD>(bytes.size());
  return 0;
}

class Ndis : public detail::DeviceInstance {
 public:
  explicit Ndis(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}

  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    switch (code) {
      // The names are returned as UTF-16LE strings, each followed by a NUL, with one more NUL
      // closing the list.
      case IOCTL_NDIS_GET_ADAPTER_NAMES: {
        std::vector<std::wstring> names;
        for (const auto& a : detail::NdisAdapters(*panel_)) names.push_back(a.name);
        return Answer(detail::JoinMultiString(names), out, outSize, done);
      }
      case IOCTL_NDIS_GET_ADAPTER_BINDINGS: {
        auto name = NameAt(in, inSize, 0);
        if (!name || name->empty()) return ERROR_INVALID_PARAMETER;
        auto adapter = detail::FindNdisAdapter(*panel_, *name);
        if (!adapter) return ERROR_FILE_NOT_FOUND;
        return Answer(detail::JoinMultiString(adapter->bindings), out, outSize, done);
      }
      // The input is a multi-string and the second entry names the instance. The first entry is
      // not read here, but it must still be present.
      case IOCTL_NDIS_REGISTER_ADAPTER: {
        auto names = detail::SplitMultiString(std::string(reinterpret_cast<const char*>(in), in ? inSize : 0));
        if (names.size() < 2) return ERROR_INVALID_PARAMETER;
        return detail::RegisterNdisAdapter(*panel_, names[1]);
      }
      case IOCTL_NDIS_DEREGISTER_ADAPTER: {
        auto name = NameAt(in, inSize, 0);
        if (!name || name->empty()) return ERROR_INVALID_PARAMETER;
        return detail::DeregisterNdisAdapter(*panel_, *name);
      }
      default:
        return ERROR_NOT_SUPPORTED;
    }
  }

 private:
  std::shared_ptr<Panel> panel_;
};

class NdisUio : public detail::DeviceInstance {
 public:
  explicit NdisUio(std::shared_ptr<Panel> panel) : panel_(std::move(panel)) {}

  // The query header starts with the OID and then the byte offset of the adapter name, and the
  // name must lie after the header. The name is checked before the OID, so a malformed request
  // gets ERROR_INVALID_PARAMETER even for an OID that is not supported. Only a MAC of exactly 6
  // bytes is answered.
  DWORD IoControl(DWORD code, const BYTE* in, DWORD inSize, BYTE* out, DWORD outSize, DWORD& done) override {
    done = 0;
    if (code != IOCTL_NDISUIO_QUERY_OID_VALUE) return ERROR_NOT_SUPPORTED;
    if (!in || inSize < NDISUIO_QUERY_OID_HEADER) return ERROR_INVALID_PARAMETER;
    DWORD oid = detail::GetLe32(in);
    DWORD nameOffset = detail::GetLe32(in + 4);
    if (nameOffset < NDISUIO_QUERY_OID_HEADER) return ERROR_INVALID_PARAMETER;
    auto name = NameAt(in, inSize, nameOffset);
    if (!name || name->empty()) return ERROR_INVALID_PARAMETER;
    if (oid != OID_802_3_PERMANENT_ADDRESS) return ERROR_NOT_SUPPORTED;
    auto adapter = detail::FindNdisAdapter(*panel_, *name);
    if (!adapter || adapter->mac.size() != 6) return ERROR_FILE_NOT_FOUND;
    if (!out || outSize < NDISUIO_QUERY_OID_HEADER + 6) return ERROR_INSUFFICIENT_BUFFER;
    BYTE header[NDISUIO_QUERY_OID_HEADER];
    std::memcpy(header, in, sizeof header);  // in and out may be one buffer
    std::memcpy(out, header, sizeof header);
    std::memcpy(out + NDISUIO_QUERY_OID_HEADER, adapter->mac.data(), 6);
    done = NDISUIO_QUERY_OID_HEADER + 6;
    return 0;
  }

 private:
  std::shared_ptr<Panel> panel_;
};

// Registers both devices during static initialisation. Each open creates a new instance bound to
// whichever panel is current at open time.
const bool kNdisRegistered = [] {
  detail::RegisterDevice(L"NDS0:", [](const detail::DeviceOpenRequest&, DWORD&) {
    return std::make_shared<Ndis>(Panel::CurrentShared());
  });
  detail::RegisterDevice(L"UIO1:", [](const detail::DeviceOpenRequest&, DWORD&) {
    return std::make_shared<NdisUio>(Panel::CurrentShared());
  });
  return true;
}();

}  // namespace
}  // namespace ce
