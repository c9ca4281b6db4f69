#include "core/file_grant.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "core/request_handlers.h"
#include "platform/paths.h"
#include "platform/profile.h"
#include "support/log.h"

namespace tarnwick {

const char kPathNotGrantedText[] =
    "文件路径未经授权：只能使用在本程序的文件或目录选择对话框中选择的文件、其所在目录中的新文件，"
    "或配置的受信任目录中的文件";

namespace {

bool IsAbsolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return true;
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  return drive;
}

bool RealPath(const std::string& path, std::string* out) {
  char buffer[PATH_MAX];
  if (!::realpath(path.c_str(), buffer)) return false;
  *out = buffer;
  return true;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// stat, not open: a FIFO's open waits for a writer, and a device's may do anything at all.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1;
  return path.size() > folder.size() + 1 && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// "." and ".." taken away by the text alone, as Windows resolves a full path name; links are
// followed afterwards, on what is left.
std::string Lexical(const std::string& native) {
  std::vector<std::string> parts;
  std::size_t start = 1;
  while (start <= native.size()) {
    std::size_t end = native.find('/', start);
    if (end == std::string::npos) end = native.size();
    const std::string part = native.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

}  // namespace

bool NormalisePath(const std::string& path, std::string* normalised, bool* exists) {
  if (!IsAbsolute(path) || path.find('\0') != std::string::npos) return false;
  // Mapping into the machine resolves "." and ".." of a Windows path, never above its drive.
  const std::string native = Lexical(platform::paths::toNative(path));
  if (RealPath(native, normalised)) {
    *exists = true;
    return true;
  }
  // A name that is there but cannot be resolved (a link to nowhere, a loop of links) is no new
  // file: writing through a dangling link would create its target, wherever that points.
  struct stat st;
  if (::lstat(native.c_str(), &st) == 0) return false;
  const std::size_t slash = native.rfind('/');
  const std::string name = native.substr(slash + 1);
  std::string folder;
  if (name.empty() || !RealPath(slash == 0 ? "/" : native.substr(0, slash), &folder) ||
      !IsDirectory(folder))
    return false;
  *normalised = folder == "/" ? "/" + name : folder + "/" + name;
  *exists = false;
  return true;
}

FileGrants& FileGrants::Instance() {
  static FileGrants grants(
      platform::paths::toNativeFrom(platform::paths::programDir(), "config\\cfg.ini"));
  return grants;
}

FileGrants::FileGrants(std::string cfgFile) : cfgFile_(std::move(cfgFile)) {}

void FileGrants::GrantChosenFile(const std::string& path, const std::string& caller) {
  std::string normalised;
  bool exists = false;
  if (caller == CRequestHandlers::kAnonymousPage || !NormalisePath(path, &normalised, &exists) ||
      !exists || !IsRegularFile(normalised))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  files_.push_back(Grant{caller, normalised});
}

void FileGrants::GrantChosenFolder(const std::string& path, const std::string& caller) {
  std::string normalised;
  bool exists = false;
  if (caller == CRequestHandlers::kAnonymousPage || !NormalisePath(path, &normalised, &exists) ||
      !exists || !IsDirectory(normalised))
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  folders_.push_back(Grant{caller, normalised});
}

std::vector<std::string> FileGrants::TrustedFolders() const {
  // Read at every check, so that a folder added to the setting counts at once.
  const std::string text = platform::profile::getString(cfgFile_, "FILE", "TRUSTEDDIRS", "", 8192);
  std::vector<std::string> folders;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.pop_back();
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.erase(0, 1);
    std::string folder;
    bool exists = false;
    if (!entry.empty() && NormalisePath(entry, &folder, &exists) && exists && IsDirectory(folder))
      folders.push_back(folder);
    start = end + 1;
  }
  return folders;
}

bool FileGrants::Check(const std::string& path, FileUse use, const std::string& caller,
                       std::string* normalised) const {
  std::string candidate;
  bool exists = false;
  // Only regular files are read or written: a FIFO, a device or a socket in a granted folder would
  // hold the worker that opens it for as long as nobody writes to it, or worse.
  if (!NormalisePath(path, &candidate, &exists) || (exists && !IsRegularFile(candidate)))
    return false;
  // Whether the file is there is not the grant's question: a missing file inside a granted folder
  // is answered by the operation's own read failure, which tells the user what is wrong.
  bool granted = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Grant& f : files_) {
      granted = granted || (f.caller == caller &&
                            (f.path == candidate || (use == FileUse::kWrite && !exists &&
                                                     Folder(f.path) == Folder(candidate))));
    }
    for (const Grant& folder : folders_)
      granted = granted || (folder.caller == caller && Inside(candidate, folder.path));
  }
  if (!granted) {
    for (const std::string& folder : TrustedFolders())
      granted = granted || Inside(candidate, folder);
  }
  if (granted) *normalised = candidate;
  return granted;
}

bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() {
  if (!path_.empty()) ::unlink(path_.c_str());
}

bool OutputFile::Open(const std::string& destination) {
  const std::size_t slash = destination.rfind('/');
  if (slash == std::string::npos) return false;
  std::string name =
      destination.substr(0, slash + 1) + "." + destination.substr(slash + 1) + ".part-XXXXXX";
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  // The file that takes the destination's place keeps its permissions.
  struct stat st;
  (void)::fchmod(fd, ::stat(destination.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  ::close(fd);
  destination_ = destination;
  path_ = name;
  return true;
}

bool OutputFile::Commit() {
  if (path_.empty() || ::rename(path_.c_str(), destination_.c_str()) != 0) return false;
  path_.clear();
  return true;
}

}  // namespace tarnwick
