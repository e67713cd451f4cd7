// Entry names, time stamps and small helpers shared by the writer and the reader.
#pragma once

#include <string>

#include <cstdint>

#include <minizip/zip.h>

#include "ce/types.h"

namespace zip::detail {

constexpr std::size_t kCopyBufferSize = 16384;

// UTF-8 form of an entry name with every leading backslash and slash dropped.
std::string EncodeEntryName(const std::wstring& name);
// Wide form of a stored name; zip::Exception "Bad entry name in zip" when it is not UTF-8.
std::wstring DecodeEntryName(const std::string& name);

// Whether a path taken from an archive may be joined to a destination: no empty, "." or ".."
// segment (so no leading, trailing or doubled separator), no character a panel file name cannot
// hold (':', '*', '?', '"', '<', '>', '|', control characters), no segment longer than a file name
// may be. Both separators count.
bool IsSafeRelativePath(const std::wstring& path);

// Stored repositories carry the calendar month (1-12) where the library counts 0-11, so the DOS
// date holds the month one too high (December as 13). Writer and reader keep that form: the writer
// hands the calendar month over as it is, and the reader takes the library's month as the calendar
// month.
tm_zip ZipTimeFromFileTime(const ce::FILETIME& utc);
// A source file opened for reading (others may read and write it meanwhile); empty when it cannot
// be opened.
ce::HANDLE OpenSourceFile(const std::wstring& path);
tm_zip ZipTimeNow();
// The time of a directory record (DOS date in the high 16 bits, time in the low 16); false when the
// stored date is not a valid date.
bool FileTimeFromDosDateTime(std::uint32_t dosDateTime, ce::FILETIME& utc);

}  // namespace zip::detail
