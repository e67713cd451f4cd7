/*
 * The first Reset sets up a raw stream; later ones only reset it, and the destructor ends it only
 * when it was set up.
 */
#include "Inflater.h"

namespace zip::detail {

Inflater::~Inflater() {
  if (ready_) inflateEnd(&stream_);
}

bool Inflater::Reset() {
  if (ready_) return inflateReset(&stream_) == Z_OK;
  stream_ = z_stream{};
  ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  return ready_;
}

}  // namespace zip::detail
