// An open panel file: one host file description per handle.
#pragma once

#include <string>

#include "path.h"
#include "stream.h"
#include "usage.h"

namespace ce::detail {

class FileObject : public StreamObject {
 public:
  FileObject(int fd, DWORD access, const ResolvedPath& where);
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

  int fd() const { return fd_; }
  DWORD access() const { return access_; }
  // The CE path and host path the file was opened under (a later move is not followed).
  const std::wstring& cePath() const { return cePath_; }
  const std::string& hostPath() const { return hostPath_; }

 private:
  int fd_;
  DWORD access_;
  std::wstring cePath_;
  std::string hostPath_;
  std::string faultTarget_;
  VolumeRef volume_;
};

}  // namespace ce::detail
