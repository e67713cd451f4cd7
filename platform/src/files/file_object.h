// An open panel file: one host file description per handle.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "path.h"
#include "stream.h"
#include "usage.h"
#include "volume_mount.h"

namespace ce::detail {

class FileObject : public StreamObject {
 public:
  // mount: the volume's mount the file was opened on; once it ends, every call answers
  // ERROR_DEVICE_NOT_AVAILABLE and nothing more reaches the host file. `size` is the file's size
  // now; the handle keeps it while nobody else may write the file (its sharing refuses writers).
  FileObject(int fd, DWORD access, DWORD shareMode, std::uint64_t size, const ResolvedPath& where, VolumeMount mount);
  ~FileObject() override;
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;

  const char* Kind() const override { return "file"; }
  DWORD Read(void* buffer, DWORD size, DWORD* done) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done) override;
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override;
  DWORD Size(ULONGLONG* size) override;
  DWORD SetEnd() override;
  DWORD Flush() override;

  // A file made without a name (CreateUnnamedFileW): `where` is the entry it was made for. Until it
  // is named nobody else can reach it, so its stored record is what the handle wrote: `attributes`.
  void SetUnnamed(const ResolvedPath& where, DWORD attributes);
  // The entry it was made for while it has no name and nobody is naming it (else nothing); the
  // naming then ends with EndNaming, whether the file got its name.
  std::optional<ResolvedPath> BeginNaming();
  void EndNaming(bool named);
  std::optional<DWORD> UnnamedAttributes() const;

  // 0 while the volume's mount it was opened on lasts, else the error every call answers.
  DWORD Gone() const { return mount_.Current() ? ERROR_SUCCESS : ERROR_DEVICE_NOT_AVAILABLE; }
  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  // The CE path and host path the file was opened under (a later move is not followed).
  const std::wstring& cePath() const { return cePath_; }
  const std::string& hostPath() const { return hostPath_; }

 private:
  // The size when only this handle can change it (else fstat).
  DWORD SizeNow(std::uint64_t* size) const;
  // A medium whose host folder was removed from under the panel went as a detach does: its mount
  // ends, so that a write fails at once instead of filling a file nothing can reach any more.
  bool MediumRemoved();

  int fd_;
  DWORD access_;
  std::wstring cePath_;
  std::string hostPath_;
  std::string faultTarget_;
  VolumeRef volume_;
  VolumeMount mount_;
  std::wstring externalVolume_;  // the medium's volume name; empty on a fixed volume
  std::string panelRoot_;
  // The file position is the handle's own (its description is shared with nobody), so it is
  // tracked here instead of asked with lseek; `size_` is kept while this handle is the only writer.
  mutable std::mutex mutex_;
  std::uint64_t pos_ = 0;
  std::optional<std::uint64_t> size_;
  std::optional<ResolvedPath> unnamed_;
  DWORD unnamedAttributes_ = 0;
  bool naming_ = false;
};

}  // namespace ce::detail
