// Reading .reg files ("Windows Registry Editor Version 5.00" export format, a strict subset) into a
// RegistryTree. Files are UTF-16LE with a byte-order mark or UTF-8 (with or without BOM).
//
// Errors are RegistryTreeException with fixed texts ("Invalid header", "Expected [<keyname>]" …);
// an unknown root name is RegistryException "handle not found"; malformed UTF-8 raises the UTF-8
// library's exception. Keys and values read before an error stay in the tree.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "OrvaUtils/RegistryTree.h"

namespace OrvaUtils::Registry {

// Reads the panel file and adds its keys and values to the tree. "Invalid .reg file given" when the
// file cannot be read.
void LoadRegFile(RegistryTree& tree, const std::wstring& path);
// The same for file contents already in memory.
void LoadRegBytes(RegistryTree& tree, std::string_view bytes);

std::string ReadFileBytes(const std::wstring& path);
// Decodes the file bytes: FF FE starts UTF-16LE, anything else is UTF-8 (EF BB BF skipped).
std::wstring OpenRegText(std::string_view bytes);
// Each backslash makes the next character literal; a trailing backslash throws
// "Invalid escape \ in string".
std::wstring UnescapeRegString(std::wstring_view text);

class RegFileParser {
 public:
  RegFileParser(std::wstring_view text, RegistryTree& tree) : text_(text), tree_(tree) {}
  void Parse();

 private:
  bool NextLine(std::wstring_view& line);
  void ParseHeader();
  void ParseSection(std::wstring_view line);
  void ParseValue(Key& key, std::wstring_view line);
  std::unique_ptr<Value> ParseDword(std::wstring_view data);
  std::unique_ptr<Value> ParseHex(std::wstring_view data);
  static std::wstring ParseUtf16String(std::wstring_view data, std::size_t& pos);

  std::wstring_view text_;
  std::size_t pos_ = 0;
  bool ended_ = false;
  RegistryTree& tree_;
};

}  // namespace OrvaUtils::Registry
