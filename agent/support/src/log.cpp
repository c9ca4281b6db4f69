#include "support/log.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/common.h"
#include "support/local_time.h"

namespace tarnwick {

namespace {

constexpr uint32_t kFolderEvents =
    IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;

// The records name what pages asked and what failed: only the agent's own user reads them.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

int OpenForAppending(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, kFileMode);
  // A day's file made with wider rights before (by an older agent) is narrowed too.
  if (fd >= 0) ::fchmod(fd, kFileMode);
  return fd;
}

void MakePrivateFolder(const std::string& folder) {
  if (!platform::paths::isDirectory(folder)) platform::paths::makeDirs(folder);
  ::chmod(folder.c_str(), kFolderMode);
}

std::string& ProcessFileStem() {
  static std::string stem = CLog::kAgentFileStem;
  return stem;
}

}  // namespace

void CLog::SetFileStem(const std::string& stem) { ProcessFileStem() = stem; }

CLog* CLog::GetInstance() {
  static CLog instance;
  return &instance;
}

CLog::CLog() { Init(); }

CLog::~CLog() {
  if (fd_ >= 0) ::close(fd_);
  if (inotifyFd_ >= 0) ::close(inotifyFd_);
}

CLog::CLog(const std::string& cfgFile, const std::string& logFolder, const std::string& stem) {
  Init(cfgFile, logFolder, stem);
}

void CLog::Init() {
  CCommon common;
  Init(platform::paths::toNativeFrom(common.GetAppPath(), "config\\cfg.ini"),
       common.GetLogPath() + "log", ProcessFileStem());
}

void CLog::Init(const std::string& cfgFile, const std::string& logFolder, const std::string& stem) {
  processId_ = platform::process::currentPid();
  enabled_ = platform::profile::getString(cfgFile, "LOG_CFG", "LOGFLAG", "1", 256) == "1";
  const int maxMb = platform::profile::getInt(cfgFile, "LOG_CFG", "LOGMAXSIZE", kDefaultMaxSizeMb);
  maxFolderBytes_ = maxMb > 0 ? static_cast<uint64_t>(maxMb) * 1024u * 1024u : 0;
  // Often enough that the folder never runs far past its bound, seldom enough to cost nothing.
  checkEvery_ = std::max<uint64_t>(maxFolderBytes_ / 32, 16 * 1024);
  MakePrivateFolder(logFolder);
  LocalTime t = LocalNow();
  char date[32];
  std::snprintf(date, sizeof date, "_%04d-%02d-%02d.log", t.tm.tm_year + 1900, t.tm.tm_mon + 1,
                t.tm.tm_mday);
  const std::string name = stem + date;
  folder_ = logFolder;
  stem_ = stem;
  fileName_ = name;
  filePath_ = platform::paths::join(logFolder, name);
  mutex_ = std::make_unique<Mutex>();
  mutex_->Create();
  if (enabled_) {
    inotifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    WatchFolder();
    KeepWithinBound();
  }
}

bool CLog::IsDayFileName(const std::string& name, const std::string& stem) {
  static const char kDate[] = "_DDDD-DD-DD.log";
  if (name.size() != stem.size() + sizeof kDate - 1 || name.compare(0, stem.size(), stem) != 0)
    return false;
  for (std::size_t i = 0; i + 1 < sizeof kDate; ++i) {
    const char p = kDate[i], c = name[stem.size() + i];
    if (p == 'D' ? (c < '0' || c > '9') : c != p) return false;
  }
  return true;
}

namespace {

void AppendEscaped(const char* text, std::size_t size, std::string* out) {
  for (std::size_t i = 0; i < size;) {
    // Runs of printable characters, which are nearly all of a record, go in at once.
    std::size_t end = i;
    while (end < size) {
      const unsigned char u = static_cast<unsigned char>(text[end]);
      if (u < 0x20 || u == 0x7F) break;
      ++end;
    }
    out->append(text + i, end - i);
    if (end == size) return;
    const unsigned char u = static_cast<unsigned char>(text[end]);
    if (u == '\r') {
      *out += "\\r";
    } else if (u == '\n') {
      *out += "\\n";
    } else if (u == '\t') {
      *out += "\\t";
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      *out += hex;
    }
    i = end + 1;
  }
}

}  // namespace

std::string CLog::EscapeControls(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text.data(), text.size(), &out);
  return out;
}

void CLog::WatchFolder() {
  if (inotifyFd_ < 0) return;
  if (watch_ >= 0) ::inotify_rm_watch(inotifyFd_, watch_);
  watch_ = ::inotify_add_watch(inotifyFd_, folder_.c_str(), kFolderEvents);
}

bool CLog::FileHasMoved() {
  if (inotifyFd_ < 0) {
    // Without a watch only a removal shows: the open file then has no name left.
    struct stat st {};
    const int fd = fd_.load();
    return fd >= 0 && ::fstat(fd, &st) == 0 && st.st_nlink == 0;
  }
  alignas(inotify_event) char buffer[4096];
  bool moved = false;
  for (;;) {
    const ssize_t n = ::read(inotifyFd_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records about other files of the folder (the bound removing old days) do not count.
      // Only the current watch counts: a watch given up by an earlier reopening reports its end.
      if (e->wd == watch_.load() &&
          ((e->mask & (IN_DELETE | IN_MOVED_FROM)) == 0 || (e->len > 0 && fileName_ == e->name)))
        moved = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  return moved;
}

void CLog::Reopen() {
  MakePrivateFolder(folder_);
  const int fresh = OpenForAppending(filePath_);
  const int current = fd_.load();
  if (fresh >= 0 && current >= 0) {
    // The number stays the same, so a thread writing at this moment writes to the old file or to
    // the new one, never to a descriptor that was closed and handed to something else.
    ::dup2(fresh, current);
    ::close(fresh);
  } else if (fresh >= 0) {
    fd_ = fresh;
  }
  WatchFolder();
}

int CLog::FileForWriting() {
  int fd = fd_.load();
  if (fd < 0 || FileHasMoved()) {
    mutex_->Wait();
    if (fd_.load() < 0) {
      fd_ = OpenForAppending(filePath_);
    } else {
      Reopen();
    }
    fd = fd_.load();
    mutex_->Release();
  }
  return fd;
}

void CLog::KeepWithinBound() {
  if (maxFolderBytes_ == 0) return;
  namespace fs = std::filesystem;
  struct DayFile {
    std::string name;
    uint64_t size;
  };
  mutex_->Wait();
  std::vector<DayFile> files;
  uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsDayFileName(name, stem_)) continue;
    std::error_code sizeError;
    const uint64_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
    if (sizeError) continue;
    files.push_back({name, size});
    total += size;
  }
  // The date in the name orders the days; the current file goes last, whatever its date.
  std::sort(files.begin(), files.end(), [this](const DayFile& a, const DayFile& b) {
    if ((a.name == fileName_) != (b.name == fileName_)) return b.name == fileName_;
    return a.name < b.name;
  });
  for (const DayFile& f : files) {
    if (total <= maxFolderBytes_) break;
    if (f.name == fileName_) {
      // Today's records alone are over the bound: the day starts over rather than growing on.
      const int fd = fd_.load();
      if (fd >= 0) {
        if (::ftruncate(fd, 0) == 0) total -= f.size;
      } else if (::truncate(platform::paths::join(folder_, f.name).c_str(), 0) == 0) {
        total -= f.size;
      }
      break;
    }
    if (::unlink(platform::paths::join(folder_, f.name).c_str()) == 0 || errno == ENOENT)
      total -= f.size;
  }
  sinceCheck_ = 0;
  mutex_->Release();
}

void CLog::WriteLog(const char* format, ...) {
  if (filePath_.empty() || !enabled_) return;
  char buffer[kBufferSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  WriteRecord(buffer, std::strlen(buffer));
}

void CLog::Write(const std::string& text) { WriteRecord(text.data(), text.size()); }

void CLog::WriteRecord(const char* text, std::size_t size) {
  if (filePath_.empty() || !enabled_) return;
  // Each thread builds its records in a buffer of its own, which keeps its room between them.
  thread_local std::string record;
  try {
    LocalTime t = LocalNow();
    char header[96];
    std::snprintf(header, sizeof header, "[%d] %u/%u/%u %u:%u:%u %u ", processId_,
                  static_cast<unsigned>(t.tm.tm_year + 1900),
                  static_cast<unsigned>(t.tm.tm_mon + 1), static_cast<unsigned>(t.tm.tm_mday),
                  static_cast<unsigned>(t.tm.tm_hour), static_cast<unsigned>(t.tm.tm_min),
                  static_cast<unsigned>(t.tm.tm_sec), t.millis);
    // One record is one line, whatever its values hold; the file's line end is CR LF.
    record.assign(header);
    AppendEscaped(text, size, &record);
    record += "\r\n";
    const int fd = FileForWriting();
    if (fd >= 0) {
      ssize_t written = ::write(fd, record.data(), record.size());
      (void)written;  // a record that cannot be written is lost, as on any other failure
    }
    const std::size_t length = record.size();
    // A rare long record does not keep its room for the thread's life.
    if (record.capacity() > 64 * 1024) std::string().swap(record);
    if (maxFolderBytes_ != 0 && (sinceCheck_ += length) >= checkEvery_) KeepWithinBound();
  } catch (...) {
    // The record is lost; logging never takes the agent down.
    mutex_->Release();
  }
}

}  // namespace tarnwick
