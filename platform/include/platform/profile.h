#pragma once
// Private-profile (INI) functions with Win32 semantics over real files.
//  - missing file, section or key gives the default;
//  - sections and keys are matched without regard to ASCII letter case;
//  - names and values are trimmed of blanks; one pair of surrounding quotes is removed from values;
//  - a value longer than the buffer is cut to bufferSize - 1 bytes;
//  - integers are read like GetPrivateProfileInt: leading blanks, an optional sign, decimal digits
//    up to the first non-digit; a value with no digits gives 0 (not the default);
//  - lines end at CR LF, LF or a CR alone; a file is written back with CR LF unless it had LF
//    line ends only;
//  - a file named without a folder ("win.ini") is one of the Windows folder.
// Bytes are passed through untouched (the file's encoding is the caller's business).
#include <cstddef>
#include <string>
#include <vector>

namespace platform::profile {

// GetPrivateProfileString: the value (cut to bufferSize - 1 bytes); bufferSize 0 gives "". The
// default is given without its trailing blanks.
std::string getString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& defaultValue, std::size_t bufferSize = 4096);

// GetPrivateProfileInt.
int getInt(const std::string& file, const std::string& section, const std::string& key,
           int defaultValue);

// WritePrivateProfileString: creates the file and section when missing (a new section follows
// the last line); false when the file cannot be written. Deleting a key or a section of a file
// that does not exist leaves an empty file, as Windows does.
bool writeString(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value);
bool deleteKey(const std::string& file, const std::string& section, const std::string& key);
bool deleteSection(const std::string& file, const std::string& section);

// Section names and key names in file order; only lines with "=" count as keys.
std::vector<std::string> sectionNames(const std::string& file);
std::vector<std::string> keyNames(const std::string& file, const std::string& section);

}  // namespace platform::profile
