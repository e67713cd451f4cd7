/*
 * Splits a command line into an argv-style array held in one allocation: a pointer table ending in
 * a null pointer, then the NUL-terminated argument texts, all released by a single
 * FreeCommandLine. The same Splitter runs twice, first with null outputs to count arguments and
 * characters, then writing into a block sized from those counts. The first argument is the program
 * name. A leading quote makes it run to the next quote; otherwise it runs to the first space or
 * control character, and backslashes are plain there.
 */
#include "OrvaUtils/CommandLine.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "ce/library.h"
#include "ce/types.h"

namespace {

constexpr std::size_t kMaxArguments = 0x1FFFFFFF;
constexpr std::size_t kMaxBlock = 0x7FFFFFFB;

// One parser for both passes: with out null it only counts.
class Splitter {
 public:
  Splitter(const wchar_t* line, wchar_t** argv, wchar_t* text) : p_(line), argv_(argv), text_(text) {}

  void Run() {
    BeginArgument();
    if (*p_ == L'"') {
      ++p_;
      while (*p_ != L'\0' && *p_ != L'"') Emit(*p_++);
      if (*p_ == L'"') ++p_;
    } else {
      while (static_cast<std::uint32_t>(*p_) > 32) Emit(*p_++);
      if (*p_ != L'\0') ++p_;
    }
    EndArgument();

    bool quoted = false;
    for (;;) {
      while (*p_ == L' ' || *p_ == L'\t') ++p_;
      if (*p_ == L'\0') break;
      BeginArgument();
      for (;;) {
        std::size_t slashes = 0;
        while (*p_ == L'\\') {
          ++slashes;
          ++p_;
        }
        if (*p_ == L'"') {
          // 2n backslashes before a quote give n backslashes and a quote that toggles quoting;
          // 2n+1 give n backslashes and a literal quote.
          for (std::size_t i = 0; i < slashes / 2; ++i) Emit(L'\\');
          if (slashes % 2 == 1) {
            Emit(L'"');
            ++p_;
          } else {
            // Inside quotes a doubled quote emits one quote and also ends the quoting: the text
            // "a""b" yields the argument a"b.
            if (quoted && p_[1] == L'"') {
              ++p_;
              Emit(L'"');
            }
            ++p_;
            quoted = !quoted;
          }
          continue;
        }
        for (std::size_t i = 0; i < slashes; ++i) Emit(L'\\');
        if (*p_ == L'\0') break;
        if (!quoted && (*p_ == L' ' || *p_ == L'\t')) {
          ++p_;
          break;
        }
        Emit(*p_++);
      }
      EndArgument();
    }
  }

  std::size_t arguments = 0;
  std::size_t characters = 0;

 private:
  void BeginArgument() {
    if (argv_) argv_[arguments] = text_;
    ++arguments;
  }
  void Emit(wchar_t c) {
    if (text_) *text_++ = c;
    ++characters;
  }
  void EndArgument() {
    if (text_) *text_++ = L'\0';
  }

  const wchar_t* p_;
  wchar_t** argv_;
  wchar_t* text_;
};

}  // namespace

wchar_t** SplitCommandLine(const wchar_t* commandLine, int* argumentCount) {
  if (argumentCount == nullptr) {
    ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  wchar_t module[ce::MAX_PATH + 1] = {};
  if (commandLine == nullptr || *commandLine == L'\0') {
    ce::GetModuleFileNameW(nullptr, module, ce::MAX_PATH);
    commandLine = module;
  }

  Splitter counter(commandLine, nullptr, nullptr);
  counter.Run();
  // Sized for this host's pointers and characters, plus a closing null pointer.
  if (counter.arguments >= kMaxArguments) {
    ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::size_t pointerBytes = (counter.arguments + 1) * sizeof(wchar_t*);
  if (pointerBytes > kMaxBlock ||
      counter.characters + counter.arguments > (kMaxBlock - pointerBytes) / sizeof(wchar_t)) {
    ce::SetLastError(ce::ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::size_t size = pointerBytes + (counter.characters + counter.arguments) * sizeof(wchar_t);
  // calloc zeroes the block, so the slot after the last argument pointer is the closing null
  // pointer.
  auto** block = static_cast<wchar_t**>(std::calloc(1, size));
  if (block == nullptr) {
    ce::SetLastError(ce::ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  Splitter filler(commandLine, block, reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(block) + pointerBytes));
  filler.Run();
  *argumentCount = static_cast<int>(counter.arguments);
  return block;
}

void FreeCommandLine(wchar_t** block) { std::free(block); }
