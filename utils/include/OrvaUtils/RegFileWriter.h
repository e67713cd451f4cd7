// Writing a RegistryTree as a .reg file: UTF-16LE with byte-order mark, LF line ends, keys depth
// first in tree order, each key's values before its sub-keys. LoadRegFile reads the result back
// into the same tree.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvaUtils/RegistryTree.h"

namespace OrvaUtils::Registry {

struct RegFileOptions {
  // Also write the values stored directly under a root key, in a section of the bare root name.
  // Off for repository files, whose restore never writes root values.
  bool includeRootValues = false;
  // REG_DWORD_BIG_ENDIAN as hex(5) with its stored bytes, so that it imports back with its type:
  // for the host tools' exports only. Repository files keep dword lines, the form their readers know.
  bool bigEndianAsHex5 = false;
};

// Creates or truncates the panel file. Throws RegistryTreeException when the file cannot be
// written, or when the tree holds something the format cannot carry (see ToRegfileVisitor).
void SaveRegFile(const std::wstring& path, const RegistryTree& tree, const RegFileOptions& options = {});
// The whole file as bytes (byte-order mark included).
std::string FormatRegFile(const RegistryTree& tree, const RegFileOptions& options = {});

// A backslash before every double quote and every backslash.
std::wstring EscapeRegString(std::wstring_view text);
// Two lower-case hex digits per byte, joined by single commas.
void AppendHexByteList(std::wstring& out, const std::uint8_t* bytes, std::size_t count);

// Formats the tree into UTF-16LE bytes handed to a sink in pieces.
//
// The format cannot carry a key name that is empty or holds a backslash, or a name with a line
// break or U+FFFF, or a value name holding the pair `"=`; such a tree throws RegistryTreeException
// instead of producing a file that would read back differently. REG_SZ text with a line break is
// written as hex(1), so that it comes back unchanged (a quoted string would end at the break); both
// DWORD kinds are dword lines unless the options ask otherwise, so REG_DWORD_BIG_ENDIAN comes back as
// REG_DWORD of the same number.
class ToRegfileVisitor : public Visitor {
 public:
  using Sink = std::function<void(std::string_view bytes)>;
  ToRegfileVisitor(Sink sink, const RegFileOptions& options);
  ~ToRegfileVisitor() override;

  void VisitSz(const RegSzValue& value) override;
  void VisitUnsupported(const Value& value) override;
  void VisitMultiSz(const RegMultiSzValue& value) override;
  void VisitExpandSz(const RegExpandSzValue& value) override;
  void VisitDwordBigEndian(const RegDwordBigEndianValue& value) override;
  void VisitDwordLittleEndian(const RegDwordLittleEndianValue& value) override;
  void VisitBinary(const RegBinaryValue& value) override;
  void VisitKey(const Key& key) override;
  void VisitTree(const RegistryTree& tree) override;

  // Hands the bytes formatted so far to the sink.
  void Flush();

  // For a writer that walks keys of its own instead of a tree: the file's first line; a root
  // entered (no header); a key entered below the keys entered so far (its header written); the
  // key entered last left. The names must outlive their entry.
  void BeginFile();
  void EnterRoot(std::wstring_view name);
  void EnterKey(std::wstring_view name);
  void LeaveKey();
  // The header of the key entered last, for a root that has values.
  void WriteRootHeader();

 private:
  void VisitDword(const Value& value, std::uint32_t number);
  void WriteKeyHeader();
  void BeginValue(const Value& value);
  void WriteLine();

  Sink sink_;
  RegFileOptions options_;
  std::wstring line_;
  std::string bytes_;
  std::vector<std::wstring_view> keys_;  // the names of the keys entered, root first
};

}  // namespace OrvaUtils::Registry
