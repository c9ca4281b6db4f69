#include "regview.h"

#include <algorithm>

#include "platform/winerror.h"
#include "strutil.h"

namespace platform::reg::detail {

namespace {

// The keys below HKEY_CLASSES_ROOT whose subkeys Windows takes from both sides; below any other
// key a subkey of the user's hides the machine's subkey of the same name.
bool isMergedKey(const std::string& path) {
  static const char* const kMerged[] = {
      "*",
      "*\\shellex",
      "*\\shellex\\ContextMenuHandlers",
      "*\\shellex\\PropertySheetHandlers",
      "AppID",
      "CLSID",
      "Component Categories",
      "Drive",
      "Drive\\shellex",
      "Drive\\shellex\\ContextMenuHandlers",
      "Drive\\shellex\\PropertySheetHandlers",
      "FileType",
      "Folder",
      "Folder\\shellex",
      "Folder\\shellex\\ColumnHandler",
      "Folder\\shellex\\ContextMenuHandlers",
      "Folder\\shellex\\ExtShellFolderViews",
      "Folder\\shellex\\PropertySheetHandlers",
      "Installer\\Components",
      "Installer\\Features",
      "Installer\\Products",
      "Interface",
      "Mime",
      "Mime\\Database",
      "Mime\\Database\\Charset",
      "Mime\\Database\\Codepage",
      "Mime\\Database\\Content Type",
      "TypeLib",
  };
  // A key on the way to one of them ("Installer") merges too, or the one below could not.
  for (const std::string merged : kMerged) {
    if (platform::detail::equalsNoCase(path, merged)) return true;
    if (merged.size() > path.size() && merged[path.size()] == '\\' &&
        platform::detail::equalsNoCase(merged.substr(0, path.size()), path))
      return true;
  }
  return false;
}

template <typename N>
N* descend(N* tree, const std::vector<std::string>& path) {
  N* n = tree;
  for (const std::string& p : path) {
    if (!n) return nullptr;
    n = n->child(p);
  }
  return n;
}

// One step down the view: the subkey `name` of `parent`, whose path is `path`.
template <typename N>
ViewKeyOf<N> step(const ViewKeyOf<N>& parent, const std::string& path, const std::string& name) {
  ViewKeyOf<N> k;
  N* u = parent.user ? parent.user->child(name) : nullptr;
  N* m = parent.machine ? parent.machine->child(name) : nullptr;
  if (!u && !m) return k;
  k.found = true;
  k.merged = isMergedKey(path.empty() ? name : path + "\\" + name);
  k.user = u;
  k.machine = u && !k.merged ? nullptr : m;
  return k;
}

template <typename N>
ViewKeyOf<N> find(N* userTree, N* machineTree, const std::vector<std::string>& parts) {
  ViewKeyOf<N> k;
  k.found = true;
  k.merged = true;
  k.user = descend(userTree, userClassesPath());
  k.machine = descend(machineTree, machineClassesPath());
  std::string path;
  for (const std::string& p : parts) {
    k = step(k, path, p);
    if (!k.found) return k;
    path += (path.empty() ? "" : "\\") + p;
  }
  return k;
}

void copyBelow(const ViewKey& key, const std::string& path, Node* out) {
  for (const auto& [name, value] : viewValues(key)) out->values.emplace_back(name, *value);
  for (const std::string& name : viewSubKeys(key)) {
    copyBelow(step(key, path, name), path.empty() ? name : path + "\\" + name, out->addChild(name));
  }
}

std::string upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return u;
}

Node* makePath(Node* tree, const std::vector<std::string>& prefix,
               const std::vector<std::string>& parts, bool* changed) {
  Node* n = tree;
  bool made = false;
  for (const std::string& p : prefix) {
    n = n->addChild(p, &made);
    *changed = *changed || made;
  }
  for (const std::string& p : parts) {
    n = n->addChild(p, &made);
    *changed = *changed || made;
  }
  return n;
}

}  // namespace

const std::vector<std::string>& userClassesPath() {
  static const std::vector<std::string> path = {"Software", "Classes"};
  return path;
}

const std::vector<std::string>& machineClassesPath() {
  static const std::vector<std::string> path = {"SOFTWARE", "Classes"};
  return path;
}

ViewKey viewFind(const Node* userTree, const Node* machineTree,
                 const std::vector<std::string>& parts) {
  return find(userTree, machineTree, parts);
}

MutableViewKey viewFind(Node* userTree, Node* machineTree, const std::vector<std::string>& parts) {
  return find(userTree, machineTree, parts);
}

const Value* viewValue(const ViewKey& key, const std::string& name) {
  const Value* v = key.user ? key.user->value(name) : nullptr;
  if (!v && key.machine) v = key.machine->value(name);
  return v;
}

std::vector<std::pair<std::string, const Value*>> viewValues(const ViewKey& key) {
  std::vector<std::pair<std::string, const Value*>> out;
  if (key.user)
    for (const auto& v : key.user->values) out.emplace_back(v.first, &v.second);
  if (key.machine) {
    for (const auto& v : key.machine->values)
      if (!key.user || !key.user->value(v.first)) out.emplace_back(v.first, &v.second);
  }
  return out;
}

std::vector<std::string> viewSubKeys(const ViewKey& key) {
  std::vector<std::string> out;
  if (key.user)
    for (const auto& c : key.user->children) out.push_back(c->name);
  if (key.machine) {
    for (const auto& c : key.machine->children)
      if (!key.user || !key.user->child(c->name)) out.push_back(c->name);
  }
  // Each side is in Windows' order already; a list of both must be too.
  if (key.user && key.machine) {
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      return upper(a) < upper(b);
    });
  }
  return out;
}

void viewCopy(const ViewKey& key, const std::vector<std::string>& parts, Node* out) {
  copyBelow(key, joinPath(parts), out);
}

void viewCreate(const ViewTrees& trees, const std::vector<std::string>& parts, bool* created) {
  *created = false;
  if (viewFind(trees.user, trees.machine, parts).found) return;
  // The deepest key of the path that the view has: a new key goes to the machine, unless it is
  // made below a key of the user's that hides the machine's, where only the user's is seen.
  size_t depth = parts.size();
  MutableViewKey above;
  while (depth > 0) {
    --depth;
    above = viewFind(trees.user, trees.machine,
                     std::vector<std::string>(parts.begin(), parts.begin() + long(depth)));
    if (above.found) break;
  }
  if (above.user && !above.merged)
    makePath(trees.user, userClassesPath(), parts, trees.userChanged);
  else
    makePath(trees.machine, machineClassesPath(), parts, trees.machineChanged);
  *created = true;
}

long viewSetValue(const ViewTrees& trees, const std::vector<std::string>& parts,
                  const std::string& name, const Value& value) {
  MutableViewKey k = viewFind(trees.user, trees.machine, parts);
  if (!k.found) return kErrorFileNotFound;
  Node* target = k.user;
  if (!target) {
    // The machine's key; the view's root is made on the machine's side when neither has it.
    target = k.machine ? k.machine
                       : makePath(trees.machine, machineClassesPath(), {}, trees.machineChanged);
    *trees.machineChanged = true;
  } else {
    *trees.userChanged = true;
  }
  target->setValue(name, value);
  return kErrorSuccess;
}

long viewDeleteValue(const ViewTrees& trees, const std::vector<std::string>& parts,
                     const std::string& name) {
  MutableViewKey k = viewFind(trees.user, trees.machine, parts);
  if (!k.found) return kErrorFileNotFound;
  if (k.user && k.user->removeValue(name)) {
    *trees.userChanged = true;
    return kErrorSuccess;
  }
  if (k.machine && k.machine->removeValue(name)) {
    *trees.machineChanged = true;
    return kErrorSuccess;
  }
  return kErrorFileNotFound;
}

long viewDeleteKey(const ViewTrees& trees, const std::vector<std::string>& parts, bool tree) {
  MutableViewKey k = viewFind(trees.user, trees.machine, parts);
  if (!k.found) return kErrorFileNotFound;
  if (parts.empty()) {
    if (!tree) return kErrorAccessDenied;
    for (auto [node, changed] :
         {std::pair(k.user, trees.userChanged), std::pair(k.machine, trees.machineChanged)}) {
      if (node && (!node->values.empty() || !node->children.empty())) *changed = true;
      if (node) {
        node->values.clear();
        node->children.clear();
      }
    }
    return kErrorSuccess;
  }
  if (!tree &&
      ((k.user && !k.user->children.empty()) || (k.machine && !k.machine->children.empty())))
    return kErrorAccessDenied;
  const std::vector<std::string> parentParts(parts.begin(), parts.end() - 1);
  if (k.user) {
    Node* p = descend(descend(trees.user, userClassesPath()), parentParts);
    if (p && p->removeChild(parts.back())) *trees.userChanged = true;
  }
  if (k.machine) {
    Node* p = descend(descend(trees.machine, machineClassesPath()), parentParts);
    if (p && p->removeChild(parts.back())) *trees.machineChanged = true;
  }
  return kErrorSuccess;
}

}  // namespace platform::reg::detail
