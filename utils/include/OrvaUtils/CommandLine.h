// Splitting a command line into arguments by the usual quoting rules: the program name (first
// argument) ends at a blank or its closing quote; in further arguments 2n backslashes and a quote
// give n backslashes and toggle quoting, 2n+1 backslashes and a quote give n backslashes and a
// literal quote, and a doubled quote inside quotes gives one literal quote.
#pragma once

// The arguments in one zero-filled block: the argument pointers, then the NUL-terminated texts.
// An empty (or null) line splits the running program's module file name instead. Null on failure,
// with the last error 87 (bad count pointer, or a block too large) or 8 (no memory). Free the block
// with FreeCommandLine.
wchar_t** SplitCommandLine(const wchar_t* commandLine, int* argumentCount);
void FreeCommandLine(wchar_t** block);
