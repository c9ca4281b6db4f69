#pragma once
// The agent's one text log per start day. Other programs read it while the agent runs; on this
// system an open file does not lock them out, so it is opened once, and every record is appended
// with one write to the file opened for appending, which the kernel never interleaves with
// another. The mutex only guards opening the file and keeping the folder within its bound;
// holding it around every write made all connection threads queue behind each other. Callers
// begin every text with "Function:Class::Method | " (TW_LOG does that); no caller logs a request
// or answer text, a PIN, a password or a key, only their lengths.
//
// Because the file stays open, the logger watches its folder: when the file or the folder is
// removed or renamed while the agent runs (a user clearing logs, a rotation), the next record
// goes to a new file at the file's path. The folder is kept within a size bound (LOGMAXSIZE of
// LOG_CFG, in megabytes) by removing the oldest day's file first; a day whose records pass half
// the bound keeps them as its earlier part, a second file, and goes on in a fresh one. Control
// characters in a record are written escaped, so a value that holds a line end cannot forge a
// record.
//
// A request's records are gathered: while a CLog::Request lives on a thread, each record is
// still formatted at its call with its own time, but kept in the thread's buffer and written
// with the others in one write when the request ends (after its answer has been sent), so the
// threads do not queue on the file for every record, and the file is looked after once per
// request. Records outside a request, and all records when LOGATONCE of LOG_CFG is "1", are
// written at once. Gathered records are never held long: a request that runs for more than a
// second has what it gathered written, and the crash handler writes the crashing thread's.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/mutex.h"

namespace tarnwick {

class CLog {
 public:
  static constexpr std::size_t kBufferSize = 5000;
  static constexpr int kDefaultMaxSizeMb = 50;
  static constexpr const char* kAgentFileStem = "httpServer";
  // A request's records wait at most this long to be written, and a long one's go early.
  static constexpr std::chrono::milliseconds kGatherAtMost{1000};
  static constexpr std::size_t kGatherBytes = 64 * 1024;

  class Gathered;
  class Request;
  // The logger's own: a thread's gathered records.
  struct Slot;

  // The day files' name before their date for the process-wide logger. A program of the agent's
  // family that logs into the same folder (the watchdog) sets its own before its first record, so
  // that neither program's folder bound removes the other's files.
  static void SetFileStem(const std::string& stem);
  // The process-wide logger, made at the first call (start-up makes it on the main thread).
  static CLog* GetInstance();

  // A logger of one's own: LOGFLAG and LOGMAXSIZE from `cfgFile`, records into `logFolder`
  // (created, one level), in day files named `stem` + "_YYYY-MM-DD.log".
  CLog(const std::string& cfgFile, const std::string& logFolder,
       const std::string& stem = kAgentFileStem);
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Write(const std::string& text);

  bool enabled() const { return enabled_; }
  bool writesAtOnce() const { return atOnce_; }
  const std::string& filePath() const { return filePath_; }
  // The bound of the log folder's day files, in bytes (0: none).
  uint64_t maxFolderBytes() const { return maxFolderBytes_; }

  // The text as it stands in a record: control characters as \r, \n, \t or \xNN.
  static std::string EscapeControls(const std::string& text);
  // "httpServer_YYYY-MM-DD.log" (or the given stem's) or its earlier part
  // "httpServer_YYYY-MM-DD.1.log": the name of a day's file, which the bound may remove.
  static bool IsDayFileName(const std::string& name, const std::string& stem = kAgentFileStem);
  static std::string EarlierPartName(const std::string& dayFileName);

  // For the crash handler, on the crashing thread: writes what its request has gathered, with
  // async-signal-safe calls only.
  static void WriteGatheredAtCrash();

 private:
  struct SlotHolder;
  static Slot* ThisThreadsSlot();
  // Writes a slot's records when they belong to this log; its mutex held.
  void WriteSlot(Slot* slot);
  void StartFlusher();
  void FlushLongRequests();
  // Records already formatted, in one write.
  void WriteRecords(const char* data, std::size_t size);
  CLog();
  void Init();
  void Init(const std::string& cfgFile, const std::string& logFolder, const std::string& stem);
  // The descriptor to write to, opened again when the file or its folder has gone.
  int FileForWriting();
  bool FileHasMoved();
  void WriteRecord(const char* text, std::size_t size);
  void Reopen();  // mutex_ held
  void WatchFolder();
  // Removes the oldest day files until the folder is within its bound; the current file over
  // half the bound becomes the day's earlier part.
  void KeepWithinBound();

  bool enabled_ = false;
  std::string folder_;
  std::string stem_;
  std::string fileName_;
  std::string filePath_;
  std::unique_ptr<Mutex> mutex_;
  int processId_ = 0;
  std::atomic<int> fd_{-1};
  int inotifyFd_ = -1;
  std::atomic<int> watch_{-1};
  uint64_t maxFolderBytes_ = 0;
  uint64_t checkEvery_ = 0;
  std::atomic<uint64_t> sinceCheck_{0};
  bool atOnce_ = false;
  // Writes what long requests have gathered so far; started with the first request.
  std::once_flag flusherStarted_;
  std::mutex flusherMutex_;
  std::condition_variable flusherWake_;
  bool stopping_ = false;
  std::thread flusher_;
};

// Records that a request gathered on one thread (the loop that read it), on their way with it
// to the thread that serves it; written when dropped without being taken up.
class CLog::Gathered {
 public:
  Gathered() = default;
  Gathered(Gathered&& other) noexcept;
  Gathered& operator=(Gathered&& other) noexcept;
  ~Gathered();

 private:
  friend class CLog::Request;
  void WriteOut();
  CLog* log_ = nullptr;
  std::string text_;
  std::chrono::steady_clock::time_point since_{};
};

// While it lives, the thread's records to `log` are gathered; they are written when it ends. A
// request within a request of the same log is part of the outer one.
class CLog::Request {
 public:
  explicit Request(CLog* log = CLog::GetInstance());
  // Goes on with what the request gathered elsewhere, which comes first.
  explicit Request(Gathered&& earlier);
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Ends the gathering on this thread and gives what it holds, for the thread that goes on.
  Gathered Hand();

 private:
  void End();
  CLog* log_;
  Slot* slot_ = nullptr;  // null when this request gathers nothing of its own
};

}  // namespace tarnwick

// `fn` is the literal "Class::Method".
#define TW_LOG(fn, fmt, ...) \
  ::tarnwick::CLog::GetInstance()->WriteLog("Function:" fn " | " fmt, ##__VA_ARGS__)
