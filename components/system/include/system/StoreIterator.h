// The device names of the storage manager's stores, through the store functions a NandDisk bound.
#pragma once

#include <string>

#include "OrvaUtils/Iterator.h"
#include "ce/storage.h"

namespace repository {

class NandDisk;

class StoreIterator : public OrvaUtils::Iterator<std::wstring> {
 public:
  explicit StoreIterator(const NandDisk& disk);
  ~StoreIterator() override;
  StoreIterator(const StoreIterator&) = delete;
  StoreIterator& operator=(const StoreIterator&) = delete;

  bool HasNext() const override { return present_; }
  std::wstring& Next() override;

 private:
  const NandDisk& disk_;
  ce::HANDLE search_;
  ce::STOREINFO info_{};
  std::wstring current_;
  bool present_ = false;
};

}  // namespace repository
