#include "tokenstore/token_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/profile.h"
#include "store_lock.h"
#include "store_paths.h"
#include "token_ini.h"

namespace fs = std::filesystem;

namespace tokenstore {

namespace {

std::string filesDir(const std::string& serial, const std::string& application) {
  return tokenDir(serial) + "/applications/" + application + "/files";
}

std::string attributesOf(const std::string& dir, const std::string& name) {
  return dir + "/." + name + ".ini";
}

// Written beside under a hidden name and renamed into place (the store's lock held, so two
// writers never share a temporary name).
bool writeWhole(const std::string& path, const std::string& content) {
  const fs::path p(path);
  const std::string tmp = (p.parent_path() / ("." + p.filename().string() + ".tmp")).string();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  const bool ok = done == content.size() && ::fsync(fd) == 0;
  if (::close(fd) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

bool isPrivateFile(const std::string& dir, const std::string& name) {
  IniSnapshot ini;
  // A file without its attributes is taken as private: a flag that cannot be read opens nothing.
  if (!ini.read(attributesOf(dir, name))) return true;
  return ini.getInt("file", "private", 1) != 0;
}

// The checks every operation makes first.
FileResult reach(const std::string& serial, const std::string& application,
                 const std::string& name) {
  if (!isStoreName(application) || !isTokenFileName(name)) return FileResult::BadName;
  if (!isPresent(serial)) return FileResult::NoToken;
  return FileResult::Ok;
}

}  // namespace

bool isTokenFileName(const std::string& name) {
  return !name.empty() && name.size() <= 32 && name[0] != '.' &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(uint8_t(c)) || c == '-' || c == '_' || c == '.';
         });
}

FileResult writeTokenFile(const std::string& serial, const std::string& application,
                          const std::string& name, const std::string& content, bool isPrivate) {
  if (FileResult r = reach(serial, application, name); r != FileResult::Ok) return r;
  if (content.size() > kMaxTokenFileSize) return FileResult::TooLarge;
  StoreLock lock;
  if (!lock.held()) return FileResult::Failed;
  const std::string dir = filesDir(serial, application);
  std::error_code ec;
  if (!fs::is_directory(tokenDir(serial) + "/applications/" + application, ec))
    return FileResult::NoToken;
  fs::create_directories(dir, ec);
  // The attributes first: a reader that finds the new content finds its flag with it, and a
  // file caught halfway is private.
  const std::string attributes = attributesOf(dir, name);
  if (!writeWhole(attributes, std::string("[file]\nprivate=") + (isPrivate ? "1" : "0") + "\n"))
    return FileResult::Failed;
  return writeWhole(dir + "/" + name, content) ? FileResult::Ok : FileResult::Failed;
}

FileResult readTokenFile(const std::string& serial, const std::string& application,
                         const std::string& name, std::string* content, bool* isPrivate) {
  if (FileResult r = reach(serial, application, name); r != FileResult::Ok) return r;
  StoreLock lock(StoreLock::kShared);
  const std::string dir = filesDir(serial, application);
  std::error_code ec;
  if (!fs::is_regular_file(dir + "/" + name, ec)) return FileResult::NoFile;
  if (isPrivate) *isPrivate = isPrivateFile(dir, name);
  if (content) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (!in) return FileResult::Failed;
    content->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return FileResult::Ok;
}

FileResult listTokenFiles(const std::string& serial, const std::string& application,
                          std::vector<TokenFile>* files) {
  if (!isStoreName(serial) || !isStoreName(application)) return FileResult::BadName;
  TokenInfo token;
  if (!tokenInfo(serial, &token)) return FileResult::NoToken;
  StoreLock lock(StoreLock::kShared);
  const std::string dir = filesDir(serial, application);
  files->clear();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (!e.is_regular_file(ec) || !isTokenFileName(name)) continue;
    files->push_back({name, size_t(e.file_size(ec)), isPrivateFile(dir, name)});
  }
  std::sort(files->begin(), files->end(),
            [](const TokenFile& a, const TokenFile& b) { return a.name < b.name; });
  return FileResult::Ok;
}

}  // namespace tokenstore
