/*
 * Turns the stored bytes_ array into text through BytesToHex, in stored order.
 */
#include "OrvaUtils/Guid.h"

#include "OrvaUtils/StringUtils.h"

namespace OrvaUtils {

std::wstring Guid::ToHex() const { return BytesToHex(bytes_.data(), bytes_.size()); }

}  // namespace OrvaUtils
