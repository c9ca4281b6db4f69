// The tree of a hive's keys, the value kinds, and the names of roots and key paths.
#include "regtree.h"

#include <memory>

#include "strutil.h"

namespace platform::reg {

namespace detail {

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

// ---- paths ------------------------------------------------------------------------------------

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

}  // namespace detail

// ---- values and names ---------------------------------------------------------------------------

Value Value::sz(const std::string& s) {
  Value v;
  v.type = REG_SZ;
  v.text = s;
  return v;
}

Value Value::expandSz(const std::string& s) {
  Value v;
  v.type = REG_EXPAND_SZ;
  v.text = s;
  return v;
}

Value Value::fromDword(uint32_t d) {
  Value v;
  v.type = REG_DWORD;
  v.dword = d;
  return v;
}

Value Value::bin(const std::vector<uint8_t>& b) {
  Value v;
  v.type = REG_BINARY;
  v.binary = b;
  return v;
}

Value Value::multiSz(const std::vector<std::string>& m) {
  Value v;
  v.type = REG_MULTI_SZ;
  v.multi = m;
  return v;
}

bool parseRootName(const std::string& name, Root* root) {
  using platform::detail::equalsNoCase;
  struct {
    const char* longName;
    const char* shortName;
    Root root;
  } static const kRoots[] = {
      {"HKEY_LOCAL_MACHINE", "HKLM", Root::LocalMachine},
      {"HKEY_CURRENT_USER", "HKCU", Root::CurrentUser},
      {"HKEY_CLASSES_ROOT", "HKCR", Root::ClassesRoot},
      {"HKEY_USERS", "HKU", Root::Users},
  };
  for (const auto& r : kRoots) {
    if (equalsNoCase(name, r.longName) || equalsNoCase(name, r.shortName)) {
      *root = r.root;
      return true;
    }
  }
  return false;
}

std::string rootName(Root root) {
  switch (root) {
    case Root::ClassesRoot:
      return "HKEY_CLASSES_ROOT";
    case Root::CurrentUser:
      return "HKEY_CURRENT_USER";
    case Root::LocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case Root::Users:
      return "HKEY_USERS";
  }
  return std::string();
}

bool splitFullPath(const std::string& fullPath, Root* root, std::string* subKey) {
  size_t start = fullPath.find_first_not_of('\\');
  if (start == std::string::npos) return false;
  size_t sep = fullPath.find('\\', start);
  std::string first = fullPath.substr(start, sep == std::string::npos ? sep : sep - start);
  if (!parseRootName(first, root)) return false;
  *subKey = sep == std::string::npos ? std::string()
                                     : detail::joinPath(detail::splitPath(fullPath.substr(sep)));
  return true;
}

}  // namespace platform::reg
