#include "support/log.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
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

struct CLog::Slot {
  std::mutex mutex;
  // The log of the request under way on the owning thread; null outside one.
  std::atomic<CLog*> log{nullptr};
  int depth = 0;  // the owning thread's requests within requests
  // Records gathered and not written yet, and when the first of them came (mutex held).
  std::string text;
  std::chrono::steady_clock::time_point since{};
};

namespace {

using SteadyClock = std::chrono::steady_clock;

// Constant-initialised, so that the crash handler may read it.
thread_local CLog::Slot* t_slot = nullptr;

}  // namespace

// Every thread that ever served a request has its slot here until it ends, where the flusher and
// a log that goes find them.
struct CLog::SlotHolder {
  struct Registry {
    std::mutex mutex;
    std::vector<Slot*> slots;
  };
  static Registry& registry() {
    static Registry* r = new Registry;  // threads may end after static objects are gone
    return *r;
  }
  SlotHolder() : slot(std::make_unique<Slot>()) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().slots.push_back(slot.get());
    t_slot = slot.get();
  }
  ~SlotHolder() {
    try {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (CLog* log = slot->log.exchange(nullptr)) log->WriteSlot(slot.get());
    } catch (...) {
      // Lost, as a record that cannot be written is.
    }
    t_slot = nullptr;
    std::lock_guard<std::mutex> lock(registry().mutex);
    auto& slots = registry().slots;
    slots.erase(std::remove(slots.begin(), slots.end(), slot.get()), slots.end());
  }
  std::unique_ptr<Slot> slot;
};

CLog::Slot* CLog::ThisThreadsSlot() {
  thread_local SlotHolder holder;
  return holder.slot.get();
}

CLog* CLog::GetInstance() {
  static CLog instance;
  return &instance;
}

CLog::CLog() { Init(); }

CLog::~CLog() {
  {
    std::lock_guard<std::mutex> lock(flusherMutex_);
    stopping_ = true;
  }
  flusherWake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  try {
    // Records still gathered for this log go out before its file closes.
    auto& registry = SlotHolder::registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (Slot* slot : registry.slots) {
      std::lock_guard<std::mutex> slotLock(slot->mutex);
      if (slot->log.load() != this) continue;
      slot->log = nullptr;
      WriteSlot(slot);
    }
  } catch (...) {
    // Lost, as a record that cannot be written is.
  }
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
  atOnce_ = platform::profile::getString(cfgFile, "LOG_CFG", "LOGATONCE", "0", 256) == "1";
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
  // A day's file, or the earlier part of a day that went over half the bound.
  static const char kDay[] = "_DDDD-DD-DD.log";
  static const char kEarlier[] = "_DDDD-DD-DD.1.log";
  if (name.compare(0, stem.size(), stem) != 0) return false;
  auto matches = [&name, &stem](const char* pattern, std::size_t size) {
    if (name.size() != stem.size() + size) return false;
    for (std::size_t i = 0; i < size; ++i) {
      const char p = pattern[i], c = name[stem.size() + i];
      if (p == 'D' ? (c < '0' || c > '9') : c != p) return false;
    }
    return true;
  };
  return matches(kDay, sizeof kDay - 1) || matches(kEarlier, sizeof kEarlier - 1);
}

std::string CLog::EarlierPartName(const std::string& dayFileName) {
  const std::size_t dot = dayFileName.rfind(".log");
  return dot == std::string::npos ? dayFileName + ".1" : dayFileName.substr(0, dot) + ".1.log";
}

namespace {

// Writes the decimal digits of `value` at `at`, then `after`; returns the end. snprintf's work on
// each record's eight numbers showed in every request's time.
char* PutNumber(char* at, unsigned value, char after) {
  at = std::to_chars(at, at + 10, value).ptr;
  *at++ = after;
  return at;
}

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
  const std::string earlierName = EarlierPartName(fileName_);
  mutex_->Wait();
  std::vector<DayFile> files;
  uint64_t total = 0, current = 0, earlier = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!IsDayFileName(name, stem_)) continue;
    std::error_code sizeError;
    const uint64_t size = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
    if (sizeError) continue;
    total += size;
    if (name == fileName_) {
      current = size;
    } else if (name == earlierName) {
      earlier = size;
    } else {
      files.push_back({name, size});
    }
  }
  // The date in the name orders the other days, oldest first; today's records stay.
  std::sort(files.begin(), files.end(),
            [](const DayFile& a, const DayFile& b) { return a.name < b.name; });
  for (const DayFile& f : files) {
    if (total <= maxFolderBytes_) break;
    if (::unlink(platform::paths::join(folder_, f.name).c_str()) == 0 || errno == ENOENT)
      total -= f.size;
  }
  // Today's records alone would outgrow the bound: the day's earlier half is kept beside it as a
  // second file (replacing an earlier one), and the day goes on in a fresh file, so the two stay
  // within the bound and the latest records are never cut.
  if (current > maxFolderBytes_ / 2) {
    const std::string earlierPath = platform::paths::join(folder_, earlierName);
    if (::rename(filePath_.c_str(), earlierPath.c_str()) == 0) {
      total -= earlier;
      if (fd_.load() >= 0) Reopen();
    }
  } else if (total > maxFolderBytes_ && earlier > 0 &&
             ::unlink(platform::paths::join(folder_, earlierName).c_str()) == 0) {
    total -= earlier;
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

void CLog::WriteRecords(const char* data, std::size_t size) {
  if (size == 0) return;
  const int fd = FileForWriting();
  if (fd >= 0) {
    ssize_t written = ::write(fd, data, size);
    (void)written;  // records that cannot be written are lost, as on any other failure
  }
  if (maxFolderBytes_ != 0 && (sinceCheck_ += size) >= checkEvery_) KeepWithinBound();
}

void CLog::WriteSlot(Slot* slot) {
  if (slot->text.empty()) return;
  WriteRecords(slot->text.data(), slot->text.size());
  slot->text.clear();
  // A rare busy request does not keep its room for the thread's life.
  if (slot->text.capacity() > 4 * kGatherBytes) std::string().swap(slot->text);
}

void CLog::WriteRecord(const char* text, std::size_t size) {
  if (filePath_.empty() || !enabled_) return;
  // Each thread builds its records in a buffer of its own, which keeps its room between them.
  thread_local std::string record;
  try {
    const LocalTime t = LocalNow();
    // "[pid] y/m/d h:m:s ms ", each number without leading zeros: at most 8 numbers of 10 digits
    // and their 10 separators.
    char header[96];
    char* at = header;
    *at++ = '[';
    at = PutNumber(at, static_cast<unsigned>(processId_), ']');
    *at++ = ' ';
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_year + 1900), '/');
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_mon + 1), '/');
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_mday), ' ');
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_hour), ':');
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_min), ':');
    at = PutNumber(at, static_cast<unsigned>(t.tm.tm_sec), ' ');
    at = PutNumber(at, t.millis, ' ');
    record.assign(header, static_cast<std::size_t>(at - header));
    // One record is one line, whatever its values hold; the file's line end is CR LF.
    AppendEscaped(text, size, &record);
    record += "\r\n";
    bool gathered = false;
    Slot* slot = t_slot;
    if (slot && slot->log.load(std::memory_order_relaxed) == this) {
      std::lock_guard<std::mutex> lock(slot->mutex);
      if (slot->log.load() == this) {
        const SteadyClock::time_point now = SteadyClock::now();
        if (slot->text.empty()) slot->since = now;
        slot->text += record;
        if (slot->text.size() >= kGatherBytes || now - slot->since >= kGatherAtMost)
          WriteSlot(slot);
        gathered = true;
      }
    }
    if (!gathered) WriteRecords(record.data(), record.size());
    // A rare long record does not keep its room for the thread's life.
    if (record.capacity() > 64 * 1024) std::string().swap(record);
  } catch (...) {
    // The record is lost; logging never takes the agent down.
    mutex_->Release();
  }
}

void CLog::StartFlusher() {
  std::call_once(flusherStarted_, [this] {
    try {
      flusher_ = std::thread([this] {
        std::unique_lock<std::mutex> lock(flusherMutex_);
        while (!stopping_) {
          flusherWake_.wait_for(lock, kGatherAtMost / 4);
          if (stopping_) break;
          lock.unlock();
          FlushLongRequests();
          lock.lock();
        }
      });
    } catch (const std::exception&) {
      // Without it a request's records are written when it ends, however long it runs.
    }
  });
}

void CLog::FlushLongRequests() {
  const SteadyClock::time_point now = SteadyClock::now();
  auto& registry = SlotHolder::registry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (Slot* slot : registry.slots) {
    std::lock_guard<std::mutex> slotLock(slot->mutex);
    if (slot->log.load() == this && !slot->text.empty() && now - slot->since >= kGatherAtMost)
      WriteSlot(slot);
  }
}

void CLog::WriteGatheredAtCrash() {
  Slot* slot = t_slot;
  // Held: the crash came inside the logger, or the flusher is writing these records right now.
  if (!slot || !slot->mutex.try_lock()) return;
  CLog* log = slot->log.load();
  if (log && !slot->text.empty()) {
    int fd = log->fd_.load();
    const bool own = fd < 0;
    if (own) fd = OpenForAppending(log->filePath_);
    const char* data = slot->text.data();
    std::size_t left = slot->text.size();
    while (fd >= 0 && left > 0) {
      const ssize_t n = ::write(fd, data, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      data += n;
      left -= static_cast<std::size_t>(n);
    }
    slot->text.clear();
    if (own && fd >= 0) ::close(fd);
  }
  slot->mutex.unlock();
}

CLog::Gathered::Gathered(Gathered&& other) noexcept
    : log_(other.log_), text_(std::move(other.text_)), since_(other.since_) {
  other.log_ = nullptr;
  other.text_.clear();
}

CLog::Gathered& CLog::Gathered::operator=(Gathered&& other) noexcept {
  if (this != &other) {
    WriteOut();
    log_ = other.log_;
    text_ = std::move(other.text_);
    since_ = other.since_;
    other.log_ = nullptr;
    other.text_.clear();
  }
  return *this;
}

CLog::Gathered::~Gathered() { WriteOut(); }

void CLog::Gathered::WriteOut() {
  if (log_ && !text_.empty()) {
    try {
      log_->WriteRecords(text_.data(), text_.size());
    } catch (...) {
      // Lost, as a record that cannot be written is.
    }
  }
  log_ = nullptr;
  text_.clear();
}

CLog::Request::Request(CLog* log) : log_(log) {
  if (!log || log->filePath_.empty() || !log->enabled_ || log->atOnce_) return;
  Slot* slot = ThisThreadsSlot();
  if (slot->depth > 0) {
    // Within a request: of the same log, part of it; of another, that log writes at once.
    if (slot->log.load() == log) {
      ++slot->depth;
      slot_ = slot;
    }
    return;
  }
  log->StartFlusher();
  slot->log = log;
  slot->depth = 1;
  slot_ = slot;
}

CLog::Request::Request(Gathered&& earlier)
    : Request(earlier.log_ ? earlier.log_ : CLog::GetInstance()) {
  if (!slot_ || earlier.log_ != log_ || earlier.text_.empty()) {
    // Nothing to go on with here: what came earlier is written before this request's own.
    earlier.WriteOut();
    return;
  }
  std::lock_guard<std::mutex> lock(slot_->mutex);
  if (slot_->text.empty()) slot_->since = earlier.since_;
  slot_->text += earlier.text_;
  earlier.text_.clear();
  earlier.log_ = nullptr;
}

CLog::Request::~Request() {
  if (!slot_ || --slot_->depth > 0) return;
  End();
}

void CLog::Request::End() {
  try {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    if (CLog* log = slot_->log.exchange(nullptr)) log->WriteSlot(slot_);
  } catch (...) {
    // Lost, as a record that cannot be written is.
  }
  slot_ = nullptr;
}

CLog::Gathered CLog::Request::Hand() {
  Gathered out;
  if (!slot_ || slot_->depth != 1) return out;
  {
    std::lock_guard<std::mutex> lock(slot_->mutex);
    out.log_ = slot_->log.exchange(nullptr);
    out.text_.swap(slot_->text);
    out.since_ = slot_->since;
  }
  slot_->depth = 0;
  slot_ = nullptr;
  return out;
}

}  // namespace tarnwick
