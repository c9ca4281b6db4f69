#include "token_ini.h"

#include <cstdint>
#include <fstream>
#include <iterator>

#include "platform/ascii.h"
#include "platform/text.h"

namespace tokenstore {

bool IniSnapshot::read(const std::string& file) {
  exists_ = false;
  sections_.clear();
  std::string all;
  {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    all.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  exists_ = true;
  Section* current = nullptr;  // entries before any section header belong to none
  size_t start = 0;
  while (start < all.size()) {
    const size_t nl = all.find('\n', start);
    const std::string line =
        platform::trim(all.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    start = nl == std::string::npos ? all.size() : nl + 1;
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      sections_.push_back({platform::trim(line.substr(
                               1, close == std::string::npos ? std::string::npos : close - 1)),
                           {}});
      current = &sections_.back();
      continue;
    }
    if (!current) continue;
    const size_t eq = line.find('=');
    std::string value =
        eq == std::string::npos ? std::string() : platform::trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    current->entries.emplace_back(platform::trim(line.substr(0, eq)), std::move(value));
  }
  return true;
}

const std::string* IniSnapshot::find(const std::string& section, const std::string& key) const {
  for (const Section& s : sections_) {
    if (!platform::equalsNoCase(s.name, section)) continue;
    // Only the first section of a name counts.
    for (const auto& [k, v] : s.entries)
      if (platform::equalsNoCase(k, key)) return &v;
    return nullptr;
  }
  return nullptr;
}

std::string IniSnapshot::getString(const std::string& section, const std::string& key,
                                   const std::string& defaultValue) const {
  const std::string* v = find(section, key);
  return v ? *v : defaultValue;
}

int IniSnapshot::getInt(const std::string& section, const std::string& key,
                        int defaultValue) const {
  const std::string* found = find(section, key);
  if (!found || found->empty()) return defaultValue;
  const std::string& v = *found;
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t acc = 0;  // wraps as the private-profile reading does
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') acc = acc * 10u + uint32_t(v[i++] - '0');
  if (negative) acc = 0u - acc;
  return static_cast<int>(acc);
}

}  // namespace tokenstore
