#pragma once
// HKEY_CLASSES_ROOT, Windows' merged view of HKCU\Software\Classes over HKLM\SOFTWARE\Classes,
// over the trees of the two hives. Used by the registry calls and by regedit's import and export.
#include <string>
#include <utility>
#include <vector>

#include "regtree.h"

namespace platform::reg::detail {

// Where the two sides of the view sit in their hives.
const std::vector<std::string>& userClassesPath();     // Software\Classes
const std::vector<std::string>& machineClassesPath();  // SOFTWARE\Classes

// A key of the view: the user's key, the machine's, or both for the keys whose subkeys Windows
// merges (the root, CLSID, Interface, TypeLib, ...). Values come from the user's key first.
template <typename N>
struct ViewKeyOf {
  bool found = false;
  bool merged = false;
  N* user = nullptr;
  N* machine = nullptr;
};
using ViewKey = ViewKeyOf<const Node>;
using MutableViewKey = ViewKeyOf<Node>;

// The key at `parts` below the view's root (found even when neither side has it, for the root).
ViewKey viewFind(const Node* userTree, const Node* machineTree,
                 const std::vector<std::string>& parts);
MutableViewKey viewFind(Node* userTree, Node* machineTree, const std::vector<std::string>& parts);

const Value* viewValue(const ViewKey& key, const std::string& name);
// The user's values in their order, then the machine's that the user has not.
std::vector<std::pair<std::string, const Value*>> viewValues(const ViewKey& key);
// Subkeys of both sides in Windows' order, each name once (the user's spelling).
std::vector<std::string> viewSubKeys(const ViewKey& key);
// A copy of the key at `parts` and everything below it as the view shows them (for export).
void viewCopy(const ViewKey& key, const std::vector<std::string>& parts, Node* out);

// Changes through the view. Each sets the flag of the tree it changed.
struct ViewTrees {
  Node* user;
  Node* machine;
  bool* userChanged;
  bool* machineChanged;
};
// Opens or makes the key; `created` tells whether it was made.
void viewCreate(const ViewTrees& trees, const std::vector<std::string>& parts, bool* created);
// 0, or 2 when the key is not in the view.
long viewSetValue(const ViewTrees& trees, const std::vector<std::string>& parts,
                  const std::string& name, const Value& value);
// 0, or 2 when the key or the value is not in the view.
long viewDeleteValue(const ViewTrees& trees, const std::vector<std::string>& parts,
                     const std::string& name);
// Deletes the key from both sides (with everything below it when `tree`). 0, 2 when it is not in
// the view, 5 when it has subkeys and not `tree`. The root is emptied, never deleted.
long viewDeleteKey(const ViewTrees& trees, const std::vector<std::string>& parts, bool tree);

}  // namespace platform::reg::detail
