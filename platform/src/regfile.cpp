// The .reg text format: hive files and regedit's scripts, parsed into key blocks and written from
// a tree of keys.
#include "regfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/codepage.h"
#include "strutil.h"

namespace platform::reg::detail {

const char kHeader5[] = "Windows Registry Editor Version 5.00";

namespace {

const char kHeader4[] = "REGEDIT4";
// The scripts of the first registry, which held only HKEY_CLASSES_ROOT: one line per key,
// "HKEY_CLASSES_ROOT\key = value" setting the key's default value.
const char kHeader31[] = "REGEDIT";

// ---- small text helpers -----------------------------------------------------------------------

bool isHexDigit(char c) { return platform::hexDigitValue(c) >= 0; }

// A quoted name or string starting at s[pos] == '"'. Only \\ and \" are escapes (as regedit
// writes them); a backslash before anything else stands for itself, which keeps hand-written
// paths such as "C:\Temp" intact. regedit refuses "\0", which would cut the text at a NUL.
bool parseQuoted(const std::string& s, size_t pos, std::string* out, size_t* end,
                 std::string* why) {
  out->clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      *out += s[++i];
    } else if (c == '\\' && i + 1 < s.size() && s[i + 1] == '0') {
      *why = "\"\\0\" in a quoted string";
      return false;
    } else if (c == '"') {
      *end = i + 1;
      return true;
    } else {
      *out += c;
    }
  }
  *why = "unterminated string";
  return false;
}

std::string quote(const std::string& s) {
  std::string q = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

bool parseHexBytes(const std::string& list, std::vector<uint8_t>* out) {
  out->clear();
  std::string t = platform::detail::trim(list);
  if (t.empty()) return true;
  size_t start = 0;
  while (start <= t.size()) {
    size_t comma = t.find(',', start);
    std::string tok =
        platform::detail::trim(t.substr(start, comma == std::string::npos ? comma : comma - start));
    if (tok.empty()) {
      // Only a trailing comma may leave an empty item.
      if (comma != std::string::npos) return false;
      break;
    }
    if (tok.size() > 2 || !isHexDigit(tok[0]) || (tok.size() == 2 && !isHexDigit(tok[1])))
      return false;
    out->push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

// Multi-string data "a\0b\0\0" -> {"a", "b"}. The last terminator is dropped before splitting, so
// that an empty string inside the list survives a round trip; data without the list terminator
// (as some programs write it) reads the same.
std::vector<std::string> splitMulti(std::string data) {
  std::vector<std::string> out;
  if (data.empty() || data == std::string(1, '\0')) return out;
  if (data.size() >= 2 && data[data.size() - 1] == '\0' && data[data.size() - 2] == '\0')
    data.pop_back();
  size_t start = 0;
  while (start < data.size()) {
    size_t z = data.find('\0', start);
    if (z == std::string::npos) {
      out.push_back(data.substr(start));
      break;
    }
    out.push_back(data.substr(start, z - start));
    start = z + 1;
  }
  return out;
}

// Raw data of a hex(n) line -> a value. Version 5.00 files carry strings as UTF-16LE, REGEDIT4
// files in the ANSI code page. A string's data ends in its terminator; only that one is dropped,
// so that NULs the program stored before it stay.
Value valueFromRaw(uint32_t type, const std::vector<uint8_t>& raw, bool unicode) {
  std::string bytes(raw.begin(), raw.end());
  auto text = [&](const std::string& b) {
    return unicode ? utf16leToUtf8(b) : platform::codepage::ansiToUtf8(b);
  };
  auto dropTerminator = [](std::string t) {
    if (!t.empty() && t.back() == '\0') t.pop_back();
    return t;
  };
  Value v;
  v.type = type;
  if (raw.empty() &&
      (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ || type == REG_DWORD)) {
    v.noData = true;
    return v;
  }
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      v.text = unicode ? dropTerminator(text(bytes)) : text(dropTerminator(bytes));
      break;
    case REG_MULTI_SZ:
      if (unicode) {
        v.multi = splitMulti(text(bytes));
      } else {
        for (const std::string& piece : splitMulti(bytes)) v.multi.push_back(text(piece));
      }
      break;
    case REG_DWORD:
      if (raw.size() == 4) {
        v.dword = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[2]) << 16 |
                  uint32_t(raw[3]) << 24;
      } else {
        v.binary = raw;
      }
      break;
    default:
      v.binary = raw;
  }
  return v;
}

// What may follow the data of a value line: blanks, then nothing or a ";" comment. regedit
// refuses a line with anything else after its data, "#" included.
bool onlyCommentAfter(const std::string& rest) {
  size_t p = rest.find_first_not_of(" \t");
  return p == std::string::npos || rest[p] == ';';
}

// The type of "hex:" or "hex(n):" at the start of `data`, and where its byte list begins.
bool parseHexType(const std::string& data, uint32_t* type, size_t* listStart) {
  if (!startsWithNoCase(data, "hex")) return false;
  if (data.size() > 3 && data[3] == ':') {
    *type = REG_BINARY;
    *listStart = 4;
    return true;
  }
  if (data.size() <= 3 || data[3] != '(') return false;
  size_t close = data.find(')', 4);
  if (close == std::string::npos || close == 4 || close - 4 > 8 || close + 1 >= data.size() ||
      data[close + 1] != ':')
    return false;
  for (size_t k = 4; k < close; ++k)
    if (!isHexDigit(data[k])) return false;
  *type = static_cast<uint32_t>(std::stoul(data.substr(4, close - 4), nullptr, 16));
  *listStart = close + 2;
  return true;
}

// The data part of a value line that is no hex data (after "="). False with a reason when it is
// not readable.
bool parseData(const std::string& dataIn, ValueLine* out, std::string* why) {
  std::string data = platform::detail::trim(dataIn);
  if (!data.empty() && data[0] == '-' && onlyCommentAfter(data.substr(1))) {
    out->remove = true;
    return true;
  }
  if (!data.empty() && data[0] == '"') {
    size_t end = 0;
    std::string text;
    if (!parseQuoted(data, 0, &text, &end, why)) return false;
    if (!onlyCommentAfter(data.substr(end))) {
      *why = "text after the string";
      return false;
    }
    // REGEDIT4 files are ANSI; the decoder has turned them into UTF-8 already.
    out->value = Value::sz(text);
    return true;
  }
  if (startsWithNoCase(data, "dword:")) {
    const size_t b = std::min(data.find_first_not_of(" \t", 6), data.size());
    size_t e = b;
    while (e < data.size() && isHexDigit(data[e])) ++e;
    if (e == b || e - b > 8 || !onlyCommentAfter(data.substr(e))) {
      *why = "bad dword";
      return false;
    }
    out->value =
        Value::fromDword(static_cast<uint32_t>(std::stoul(data.substr(b, e - b), nullptr, 16)));
    return true;
  }
  *why = "unknown kind of value";
  return false;
}

void appendHex(const std::string& prefix, const std::vector<uint8_t>& bytes, const char* eol,
               std::string* out) {
  // regedit keeps lines within 80 columns, continuing them with "\" and two spaces.
  std::string line = prefix;
  size_t col = line.size();
  char hx[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(hx, sizeof hx, "%02x", bytes[i]);
    line += hx;
    col += 2;
    if (i + 1 < bytes.size()) {
      line += ',';
      ++col;
      if (col >= 76) {
        line += '\\';
        line += eol;
        line += "  ";
        col = 2;
      }
    }
  }
  *out += line;
  *out += eol;
}

std::vector<uint8_t> toBytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

std::string utf16z(const std::string& text) { return utf8ToUtf16le(text) + std::string(2, '\0'); }

void writeValue(const std::string& name, const Value& v, const char* eol, bool asRegedit,
                std::string* out) {
  std::string prefix = name.empty() ? "@=" : quote(name) + "=";
  char buf[32];
  if (v.noData) {
    switch (v.type) {
      case REG_SZ:
        // regedit shows a string without data as an empty one; the hive keeps what it is.
        *out += prefix + (asRegedit ? "\"\"" : "hex(1):") + eol;
        return;
      case REG_EXPAND_SZ:
      case REG_MULTI_SZ:
      case REG_DWORD:
        std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
        *out += prefix + buf + eol;
        return;
      default:
        break;
    }
  }
  switch (v.type) {
    case REG_SZ: {
      // regedit writes a string as the text it shows: up to its first NUL.
      const std::string text = asRegedit ? v.text.substr(0, v.text.find('\0')) : v.text;
      // A line break or NUL cannot stand inside a quoted line; hex(1) keeps such text intact.
      if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
        *out += prefix + quote(text) + eol;
      } else {
        appendHex(prefix + "hex(1):", toBytes(utf16z(text)), eol, out);
      }
      return;
    }
    case REG_EXPAND_SZ:
      appendHex(prefix + "hex(2):", toBytes(utf16z(v.text)), eol, out);
      return;
    case REG_DWORD:
      if (v.binary.empty()) {
        std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
        *out += prefix + buf + eol;
      } else {
        appendHex(prefix + "hex(4):", v.binary, eol, out);
      }
      return;
    case REG_MULTI_SZ: {
      std::string data;
      for (const std::string& s : v.multi) data += utf16z(s);
      data += std::string(2, '\0');
      if (v.multi.empty()) data.resize(2);
      appendHex(prefix + "hex(7):", toBytes(data), eol, out);
      return;
    }
    case REG_BINARY:
      appendHex(prefix + "hex:", v.binary, eol, out);
      return;
    default:
      std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
      appendHex(prefix + buf, v.binary, eol, out);
  }
}

// Finds the key of `path` below `base`, creating what is missing.
Node* makePath(Node* base, const std::vector<std::string>& path) {
  Node* n = base;
  for (const std::string& p : path) n = n->addChild(p);
  return n;
}

}  // namespace

// ---- encodings ---------------------------------------------------------------------------

std::string utf8ToUtf16le(const std::string& text) {
  std::string out;
  for (char16_t u : platform::codepage::utf8ToUtf16(text)) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

namespace {
std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned char lo = static_cast<unsigned char>(bytes[i + (bigEndian ? 1 : 0)]);
    unsigned char hi = static_cast<unsigned char>(bytes[i + (bigEndian ? 0 : 1)]);
    units += static_cast<char16_t>(lo | hi << 8);
  }
  return platform::codepage::utf16ToUtf8(units);
}
}  // namespace

std::string utf16leToUtf8(const std::string& bytes) { return utf16ToUtf8(bytes, false); }

std::string decodeFileBytes(const std::string& bytes) {
  auto has = [&](const char* bom, size_t n) { return bytes.compare(0, n, bom, n) == 0; };
  if (has("\xFF\xFE", 2)) return utf16leToUtf8(bytes.substr(2));
  if (has("\xFE\xFF", 2)) return utf16ToUtf8(bytes.substr(2), true);
  if (has("\xEF\xBB\xBF", 3)) return bytes.substr(3);
  // A file saved as "Unicode" without its BOM still starts with an ASCII letter and a zero.
  if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return utf16leToUtf8(bytes);
  if (platform::codepage::isValidUtf8(bytes)) return bytes;
  return platform::codepage::ansiToUtf8(bytes);
}

// ---- parsing ------------------------------------------------------------------------------------

namespace {

// Lines end at CR LF, LF or a CR alone.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return lines;
}

// A "[key]" or "[-key]" line.
bool parseKeyLine(const std::string& s, KeyBlock* b, std::string* why) {
  size_t close = s.rfind(']');
  if (close == std::string::npos) {
    *why = "key line without \"]\"";
    return false;
  }
  std::string inner = s.substr(1, close - 1);
  if (!inner.empty() && inner[0] == '-') {
    b->remove = true;
    inner.erase(0, 1);
  }
  std::vector<std::string> parts = splitPath(inner);
  Root root;
  if (parts.empty() || !parseRootName(parts[0], &root)) {
    *why = "unknown root key \"" + (parts.empty() ? inner : parts[0]) + "\"";
    return false;
  }
  parts.erase(parts.begin());
  if (b->remove && parts.empty()) {
    *why = "a root key cannot be deleted";
    return false;
  }
  b->hive = root;
  b->path = std::move(parts);
  return true;
}

// The byte list of hex data that starts on line *i after "hex...:", with its continuations: a
// line that ends in "\" (before any ";" comment) goes on at the next line that is not blank.
// That line belongs to the value whatever it holds, as regedit reads it: when it is no hex data
// (a comment, a "\" alone, the next value or key) the value is dropped and the line with it.
// False when the data cannot be read; *i is then at the last line that belongs to it.
bool gatherHexList(const std::vector<std::string>& lines, size_t* i, std::string part,
                   std::string* list, std::string* why) {
  list->clear();
  for (;;) {
    size_t comment = part.find(';');
    if (comment != std::string::npos) part.erase(comment);
    part = platform::detail::trim(part);
    const bool more = !part.empty() && part.back() == '\\';
    if (more) {
      part = platform::trimRight(part.substr(0, part.size() - 1));
      // regedit goes on only after a complete byte and its comma.
      if (!part.empty() && part.back() != ',') {
        *why = "\"\\\" right after a byte";
        return false;
      }
    }
    *list += part;
    if (!more) return true;
    size_t next = *i + 1;
    std::string t;
    for (; next < lines.size(); ++next) {
      t = platform::detail::trim(lines[next]);
      if (!t.empty()) break;
    }
    if (next == lines.size()) {
      *i = next - 1;
      return true;
    }
    *i = next;
    if (!isHexDigit(t[0])) {
      *why = "continuation without hex data";
      return false;
    }
    part = t;
  }
}

// A value line ("name"=data or @=data) starting at line *i, which moves to its last line.
bool parseValueLine(const std::vector<std::string>& lines, size_t* i, bool unicode, ValueLine* v,
                    std::string* why) {
  const std::string s = platform::detail::trim(lines[*i]);
  size_t pos;
  if (s[0] == '@') {
    pos = 1;
  } else if (!parseQuoted(s, 0, &v->name, &pos, why)) {
    *why = "value name: " + *why;
    return false;
  }
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  if (pos >= s.size() || s[pos] != '=') {
    *why = "\"=\" expected after the value name";
    return false;
  }
  const std::string data = platform::detail::trim(s.substr(pos + 1));
  uint32_t type;
  size_t listStart;
  if (!parseHexType(data, &type, &listStart)) {
    if (startsWithNoCase(data, "hex")) {
      *why = "bad hex type";
      return false;
    }
    return parseData(data, v, why);
  }
  std::string list;
  std::vector<uint8_t> raw;
  if (!gatherHexList(lines, i, data.substr(listStart), &list, why)) return false;
  if (!parseHexBytes(list, &raw)) {
    *why = "bad hex data";
    return false;
  }
  v->value = valueFromRaw(type, raw, unicode);
  return true;
}

// A line of a REGEDIT script: "HKEY_CLASSES_ROOT\key" or "HKEY_CLASSES_ROOT\key = value". The
// value is the rest of the line, unquoted, without the blanks around it.
bool parseClassicLine(const std::string& s, KeyBlock* b, std::string* why) {
  size_t eq = s.find(" = ");
  size_t valueStart = eq + 3;
  if (eq == std::string::npos) {
    eq = s.find('=');
    valueStart = eq + 1;
  }
  std::vector<std::string> parts = splitPath(platform::detail::trim(s.substr(0, eq)));
  Root root;
  if (parts.empty() || !parseRootName(parts[0], &root) || root != Root::ClassesRoot) {
    *why = "a REGEDIT line names a key below HKEY_CLASSES_ROOT";
    return false;
  }
  parts.erase(parts.begin());
  b->hive = root;
  b->path = std::move(parts);
  if (eq != std::string::npos) {
    ValueLine v;
    v.value = Value::sz(platform::detail::trim(s.substr(valueStart)));
    b->values.push_back(std::move(v));
  }
  return true;
}

bool parseClassicScript(const std::vector<std::string>& lines, size_t first,
                        std::vector<KeyBlock>* blocks, std::string* error, bool strict) {
  std::vector<KeyBlock> out;
  for (size_t i = first; i < lines.size(); ++i) {
    const std::string s = platform::detail::trim(lines[i]);
    if (s.empty() || s[0] == ';') continue;
    KeyBlock b;
    b.line = static_cast<int>(i + 1);
    std::string why;
    if (parseClassicLine(s, &b, &why)) {
      out.push_back(std::move(b));
    } else if (strict) {
      if (error) *error = "line " + std::to_string(i + 1) + ": " + why;
      return false;
    }
  }
  *blocks = std::move(out);
  return true;
}

}  // namespace

bool parseRegText(const std::string& text, std::vector<KeyBlock>* blocks, std::string* error,
                  bool strict) {
  const std::vector<std::string> lines = splitLines(text);
  auto fail = [&](size_t index, const std::string& why) {
    if (error) *error = "line " + std::to_string(index + 1) + ": " + why;
    return false;
  };

  size_t i = 0;
  while (i < lines.size() && platform::detail::trim(lines[i]).empty()) ++i;
  if (i == lines.size()) {
    if (error) *error = "empty file";
    return false;
  }
  const std::string header = platform::detail::trim(lines[i]);
  bool unicode;
  if (header == kHeader5) {
    unicode = true;
  } else if (header == kHeader4) {
    unicode = false;
  } else if (header == kHeader31) {
    return parseClassicScript(lines, i + 1, blocks, error, strict);
  } else {
    return fail(i, "not a registry file (no \"" + std::string(kHeader5) + "\" header)");
  }

  std::vector<KeyBlock> out;
  // Value lines belong to the last "[key]"; after "[-key]" they mean nothing, and after a key
  // line that cannot be read they have no key.
  enum class Place { NoKey, Key, DeletedKey } place = Place::NoKey;
  for (++i; i < lines.size(); ++i) {
    const std::string s = platform::detail::trim(lines[i]);
    if (s.empty() || s[0] == ';') continue;
    const size_t first = i;
    std::string why;
    if (s[0] == '[') {
      KeyBlock b;
      b.line = static_cast<int>(i + 1);
      if (parseKeyLine(s, &b, &why)) {
        place = b.remove ? Place::DeletedKey : Place::Key;
        out.push_back(std::move(b));
        continue;
      }
      place = Place::NoKey;
    } else if (s[0] == '"' || s[0] == '@') {
      ValueLine v;
      if (parseValueLine(lines, &i, unicode, &v, &why)) {
        if (place == Place::Key) {
          out.back().values.push_back(std::move(v));
          continue;
        }
        if (place == Place::DeletedKey) continue;
        why = "value outside a key";
      }
    } else {
      why = "cannot read \"" + s + "\"";
    }
    // regedit skips what it cannot read; a hive must be read whole or not at all.
    if (strict) return fail(first, why);
  }
  *blocks = std::move(out);
  return true;
}

void applyBlock(const KeyBlock& b, Node* tree) {
  if (b.remove) {
    std::vector<std::string> parent(b.path.begin(), b.path.end() - 1);
    Node* n = tree;
    for (const std::string& p : parent) {
      n = n->child(p);
      if (!n) break;
    }
    if (n) n->removeChild(b.path.back());
    return;
  }
  Node* key = makePath(tree, b.path);
  for (const ValueLine& v : b.values) {
    if (v.remove) {
      key->removeValue(v.name);
    } else {
      key->setValue(v.name, v.value);
    }
  }
}

void applyBlocks(const std::vector<KeyBlock>& blocks, Root hive, Node* tree) {
  for (const KeyBlock& b : blocks)
    if (b.hive == hive) applyBlock(b, tree);
}

void writeKey(const std::string& fullName, const Node& node, bool recursive, const char* eol,
              std::string* out, bool asRegedit) {
  *out += "[" + fullName + "]" + eol;
  for (const auto& v : node.values) writeValue(v.first, v.second, eol, asRegedit, out);
  *out += eol;
  if (!recursive) return;
  for (const auto& c : node.children)
    writeKey(fullName + "\\" + c->name, *c, true, eol, out, asRegedit);
}

}  // namespace platform::reg::detail
