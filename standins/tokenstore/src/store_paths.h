#pragma once
// Names and folders of the store, shared by its parts.
#include <string>

#include "tokenstore/token_store.h"

namespace tokenstore {

// Serials, application and container names become folder names: letters, digits, "-", "_".
bool isStoreName(const std::string& name);
// The container's folder; empty when a name of `ref` is unfit.
std::string containerDir(const KeyRef& ref);
// The token's state read once (without its applications and containers), and whether it is
// present; false when absent or unknown.
bool presentToken(const std::string& serial, TokenInfo* info);

}  // namespace tokenstore
