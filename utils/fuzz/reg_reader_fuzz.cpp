// The .reg reader over any bytes: it answers a tree or one of its errors, never a crash, and a tree it
// accepts is written and read back to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string_view>

#include "OrvaUtils/RegFileReader.h"
#include "OrvaUtils/RegFileWriter.h"

using namespace OrvaUtils::Registry;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegistryTree tree;
  try {
    LoadRegBytes(tree, bytes);
  } catch (const OrvaUtils::Exception&) {
    return 0;
  } catch (const std::exception&) {
    return 0;  // malformed UTF-8: the UTF-8 library's own exceptions
  }
  std::string written;
  try {
    written = FormatRegFile(tree);
  } catch (const RegistryTreeException&) {
    return 0;  // names the format cannot carry are refused, not written wrongly
  }
  RegistryTree again;
  LoadRegBytes(again, written);
  if (FormatRegFile(again) != written) std::abort();
  return 0;
}
