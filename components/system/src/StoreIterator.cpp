/*
 * Walks a NAND disk's stores: the constructor finds the first, each Next returns its device name
 * and fetches the next, and the destructor closes the search.
 */
#include "system/StoreIterator.h"

#include "system/NandDisk.h"

namespace repository {

StoreIterator::StoreIterator(const NandDisk& disk) : disk_(disk) {
  info_.cbSize = sizeof(ce::STOREINFO);
  search_ = disk_.FindFirstStore(&info_);
  present_ = search_ != ce::INVALID_HANDLE_VALUE;
}

StoreIterator::~StoreIterator() {
  if (search_ != ce::INVALID_HANDLE_VALUE) disk_.FindCloseStore(search_);
}

std::wstring& StoreIterator::Next() {
  current_ = ce::RecordText(info_.szDeviceName);
  // Call Next only while present_ is true.
  present_ = disk_.FindNextStore(search_, &info_) != ce::FALSE;
  return current_;
}

}  // namespace repository
