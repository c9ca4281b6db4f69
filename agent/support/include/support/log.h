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
// LOG_CFG, in megabytes) by removing the oldest day's file first. Control characters in a record
// are written escaped, so a value that holds a line end cannot forge a record.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/mutex.h"

namespace tarnwick {

class CLog {
 public:
  static constexpr std::size_t kBufferSize = 5000;
  static constexpr int kDefaultMaxSizeMb = 50;
  static constexpr const char* kAgentFileStem = "httpServer";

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
  const std::string& filePath() const { return filePath_; }
  // The bound of the log folder's day files, in bytes (0: none).
  uint64_t maxFolderBytes() const { return maxFolderBytes_; }

  // The text as it stands in a record: control characters as \r, \n, \t or \xNN.
  static std::string EscapeControls(const std::string& text);
  // "httpServer_YYYY-MM-DD.log" (or the given stem's): the name of a day's file, which the bound
  // may remove.
  static bool IsDayFileName(const std::string& name, const std::string& stem = kAgentFileStem);

 private:
  CLog();
  void Init();
  void Init(const std::string& cfgFile, const std::string& logFolder, const std::string& stem);
  // The descriptor to write to, opened again when the file or its folder has gone.
  int FileForWriting();
  bool FileHasMoved();
  void WriteRecord(const char* text, std::size_t size);
  void Reopen();  // mutex_ held
  void WatchFolder();
  // Removes the oldest day files until the folder is within its bound; the current file alone
  // over the bound is emptied.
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
};

}  // namespace tarnwick

// `fn` is the literal "Class::Method".
#define TW_LOG(fn, fmt, ...) \
  ::tarnwick::CLog::GetInstance()->WriteLog("Function:" fn " | " fmt, ##__VA_ARGS__)
