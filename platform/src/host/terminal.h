// The controlling terminal, for the front ends.
#pragma once

namespace ce::host {

constexpr int kStandardInput = 0;

// Standard input and output are a terminal (the terminal front end can run).
bool OnTerminal();
// Standard input has hung up (the terminal went away).
bool InputGone();

}  // namespace ce::host
