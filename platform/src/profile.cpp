#include "platform/profile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/knownfolders.h"
#include "platform/paths.h"
#include "strutil.h"

namespace platform::profile {

namespace {

struct Parsed {
  std::vector<std::string> lines;
  std::string eol = "\r\n";
  bool exists = false;
};

// As on Windows, a file named without any folder is one of the Windows folder.
std::string located(const std::string& file) {
  if (file.find_first_of("/\\") != std::string::npos) return file;
  return paths::toNativeFrom(knownfolders::path(knownfolders::Folder::Windows), file);
}

Parsed readLines(const std::string& file) {
  Parsed p;
  std::ifstream in(file, std::ios::binary);
  if (!in) return p;
  p.exists = true;
  std::ostringstream ss;
  ss << in.rdbuf();
  const std::string all = ss.str();
  // A file of LF line ends keeps them; CR LF and CR alone (old Macs) are written as CR LF.
  if (all.find('\r') == std::string::npos && all.find('\n') != std::string::npos) p.eol = "\n";
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find_first_of("\r\n", start);
    p.lines.push_back(
        all.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + (all.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return p;
}

// The section name of a "[name]" line, or false.
bool sectionOf(const std::string& raw, std::string* name) {
  std::string t = detail::trim(raw);
  if (t.empty() || t[0] != '[') return false;
  size_t close = t.find(']');
  *name = detail::trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
  return true;
}

bool isComment(const std::string& t) { return !t.empty() && t[0] == ';'; }

// Splits "key = value" (value with one pair of quotes removed). Lines without "=" are keys
// with an empty value, as Windows reads them.
void keyValueOf(const std::string& raw, std::string* key, std::string* value) {
  size_t eq = raw.find('=');
  *key = detail::trim(raw.substr(0, eq));
  std::string v = eq == std::string::npos ? std::string() : detail::trim(raw.substr(eq + 1));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  *value = v;
}

// Index range [begin, end) of the lines of the first section named `section`; begin is the
// header line. False when there is no such section.
bool sectionRange(const Parsed& p, const std::string& section, size_t* begin, size_t* end) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    std::string name;
    if (sectionOf(p.lines[i], &name) && detail::equalsNoCase(name, section)) {
      size_t j = i + 1;
      std::string other;
      while (j < p.lines.size() && !sectionOf(p.lines[j], &other)) ++j;
      *begin = i;
      *end = j;
      return true;
    }
  }
  return false;
}

// Calls fn(index, key, value) for each entry of the first section named `section` (only the
// first counts, as on Windows) until fn returns false. False when there is no such section.
template <typename Fn>
bool forEachEntry(const Parsed& p, const std::string& section, Fn fn) {
  size_t begin, end;
  if (!sectionRange(p, section, &begin, &end)) return false;
  for (size_t i = begin + 1; i < end; ++i) {
    std::string t = detail::trim(p.lines[i]);
    if (t.empty() || isComment(t)) continue;
    std::string k, v;
    keyValueOf(p.lines[i], &k, &v);
    if (!fn(i, k, v)) break;
  }
  return true;
}

bool findValue(const Parsed& p, const std::string& section, const std::string& key,
               std::string* value) {
  bool found = false;
  forEachEntry(p, section, [&](size_t, const std::string& k, const std::string& v) {
    if (!detail::equalsNoCase(k, key)) return true;
    *value = v;
    found = true;
    return false;
  });
  return found;
}

bool writeLines(const std::string& file, const Parsed& p) {
  std::string out;
  for (const std::string& l : p.lines) out += l + p.eol;
  // Written in place, as Windows does: a read-only file must fail rather than be replaced.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t off = 0;
  bool ok = true;
  while (off < out.size()) {
    ssize_t n = ::write(fd, out.data() + off, out.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    off += size_t(n);
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

}  // namespace

std::string getString(const std::string& file, const std::string& section, const std::string& key,
                      const std::string& defaultValue, std::size_t bufferSize) {
  if (bufferSize == 0) return std::string();
  std::string value;
  Parsed p = readLines(located(file));
  if (!p.exists || !findValue(p, section, key, &value)) {
    // Windows cuts the default's trailing blanks.
    value = defaultValue;
    value.erase(value.find_last_not_of(' ') + 1);
  }
  if (value.size() > bufferSize - 1) value.resize(bufferSize - 1);
  return value;
}

int getInt(const std::string& file, const std::string& section, const std::string& key,
           int defaultValue) {
  std::string v;
  Parsed p = readLines(located(file));
  if (!p.exists || !findValue(p, section, key, &v) || v.empty()) return defaultValue;
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  uint32_t acc = 0;  // wraps like the unsigned result Windows computes
  while (i < v.size() && v[i] >= '0' && v[i] <= '9') acc = acc * 10u + uint32_t(v[i++] - '0');
  if (negative) acc = 0u - acc;
  return static_cast<int>(acc);
}

bool writeString(const std::string& fileName, const std::string& section, const std::string& key,
                 const std::string& value) {
  const std::string file = located(fileName);
  Parsed p = readLines(file);
  const std::string line = key + "=" + value;
  size_t begin, end;
  if (!sectionRange(p, section, &begin, &end)) {
    // Right after the last line: Windows adds no blank line before a new section.
    p.lines.push_back("[" + section + "]");
    p.lines.push_back(line);
    return writeLines(file, p);
  }
  size_t lastEntry = begin;
  for (size_t i = begin + 1; i < end; ++i) {
    std::string t = detail::trim(p.lines[i]);
    if (t.empty()) continue;
    lastEntry = i;
    if (isComment(t)) continue;
    std::string k, v;
    keyValueOf(p.lines[i], &k, &v);
    if (detail::equalsNoCase(k, key)) {
      p.lines[i] = k + "=" + value;
      return writeLines(file, p);
    }
  }
  p.lines.insert(p.lines.begin() + long(lastEntry) + 1, line);
  return writeLines(file, p);
}

bool deleteKey(const std::string& fileName, const std::string& section, const std::string& key) {
  const std::string file = located(fileName);
  Parsed p = readLines(file);
  // Windows leaves an empty file behind when there was none.
  if (!p.exists) return writeLines(file, p);
  size_t line = 0;
  forEachEntry(p, section, [&](size_t i, const std::string& k, const std::string&) {
    if (!detail::equalsNoCase(k, key)) return true;
    line = i;
    return false;
  });
  if (line == 0) return true;
  p.lines.erase(p.lines.begin() + long(line));
  return writeLines(file, p);
}

bool deleteSection(const std::string& fileName, const std::string& section) {
  const std::string file = located(fileName);
  Parsed p = readLines(file);
  size_t begin, end;
  if (!p.exists) return writeLines(file, p);
  if (!sectionRange(p, section, &begin, &end)) return true;
  p.lines.erase(p.lines.begin() + long(begin), p.lines.begin() + long(end));
  return writeLines(file, p);
}

std::vector<std::string> sectionNames(const std::string& file) {
  std::vector<std::string> out;
  for (const std::string& raw : readLines(located(file)).lines) {
    std::string name;
    if (sectionOf(raw, &name)) out.push_back(name);
  }
  return out;
}

std::vector<std::string> keyNames(const std::string& file, const std::string& section) {
  std::vector<std::string> out;
  const Parsed p = readLines(located(file));
  forEachEntry(p, section, [&](size_t i, const std::string& k, const std::string&) {
    // Windows lists only the lines that assign a value.
    if (p.lines[i].find('=') != std::string::npos) out.push_back(k);
    return true;
  });
  return out;
}

}  // namespace platform::profile
