#pragma once
// Zip archives written entry by entry, names taken as they stand (so that a test can write what no
// honest packer would).
#include <string>
#include <vector>

namespace xzip_test {

struct Entry {
  std::string name;     // a name ending in "/" is a folder
  std::string content;  // for files
  unsigned mode = 0;    // Unix mode with its type bits; 0 leaves the archive's default
};

// Writes the archive; false when libzip refuses.
bool writeArchive(const std::string& path, const std::vector<Entry>& entries);

}  // namespace xzip_test
