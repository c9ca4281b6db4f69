#pragma once
// Access to the hive files for the registry calls and for import/export.
#include <functional>
#include <vector>

#include "platform/registry.h"
#include "regtree.h"

namespace platform::reg::detail {

// Calls `fn` with the hive's tree as it is on disk now. The tree is valid only during the call.
// 0, or the error of reading the hive (1012 when the file cannot be read or parsed).
long readHive(Root hive, const std::function<long(const Node& tree)>& fn);

// The same for several hives at once, as they are on disk now (the classes view reads two).
long readHives(const std::vector<Root>& hives,
               const std::function<long(const std::vector<const Node*>& trees)>& fn);

// Read-modify-write of several hives at once: takes each hive's file lock (in a fixed order, so
// concurrent callers cannot deadlock), calls `fn` with their current trees, and writes back each
// hive whose `changed` flag `fn` set, when `fn` returns 0. A change of LocalMachine is refused
// with 5 (and nothing is written) when the user is not elevated. Returns fn's result or the
// error of reading or writing a hive.
using HiveMutator =
    std::function<long(const std::vector<Node*>& trees, std::vector<bool>* changed)>;
long modifyHives(const std::vector<Root>& hives, const HiveMutator& fn);

}  // namespace platform::reg::detail
