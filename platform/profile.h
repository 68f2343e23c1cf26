// The private-profile (INI) operations: a text file of bracketed sections and
// key=value lines, read and written one key at a time. On Windows these are
// the system's own functions. On Linux they are a reader and writer of our own
// that behave as the Windows ones do for everything the module uses: section
// and key names match without regard to case, blanks around names and values
// do not count, a value in matching quotes loses them, the first of duplicate
// sections and keys is the one that counts, and a missing file or key gives
// the caller's default. Text is 8-bit ANSI (UTF-8 on Linux).
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// GetPrivateProfileStringA with a key: copies the key's value (or
// `defaultValue` when the file, the section or the key is missing, or the key
// has no '=') into `buffer` of `size` characters, cut to size - 1 characters
// and terminated, and returns the number of characters copied. A `size` of 0
// copies nothing and gives 0.
std::uint32_t ReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                                std::uint32_t size, const std::string& path);

// GetPrivateProfileIntA: the value's leading decimal number with an optional
// sign, wrapped to 32 bits; 0 when the value does not begin with one;
// `defaultValue` when the file or the key is missing or the value is empty.
std::int32_t ReadProfileInt(const char* section, const char* key, std::int32_t defaultValue,
                            const std::string& path);

// WritePrivateProfileStringA with a key: sets the key (adding the section and
// the key when they are missing), or removes the key when `value` is null.
// Creates the file when its folder exists. False when the file cannot be
// written (its folder is missing, it is read-only, it is a folder). Lines it
// does not change stay as they were.
bool WriteProfileValue(const char* section, const char* key, const char* value, const std::string& path);

}  // namespace platform
