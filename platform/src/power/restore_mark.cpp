// The restore's mark in dev/, where it outlives the reboots it is about (ce/ext.h, panel/restore_mark.h).
#include <sstream>

#include "ce/ext.h"
#include "internal.h"
#include "panel/restore_mark.h"

namespace ce {
namespace {

// One line whatever the text holds: the record is line by line.
std::string OneLine(LPCWSTR text) {
  // A null text becomes an empty field, and CR or LF become blanks, so one value cannot split into
  // extra key=value lines of the record.
  std::string line = text ? detail::ToUtf8(text) : std::string();
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  return line;
}

std::optional<RestoreMark> ParseMark(const std::string& record) {
  RestoreMark mark;
  std::istringstream in(record);
  std::string line;
  // Lines may come in any order; lines without '=' and unknown keys are ignored, and a later
  // duplicate key overwrites an earlier one.
  while (std::getline(in, line)) {
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    try {
      if (key == "serial") mark.serial = std::stoull(value);
      else if (key == "state") mark.state = static_cast<DWORD>(std::stoul(value));
      else if (key == "text") mark.text = detail::FromUtf8(value);
      else if (key == "program") mark.program = detail::FromUtf8(value);
    } catch (const std::exception&) {
      // A serial or state that does not start with a number makes std::stoull or std::stoul throw,
      // and the whole record is rejected rather than kept in part.
      return std::nullopt;
    }
  }
  // A parsed record whose state is outside the range MarkRestore accepts is rejected too.
  if (mark.state < ext::RESTORE_MARK_GOES_ON || mark.state > ext::RESTORE_MARK_WAITS_PROGRAM) return std::nullopt;
  return mark;
}

}  // namespace

BOOL ext::MarkRestore(DWORD state, LPCWSTR text, LPCWSTR program) {
  if (state < RESTORE_MARK_GOES_ON || state > RESTORE_MARK_WAITS_PROGRAM) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    const host::PanelTable dev = detail::DeviceState(Panel::Current());
    // The lock is held across both the read and the replace, so two callers cannot take the same
    // next serial.
    const host::FileLock lock = dev.Lock();
    std::uint64_t serial = 1;
    // An absent or unparsable earlier mark leaves the serial at 1; otherwise it goes one past the
    // stored serial.
    if (auto before = dev.Read(host::PanelPaths::kRestoreMark))
      if (auto mark = ParseMark(*before)) serial = mark->serial + 1;
    const std::string record = "serial=" + std::to_string(serial) + "\nstate=" + std::to_string(state) +
                               "\nprogram=" + OneLine(program) + "\ntext=" + OneLine(text) + "\n";
    if (!dev.Replace(host::PanelPaths::kRestoreMark, record)) {
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  } catch (const PanelError&) {
    SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
}

std::optional<RestoreMark> ReadRestoreMark() {
  auto record = detail::DeviceState(Panel::Current()).Read(host::PanelPaths::kRestoreMark);
  if (!record) return std::nullopt;
  return ParseMark(*record);
}

}  // namespace ce
