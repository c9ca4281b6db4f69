#include "dn.h"

#include <cctype>
#include <utility>
#include <vector>

#include "platform/text.h"

namespace quenlida {

namespace {

// One "name=value" part, its escapes resolved. Blanks that were escaped or quoted stay.
bool splitPart(const std::string& part, std::pair<std::string, std::string>* out) {
  const size_t eq = part.find('=');
  if (eq == std::string::npos) return false;
  const std::string name = platform::trim(part.substr(0, eq), " ");
  const std::string raw = part.substr(eq + 1);
  size_t i = 0;
  while (i < raw.size() && raw[i] == ' ') ++i;
  std::string value;
  size_t kept = 0;  // the length of `value` that trimming must keep
  bool quoted = false;
  if (i < raw.size() && raw[i] == '"') {
    quoted = true;
    ++i;
  }
  for (; i < raw.size(); ++i) {
    const char c = raw[i];
    if (quoted && c == '"') {
      quoted = false;
      kept = value.size();
      for (++i; i < raw.size(); ++i)
        if (raw[i] != ' ') return false;  // nothing may follow the closing quote
      break;
    }
    if (c == '\\') {
      if (i + 2 < raw.size() && platform::hexDigitValue(raw[i + 1]) >= 0 &&
          platform::hexDigitValue(raw[i + 2]) >= 0) {
        value +=
            char(platform::hexDigitValue(raw[i + 1]) * 16 + platform::hexDigitValue(raw[i + 2]));
        i += 2;
      } else if (i + 1 < raw.size()) {
        value += raw[++i];
      } else {
        return false;
      }
      kept = value.size();
      continue;
    }
    value += c;
    if (c != ' ' || quoted) kept = value.size();
  }
  if (quoted) return false;
  value.resize(kept);
  if (name.empty() || value.empty()) return false;
  *out = {name, value};
  return true;
}

// Splits on the separators that are not escaped or inside a quoted value (one whose first
// character, after blanks, is a quote).
std::vector<std::string> splitOn(const std::string& text, const char* separators, bool quotes) {
  std::vector<std::string> parts;
  std::string current;
  bool quoted = false, valueStarts = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\\' && i + 1 < text.size()) {
      current += c;
      current += text[++i];
      valueStarts = false;
      continue;
    }
    if (quotes && c == '"' && (quoted || valueStarts)) quoted = !quoted;
    if (!quoted && std::string(separators).find(c) != std::string::npos) {
      parts.push_back(current);
      current.clear();
      valueStarts = false;
      continue;
    }
    if (c == '=' && current.find('=') == std::string::npos)
      valueStarts = true;
    else if (c != ' ')
      valueStarts = false;
    current += c;
  }
  parts.push_back(current);
  return parts;
}

}  // namespace

NamePtr parseDn(const std::string& text) {
  const std::string t = platform::trim(text, " ");
  if (t.empty()) return nullptr;
  std::vector<std::string> parts;
  if (t[0] == '/') {
    parts = splitOn(t.substr(1), "/", false);
  } else {
    parts = splitOn(t, ",;", true);
    // Written most specific first; a name is kept most general first.
    std::vector<std::string> reversed(parts.rbegin(), parts.rend());
    parts.swap(reversed);
  }
  NamePtr name(X509_NAME_new());
  if (!name) return nullptr;
  for (const std::string& part : parts) {
    std::pair<std::string, std::string> entry;
    if (!splitPart(part, &entry) ||
        X509_NAME_add_entry_by_txt(name.get(), entry.first.c_str(), MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entry.second.data()),
                                   int(entry.second.size()), -1, 0) != 1)
      return nullptr;
  }
  return name;
}

}  // namespace quenlida
