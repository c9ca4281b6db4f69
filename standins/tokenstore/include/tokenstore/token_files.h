#pragma once
// Token files: small named files of a token's application, in applications/<app>/files/. Each
// file <name> holds its content as it was written (mode 0600) and has its attributes beside it in
// .<name>.ini ([file] private=0|1). A private file is one that only a user who has given the
// user PIN may read; the store keeps the flag and whoever reads the file checks the login.
// Names are 1 to 32 letters, digits, "-", "_" or "." and never begin with "."; a file holds at
// most kMaxTokenFileSize bytes, as a token's small file system would.
#include <cstddef>
#include <string>
#include <vector>

namespace tokenstore {

inline constexpr size_t kMaxTokenFileSize = 64 * 1024;

enum class FileResult { Ok, NoToken, BadName, NoFile, TooLarge, Failed };

struct TokenFile {
  std::string name;
  size_t size = 0;
  bool isPrivate = false;
};

bool isTokenFileName(const std::string& name);

// Writes the whole file, in place of what it held; the attributes are those given now.
FileResult writeTokenFile(const std::string& serial, const std::string& application,
                          const std::string& name, const std::string& content, bool isPrivate);
// `isPrivate` is set on success; `content` is filled only when `content` is not null.
FileResult readTokenFile(const std::string& serial, const std::string& application,
                         const std::string& name, std::string* content, bool* isPrivate);
// The files of an application, by name, of a token plugged in or not (reading and writing need
// it present). Only the names and attributes are read, not the contents.
FileResult listTokenFiles(const std::string& serial, const std::string& application,
                          std::vector<TokenFile>* files);

}  // namespace tokenstore
