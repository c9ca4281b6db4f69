#pragma once
// In-memory form of a hive: its keys and values.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace platform::reg::detail {

// One key: names keep their first spelling; children are ordered by upper-cased name and values
// stay in creation order, the orders in which Windows enumerates them.
struct Node {
  std::string name;
  std::vector<std::pair<std::string, Value>> values;
  std::vector<std::unique_ptr<Node>> children;

  Node* child(const std::string& childName) const;
  Node* addChild(const std::string& childName, bool* created = nullptr);
  bool removeChild(const std::string& childName);
  const Value* value(const std::string& valueName) const;
  // Replaces the data of an existing value in place (keeping its spelling and position).
  void setValue(const std::string& valueName, const Value& v);
  bool removeValue(const std::string& valueName);
};

// A key path split at "\" with empty components dropped.
std::vector<std::string> splitPath(const std::string& path);
std::string joinPath(const std::vector<std::string>& parts);

}  // namespace platform::reg::detail
