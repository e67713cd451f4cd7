// One raw inflate stream and its input buffer for entry after entry: set up once, reset between
// entries rather than set up anew.
#pragma once

#include <cstdint>
#include <vector>

#include <zlib.h>

namespace zip::detail {

class Inflater {
 public:
  Inflater() = default;
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Ready for the next entry's deflated data; false when the stream cannot be set up.
  bool Reset();
  z_stream& Stream() { return stream_; }
  std::vector<std::uint8_t>& Input() { return input_; }

 private:
  z_stream stream_{};
  bool ready_ = false;
  std::vector<std::uint8_t> input_;
};

}  // namespace zip::detail
