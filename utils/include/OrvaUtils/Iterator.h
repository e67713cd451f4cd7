// Forward-only walk over a sequence (directory entries, names), owned by whoever asked for it.
#pragma once

namespace OrvaUtils {

template <typename T>
class Iterator {
 public:
  virtual ~Iterator() = default;
  virtual bool HasNext() const = 0;
  // The current element, then advances. The reference stays valid until the next call or until the
  // iterator goes. Only after HasNext answered true.
  virtual T& Next() = 0;
};

}  // namespace OrvaUtils
