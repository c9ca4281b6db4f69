#pragma once
// Update packages as the updater receives them: real zip archives.
#include <string>

namespace updateserver {

// Zips every file and folder below `folder` in name order, each entry named `prefix` + its path
// relative to `folder` ("/" separated), with its Unix permissions. `bytes` receives the archive.
bool zipFolder(const std::string& folder, const std::string& prefix, std::string& bytes,
               std::string* error);

}  // namespace updateserver
