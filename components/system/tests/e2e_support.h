// End-to-end helpers of the system components' tests: host commands, the panel tool and the
// panel's registry as `panel reg export` shows it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

#include "ce_testing.h"

namespace systest {

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs a host command; its standard output, and the exit code through `code`.
inline std::string Sh(const std::string& command, int* code = nullptr) {
  return ce::testing::RunHostCommand(command, code);
}

inline std::string Panel(const std::string& args, int* code = nullptr) {
  return Sh(Quote(ce::testing::ProgramPath("panel")) + " " + args + " 2>&1", code);
}

inline std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// The exported registry (all of it, or the key at keyPath) as "key\" (for every key) and
// "key\:name" -> data, names folded to lower case as the registry compares them.
inline std::map<std::string, std::string> Export(const std::string& root, const std::string& keyPath = "") {
  int code = 0;
  const std::string text =
      Panel("reg " + Quote(root) + " export" + (keyPath.empty() ? "" : " " + Quote(keyPath)), &code);
  EXPECT_EQ(code, 0) << text;
  std::map<std::string, std::string> out;
  std::string key, pending;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!pending.empty() || (!line.empty() && line.back() == '\\' && line.find('=') != std::string::npos)) {
      pending += line;
      if (!pending.empty() && pending.back() == '\\') {
        pending.pop_back();
        continue;
      }
      line = pending;
      pending.clear();
    }
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      key = Lower(line.substr(1, line.size() - 2));
      out[key + "\\"] = "";
    } else if (!line.empty() && (line[0] == '"' || line[0] == '@')) {
      std::size_t eq = line[0] == '@' ? 1 : line.find("\"=", 1) + 1;
      out[key + "\\:" + Lower(line.substr(0, eq))] = line.substr(eq + 1);
    }
  }
  return out;
}

}  // namespace systest
