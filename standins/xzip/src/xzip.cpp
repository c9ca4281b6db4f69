// XZip.dll: unpacks a zip archive into a folder. An archive is looked at whole before anything is
// written: one entry that would land outside the folder (an absolute name, a drive letter, a ".."
// step, a link) refuses the archive, so that a hostile package cannot reach the files of the PC.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

struct Planned {
  zip_uint64_t index;
  std::vector<std::string> parts;
  bool folder;
  mode_t mode;
};

// The steps of an entry's name below the destination; false for a name that could leave it.
// Both separators count, as an archive made on Windows uses "\".
bool splitInside(const std::string& name, std::vector<std::string>& parts) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;
  if (name.find(':') != std::string::npos) return false;
  std::string part;
  const auto take = [&]() -> bool {
    if (part.empty() || part == ".") {
      part.clear();
      return true;
    }
    // Windows reads a step of dots and blanks alone as "." or "..".
    if (part.find_first_not_of(". ") == std::string::npos) return false;
    parts.push_back(part);
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '\0') return false;
    if (c == '/' || c == '\\') {
      if (!take()) return false;
    } else {
      part += c;
    }
  }
  return take() && !parts.empty();
}

bool entryMode(zip_t* z, zip_uint64_t index, mode_t& mode) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  mode = 0;
  if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) return false;
  if (system != ZIP_OPSYS_UNIX) return true;
  mode = static_cast<mode_t>(attributes >> 16);
  // Only files and folders: a link or a device could point anywhere.
  const mode_t type = mode & S_IFMT;
  return type == 0 || type == S_IFREG || type == S_IFDIR;
}

// A folder that is really a folder, never a link that a user put in the way.
bool ensureFolder(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  return errno == EEXIST && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeEntry(zip_t* z, const Planned& p, const std::string& path) {
  std::unique_ptr<zip_file_t, FileCloser> in(zip_fopen_index(z, p.index, 0));
  if (!in) return false;
  // Executable bits are kept (program files must stay runnable), nothing else of the archive's.
  const mode_t mode = (p.mode & 0111) ? 0755 : 0644;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  char buffer[64 * 1024];
  while (ok) {
    const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
    if (n < 0) ok = false;
    if (n <= 0) break;
    const char* data = buffer;
    size_t left = static_cast<size_t>(n);
    while (ok && left > 0) {
      const ssize_t w = ::write(fd, data, left);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) ok = false;
      if (w > 0) {
        data += w;
        left -= static_cast<size_t>(w);
      }
    }
  }
  if (::close(fd) != 0) ok = false;
  return ok;
}

bool unzip(const char* zipPath, const char* destDir) {
  if (!zipPath || !destDir || !*zipPath || !*destDir) return false;
  int error = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(zipPath, ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!z) return false;
  const zip_int64_t count = zip_get_num_entries(z.get(), 0);
  if (count < 0) return false;

  std::vector<Planned> plan;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* name = zip_get_name(z.get(), i, ZIP_FL_ENC_GUESS);
    if (!name) return false;
    Planned p{i, {}, false, 0};
    const std::string text(name);
    p.folder = !text.empty() && (text.back() == '/' || text.back() == '\\');
    if (!splitInside(text, p.parts) || !entryMode(z.get(), i, p.mode)) return false;
    if ((p.mode & S_IFMT) == S_IFDIR) p.folder = true;
    plan.push_back(std::move(p));
  }

  std::string dest(destDir);
  while (dest.size() > 1 && dest.back() == '/') dest.pop_back();
  if (!ensureFolder(dest)) return false;
  for (const Planned& p : plan) {
    std::string path = dest;
    const size_t folders = p.folder ? p.parts.size() : p.parts.size() - 1;
    for (size_t k = 0; k < folders; ++k) {
      path += "/" + p.parts[k];
      if (!ensureFolder(path)) return false;
    }
    if (!p.folder && !writeEntry(z.get(), p, path + "/" + p.parts.back())) return false;
  }
  return true;
}

}  // namespace

// The zip file and the destination folder as zero-terminated UTF-8 paths; non-zero on success.
extern "C" __attribute__((visibility("default"))) int UnZip(const char* zipPath,
                                                            const char* destDir) {
  try {
    return unzip(zipPath, destDir) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}
