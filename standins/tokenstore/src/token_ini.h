#pragma once
// token.ini read once and looked up many times. A token's state takes a dozen values of that one
// file, and reading it once per value made every request open and parse it a dozen times. The
// lookups keep the private-profile rules the file is written with (platform::profile): the first
// section and the first key of a name count, names without regard to ASCII case, blanks trimmed,
// one pair of quotes taken off a value, integers read as GetPrivateProfileInt reads them.
#include <string>
#include <utility>
#include <vector>

namespace tokenstore {

class IniSnapshot {
 public:
  // False when the file cannot be read; the snapshot is then empty.
  bool read(const std::string& file);
  bool exists() const { return exists_; }

  std::string getString(const std::string& section, const std::string& key,
                        const std::string& defaultValue) const;
  int getInt(const std::string& section, const std::string& key, int defaultValue) const;

 private:
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  const std::string* find(const std::string& section, const std::string& key) const;

  bool exists_ = false;
  std::vector<Section> sections_;
};

}  // namespace tokenstore
