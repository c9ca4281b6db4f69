// The .reg text format: parsing and writing, and regedit's import and export on top of it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/codepage.h"
#include "platform/winerror.h"
#include "regstore.h"
#include "regtree.h"
#include "regview.h"
#include "strutil.h"

namespace platform::reg {

namespace detail {

const char kHeader5[] = "Windows Registry Editor Version 5.00";

namespace {

const char kHeader4[] = "REGEDIT4";

// ---- small text helpers -----------------------------------------------------------------------

bool isHexDigit(char c) { return platform::hexDigitValue(c) >= 0; }

// A quoted name or string starting at s[pos] == '"'. Only \\ and \" are escapes (as regedit
// writes them); a backslash before anything else stands for itself, which keeps hand-written
// paths such as "C:\Temp" intact.
bool parseQuoted(const std::string& s, size_t pos, std::string* out, size_t* end) {
  out->clear();
  for (size_t i = pos + 1; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
      *out += s[++i];
    } else if (c == '"') {
      *end = i + 1;
      return true;
    } else {
      *out += c;
    }
  }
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
    if (!parseQuoted(data, 0, &text, &end)) {
      *why = "unterminated string";
      return false;
    }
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

// ---- Node ---------------------------------------------------------------------------------------

Node* Node::child(const std::string& childName) const {
  for (const auto& c : children)
    if (platform::detail::equalsNoCase(c->name, childName)) return c.get();
  return nullptr;
}

Node* Node::addChild(const std::string& childName, bool* created) {
  if (Node* c = child(childName)) {
    if (created) *created = false;
    return c;
  }
  // Windows keeps subkeys ordered by their upper-cased names, and enumerates them so; callers
  // that number keys ("Range9", "Range10") rely on that order.
  auto upper = [](const std::string& s) {
    std::string u = s;
    for (char& ch : u)
      if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
    return u;
  };
  const std::string key = upper(childName);
  auto at = children.begin();
  while (at != children.end() && upper((*at)->name) < key) ++at;
  auto node = std::make_unique<Node>();
  node->name = childName;
  Node* raw = node.get();
  children.insert(at, std::move(node));
  if (created) *created = true;
  return raw;
}

bool Node::removeChild(const std::string& childName) {
  for (auto it = children.begin(); it != children.end(); ++it) {
    if (platform::detail::equalsNoCase((*it)->name, childName)) {
      children.erase(it);
      return true;
    }
  }
  return false;
}

const Value* Node::value(const std::string& valueName) const {
  for (const auto& v : values)
    if (platform::detail::equalsNoCase(v.first, valueName)) return &v.second;
  return nullptr;
}

void Node::setValue(const std::string& valueName, const Value& v) {
  for (auto& existing : values) {
    if (platform::detail::equalsNoCase(existing.first, valueName)) {
      existing.second = v;
      return;
    }
  }
  values.emplace_back(valueName, v);
}

bool Node::removeValue(const std::string& valueName) {
  for (auto it = values.begin(); it != values.end(); ++it) {
    if (platform::detail::equalsNoCase(it->first, valueName)) {
      values.erase(it);
      return true;
    }
  }
  return false;
}

// ---- paths and encodings ------------------------------------------------------------------------

std::vector<std::string> splitPath(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t sep = path.find('\\', start);
    if (sep == std::string::npos) sep = path.size();
    if (sep > start) parts.push_back(path.substr(start, sep - start));
    start = sep + 1;
  }
  return parts;
}

std::string joinPath(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '\\';
    out += p;
  }
  return out;
}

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
// line that ends in "\" (before any ";" comment) goes on at the next line that is no blank or
// comment line. False when the data cannot be read; *i is then at the last line that belongs to
// it, so that a line that is no data is read again as a line of its own.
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
      if (!t.empty() && t[0] != ';' && t[0] != '#') break;
    }
    if (next == lines.size()) {
      *i = next - 1;
      return true;
    }
    if (!isHexDigit(t[0]) && t[0] != '\\') {
      *i = next - 1;
      *why = "continuation without hex data";
      return false;
    }
    *i = next;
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
  } else if (!parseQuoted(s, 0, &v->name, &pos)) {
    *why = "unterminated value name";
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

namespace {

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

// A block of HKEY_CLASSES_ROOT goes where the view sends it, as regedit's calls through the view
// would.
void applyViewBlock(const KeyBlock& b, const ViewTrees& trees) {
  if (b.remove) {
    viewDeleteKey(trees, b.path, true);
    return;
  }
  bool created = false;
  viewCreate(trees, b.path, &created);
  for (const ValueLine& v : b.values) {
    if (v.remove)
      viewDeleteValue(trees, b.path, v.name);
    else
      viewSetValue(trees, b.path, v.name, v.value);
  }
}

}  // namespace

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

}  // namespace detail

// ---- import and export --------------------------------------------------------------------------

bool importText(const std::string& regText, std::string* error) {
  std::vector<detail::KeyBlock> blocks;
  if (!detail::parseRegText(detail::decodeFileBytes(regText), &blocks, error, false)) return false;
  // The hives the file touches; the classes view touches the user's and the machine's.
  auto touches = [&](Root h) {
    for (const auto& b : blocks) {
      if (b.hive == h) return true;
      if (b.hive == Root::ClassesRoot && (h == Root::CurrentUser || h == Root::LocalMachine))
        return true;
    }
    return false;
  };
  std::vector<Root> hives;
  for (Root h : {Root::LocalMachine, Root::CurrentUser, Root::Users})
    if (touches(h)) hives.push_back(h);
  if (hives.empty()) return true;
  auto indexOf = [&](Root h) {
    return size_t(std::find(hives.begin(), hives.end(), h) - hives.begin());
  };
  long rc = detail::modifyHives(
      hives, [&](const std::vector<detail::Node*>& trees, std::vector<bool>* changed) {
        // In the file's order: a later block may change what an earlier one made.
        bool user = false, machine = false;
        for (const auto& b : blocks) {
          if (b.hive == Root::ClassesRoot) {
            detail::applyViewBlock(
                b, detail::ViewTrees{trees[indexOf(Root::CurrentUser)],
                                     trees[indexOf(Root::LocalMachine)], &user, &machine});
          } else {
            detail::applyBlock(b, trees[indexOf(b.hive)]);
            (*changed)[indexOf(b.hive)] = true;
          }
        }
        if (user) (*changed)[indexOf(Root::CurrentUser)] = true;
        if (machine) (*changed)[indexOf(Root::LocalMachine)] = true;
        return 0L;
      });
  if (rc != kErrorSuccess) {
    if (error) {
      *error = rc == kErrorAccessDenied
                   ? "access denied: writing HKEY_LOCAL_MACHINE needs an elevated user"
                   : "cannot write the registry (error " + std::to_string(rc) + ")";
    }
    return false;
  }
  return true;
}

bool importFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open " + path;
    return false;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::string why;
  if (!importText(ss.str(), &why)) {
    if (error) *error = path + ": " + why;
    return false;
  }
  return true;
}

bool exportText(const std::string& fullKey, std::string* out, std::string* error) {
  std::string body;
  if (platform::detail::trim(fullKey).empty()) {
    for (Root h : {Root::LocalMachine, Root::CurrentUser, Root::Users}) {
      long rc = detail::readHive(h, [&](const detail::Node& tree) {
        detail::writeKey(rootName(h), tree, true, "\r\n", &body, true);
        return 0L;
      });
      if (rc != kErrorSuccess) {
        if (error) *error = "cannot read " + rootName(h) + " (error " + std::to_string(rc) + ")";
        return false;
      }
    }
  } else {
    Root root;
    std::string sub;
    if (!splitFullPath(platform::detail::trim(fullKey), &root, &sub)) {
      if (error) *error = "unknown root key in \"" + fullKey + "\"";
      return false;
    }
    const std::vector<std::string> parts = detail::splitPath(sub);
    long rc;
    if (root == Root::ClassesRoot) {
      rc = detail::readHives(
          {Root::CurrentUser, Root::LocalMachine},
          [&](const std::vector<const detail::Node*>& trees) {
            const detail::ViewKey key = detail::viewFind(trees[0], trees[1], parts);
            if (!key.found) return kErrorFileNotFound;
            // Each name as the side the view shows spells it.
            std::string name = rootName(root);
            for (size_t k = 1; k <= parts.size(); ++k) {
              const detail::ViewKey step = detail::viewFind(
                  trees[0], trees[1],
                  std::vector<std::string>(parts.begin(), parts.begin() + long(k)));
              name += "\\" + (step.user ? step.user->name : step.machine->name);
            }
            detail::Node copy;
            detail::viewCopy(key, parts, &copy);
            detail::writeKey(name, copy, true, "\r\n", &body, true);
            return kErrorSuccess;
          });
    } else {
      rc = detail::readHive(root, [&](const detail::Node& tree) {
        const detail::Node* n = &tree;
        std::string name = rootName(root);
        for (const std::string& p : parts) {
          n = n->child(p);
          if (!n) return kErrorFileNotFound;
          name += "\\" + n->name;
        }
        detail::writeKey(name, *n, true, "\r\n", &body, true);
        return kErrorSuccess;
      });
    }
    if (rc != kErrorSuccess) {
      if (error) {
        *error = rc == kErrorFileNotFound
                     ? "key not found: " + fullKey
                     : "cannot read the registry (error " + std::to_string(rc) + ")";
      }
      return false;
    }
  }
  *out = std::string(detail::kHeader5) + "\r\n\r\n" + body;
  return true;
}

bool exportFile(const std::string& path, const std::string& fullKey, std::string* error) {
  std::string text;
  if (!exportText(fullKey, &text, error)) return false;
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) {
    if (error) *error = "cannot create " + path;
    return false;
  }
  f << "\xFF\xFE" << detail::utf8ToUtf16le(text);
  f.close();
  if (!f) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace platform::reg
