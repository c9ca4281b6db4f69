// The .reg text format: parsing and writing, and regedit's import and export on top of it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/codepage.h"
#include "platform/winerror.h"
#include "regstore.h"
#include "regtree.h"
#include "strutil.h"

namespace platform::reg {

namespace detail {

const char kHeader5[] = "Windows Registry Editor Version 5.00";

namespace {

const char kHeader4[] = "REGEDIT4";

// ---- encodings --------------------------------------------------------------------------------

bool isValidUtf8(const std::string& s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

// ---- small text helpers -----------------------------------------------------------------------

bool startsWithNoCase(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  return s.size() >= n && platform::detail::equalsNoCase(s.substr(0, n), prefix);
}

std::string rtrim(const std::string& s) {
  size_t e = s.find_last_not_of(" \t\r\n");
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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

std::string stripTrailingNuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

// Raw data of a hex(n) line -> a value. Version 5.00 files carry strings as UTF-16LE, REGEDIT4
// files in the ANSI code page.
Value valueFromRaw(uint32_t type, const std::vector<uint8_t>& raw, bool unicode) {
  std::string bytes(raw.begin(), raw.end());
  auto text = [&](const std::string& b) {
    return unicode ? utf16leToUtf8(b) : platform::codepage::ansiToUtf8(b);
  };
  Value v;
  v.type = type;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      if (unicode) {
        v.text = stripTrailingNuls(text(bytes));
      } else {
        v.text = text(stripTrailingNuls(bytes));
      }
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

// The data part of a value line (after "="). False with a reason when it is not readable.
bool parseData(const std::string& dataIn, bool unicode, ValueLine* out, std::string* why) {
  std::string data = platform::detail::trim(dataIn);
  if (data == "-") {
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
    std::string rest = platform::detail::trim(data.substr(end));
    if (!rest.empty() && rest[0] != ';') {
      *why = "text after the string";
      return false;
    }
    // REGEDIT4 files are ANSI; the decoder has turned them into UTF-8 already.
    out->value = Value::sz(text);
    return true;
  }
  if (startsWithNoCase(data, "dword:")) {
    std::string digits = platform::detail::trim(data.substr(6));
    if (digits.empty() || digits.size() > 8) {
      *why = "bad dword";
      return false;
    }
    for (char c : digits) {
      if (!isHexDigit(c)) {
        *why = "bad dword";
        return false;
      }
    }
    out->value = Value::fromDword(static_cast<uint32_t>(std::stoul(digits, nullptr, 16)));
    return true;
  }
  if (startsWithNoCase(data, "hex")) {
    uint32_t type = REG_BINARY;
    size_t colon;
    if (data.size() > 3 && data[3] == '(') {
      size_t close = data.find(')', 4);
      std::string num = close == std::string::npos ? std::string() : data.substr(4, close - 4);
      if (num.empty() || num.size() > 8 || close + 1 >= data.size() || data[close + 1] != ':') {
        *why = "bad hex type";
        return false;
      }
      for (char c : num) {
        if (!isHexDigit(c)) {
          *why = "bad hex type";
          return false;
        }
      }
      type = static_cast<uint32_t>(std::stoul(num, nullptr, 16));
      colon = close + 1;
    } else if (data.size() > 3 && data[3] == ':') {
      colon = 3;
    } else {
      *why = "bad hex data";
      return false;
    }
    std::vector<uint8_t> raw;
    if (!parseHexBytes(data.substr(colon + 1), &raw)) {
      *why = "bad hex data";
      return false;
    }
    out->value = valueFromRaw(type, raw, unicode);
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

void writeValue(const std::string& name, const Value& v, const char* eol, std::string* out) {
  std::string prefix = name.empty() ? "@=" : quote(name) + "=";
  char buf[32];
  switch (v.type) {
    case REG_SZ:
      // A line break or NUL cannot stand inside a quoted line; hex(1) keeps such text intact.
      if (v.text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) {
        *out += prefix + quote(v.text) + eol;
      } else {
        appendHex(prefix + "hex(1):", toBytes(utf16z(v.text)), eol, out);
      }
      return;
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
  if (isValidUtf8(bytes)) return bytes;
  return platform::codepage::ansiToUtf8(bytes);
}

// ---- parsing ------------------------------------------------------------------------------------

bool parseRegText(const std::string& text, std::vector<KeyBlock>* blocks, std::string* error) {
  std::vector<std::string> lines;
  {
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      std::string line = text.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = nl + 1;
    }
  }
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
  bool inKey = false;      // value lines belong to the last "[key]"
  bool inDeleted = false;  // value lines after "[-key]" mean nothing
  for (++i; i < lines.size(); ++i) {
    std::string s = platform::detail::trim(lines[i]);
    if (s.empty() || s[0] == ';') continue;
    if (s[0] == '[') {
      size_t close = s.rfind(']');
      if (close == std::string::npos) return fail(i, "key line without \"]\"");
      std::string inner = s.substr(1, close - 1);
      KeyBlock b;
      b.line = static_cast<int>(i + 1);
      if (!inner.empty() && inner[0] == '-') {
        b.remove = true;
        inner.erase(0, 1);
      }
      std::vector<std::string> parts = splitPath(inner);
      Root root;
      if (parts.empty() || !parseRootName(parts[0], &root))
        return fail(i, "unknown root key \"" + (parts.empty() ? inner : parts[0]) + "\"");
      parts.erase(parts.begin());
      if (b.remove && parts.empty()) return fail(i, "a root key cannot be deleted");
      if (root == Root::ClassesRoot) {
        root = Root::LocalMachine;
        parts.insert(parts.begin(), {"SOFTWARE", "Classes"});
      }
      b.hive = root;
      b.path = std::move(parts);
      inKey = !b.remove;
      inDeleted = b.remove;
      out.push_back(std::move(b));
      continue;
    }
    if (s[0] != '"' && s[0] != '@') return fail(i, "cannot read \"" + s + "\"");
    const size_t first = i;
    ValueLine v;
    size_t pos;
    if (s[0] == '@') {
      pos = 1;
    } else if (!parseQuoted(s, 0, &v.name, &pos)) {
      return fail(i, "unterminated value name");
    }
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    if (pos >= s.size() || s[pos] != '=') return fail(i, "\"=\" expected after the value name");
    std::string data = platform::detail::trim(s.substr(pos + 1));
    if (startsWithNoCase(data, "hex")) {
      while (!data.empty() && data.back() == '\\' && i + 1 < lines.size()) {
        data.pop_back();
        data += platform::detail::trim(lines[++i]);
        data = rtrim(data);
      }
    }
    std::string why;
    if (!parseData(data, unicode, &v, &why)) return fail(first, why);
    if (inDeleted) continue;
    if (!inKey) return fail(first, "value outside a key");
    out.back().values.push_back(std::move(v));
  }
  *blocks = std::move(out);
  return true;
}

void applyBlocks(const std::vector<KeyBlock>& blocks, Root hive, Node* tree) {
  for (const KeyBlock& b : blocks) {
    if (b.hive != hive) continue;
    if (b.remove) {
      std::vector<std::string> parent(b.path.begin(), b.path.end() - 1);
      Node* n = tree;
      for (const std::string& p : parent) {
        n = n->child(p);
        if (!n) break;
      }
      if (n) n->removeChild(b.path.back());
      continue;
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
}

void writeKey(const std::string& fullName, const Node& node, bool recursive, const char* eol,
              std::string* out) {
  *out += "[" + fullName + "]" + eol;
  for (const auto& v : node.values) writeValue(v.first, v.second, eol, out);
  *out += eol;
  if (!recursive) return;
  for (const auto& c : node.children) writeKey(fullName + "\\" + c->name, *c, true, eol, out);
}

}  // namespace detail

// ---- import and export --------------------------------------------------------------------------

bool importText(const std::string& regText, std::string* error) {
  std::vector<detail::KeyBlock> blocks;
  if (!detail::parseRegText(detail::decodeFileBytes(regText), &blocks, error)) return false;
  std::vector<Root> hives;
  for (Root h : {Root::LocalMachine, Root::CurrentUser, Root::Users}) {
    for (const auto& b : blocks) {
      if (b.hive == h) {
        hives.push_back(h);
        break;
      }
    }
  }
  if (hives.empty()) return true;
  long rc = detail::modifyHives(
      hives, [&](const std::vector<detail::Node*>& trees, std::vector<bool>* changed) {
        for (size_t k = 0; k < hives.size(); ++k) {
          detail::applyBlocks(blocks, hives[k], trees[k]);
          (*changed)[k] = true;
        }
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
        detail::writeKey(rootName(h), tree, true, "\r\n", &body);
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
    std::vector<std::string> prefix;
    Root hive = root;
    if (root == Root::ClassesRoot) {
      hive = Root::LocalMachine;
      prefix = {"SOFTWARE", "Classes"};
    }
    const std::vector<std::string> parts = detail::splitPath(sub);
    long rc = detail::readHive(hive, [&](const detail::Node& tree) {
      static const detail::Node kEmpty;
      const detail::Node* n = &tree;
      for (const std::string& p : prefix) {
        n = n->child(p);
        if (!n) {
          // The view's root exists even before anything is registered below it.
          if (!parts.empty()) return kErrorFileNotFound;
          n = &kEmpty;
          break;
        }
      }
      std::string name = rootName(root);
      for (const std::string& p : parts) {
        n = n->child(p);
        if (!n) return kErrorFileNotFound;
        name += "\\" + n->name;
      }
      detail::writeKey(name, *n, true, "\r\n", &body);
      return kErrorSuccess;
    });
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
