// Commands of the `panel` tool. Each returns the process exit code; a failure prints one line.
#pragma once

#include <string>
#include <vector>

namespace panel {

using Args = std::vector<std::string>;

int Create(const Args& args);
int Attach(const Args& args);
int Detach(const Args& args);
int Emmc(const Args& args);

// Folder of this program: the built programs and libraries that a new panel maps lie beside it.
std::string ToolDir();

}  // namespace panel
