// The panel's registry: four roots, case-insensitive and case-preserving keys and values, values
// kept as type plus raw bytes. Persisted in the panel file system under "\RegPart\Windows", shared by
// every panel process; durable at RegFlushKey.
#pragma once

#include "ce/types.h"

namespace ce {

inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u));

constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
constexpr DWORD REG_LINK = 6;
constexpr DWORD REG_MULTI_SZ = 7;

constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_OPTION_VOLATILE = 1;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;
constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;

// Registry error codes beyond those of types.h.
constexpr DWORD ERROR_BADDB = 1009;                  // the store is damaged
constexpr DWORD ERROR_REGISTRY_IO_FAILED = 1016;     // the store cannot be opened, read or written
constexpr DWORD ERROR_KEY_DELETED = 1018;            // the handle's key was deleted
constexpr DWORD ERROR_CHILD_MUST_BE_VOLATILE = 1021; // a non-volatile key under a volatile one

// Sizes are in bytes. Value data is stored verbatim; REG_SZ data written by the system is UTF-16LE
// with its terminating zero, as on the panel.
//
// Sub-key paths use "\" between names; an empty name in a path (leading, trailing or doubled "\")
// is refused with 87, a NULL or empty path names the key itself. Key names hold at most 255
// characters, value names at most 16383. Every call on a handle whose key was deleted (by this or
// another process) answers ERROR_KEY_DELETED. A handle opened before the current panel changed or
// before CloseRegistryStore answers ERROR_INVALID_HANDLE. Last-write times are not kept: every
// FILETIME asked for is zeroed. Errors come back as the result; the last error is left alone.
LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, DWORD samDesired,
                     SECURITY_ATTRIBUTES* security, HKEY* result, DWORD* disposition);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, DWORD samDesired, HKEY* result);
LONG RegCloseKey(HKEY key);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataSize);
// nameLength in characters: on entry the buffer with room for the terminating zero, on success the
// name without it. When the name does not fit the answer is ERROR_MORE_DATA and nameLength the
// buffer needed (with the zero). RegEnumValueW reports data the way RegQueryValueExW does.
LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, DWORD* nameLength, DWORD* reserved, LPWSTR keyClass,
                   DWORD* classLength, FILETIME* lastWrite);
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, DWORD* valueNameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataSize);
// Deletes a key and everything below it.
// A NULL or empty subKey is refused with 87: a key is deleted through its parent.
LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey);
LONG RegDeleteValueW(HKEY key, LPCWSTR valueName);
LONG RegFlushKey(HKEY key);
LONG RegQueryInfoKeyW(HKEY key, LPWSTR keyClass, DWORD* classLength, DWORD* reserved, DWORD* subKeys,
                      DWORD* maxSubKeyLength, DWORD* maxClassLength, DWORD* values, DWORD* maxValueNameLength,
                      DWORD* maxValueLength, DWORD* securityDescriptor, FILETIME* lastWrite);

}  // namespace ce
