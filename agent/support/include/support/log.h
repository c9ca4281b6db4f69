#pragma once
// The agent's one text log per start day. Other programs read it while the agent runs; on this
// system an open file does not lock them out, so it is opened once, and every record is appended
// with one write to the file opened for appending, which the kernel never interleaves with
// another. The mutex only guards opening the file; holding it around every write made all
// connection threads queue behind each other. Callers begin every text with
// "Function:Class::Method | " (TW_LOG does that); no caller logs a request or answer text, a PIN,
// a password or a key, only their lengths.
#include <atomic>
#include <memory>
#include <string>

#include "support/mutex.h"

namespace tarnwick {

class CLog {
 public:
  // The process-wide logger, made at the first call (start-up makes it on the main thread).
  static CLog* GetInstance();

  // A logger of one's own: LOGFLAG from `cfgFile`, records into `logFolder` (created, one level).
  CLog(const std::string& cfgFile, const std::string& logFolder);
  ~CLog();
  CLog(const CLog&) = delete;
  CLog& operator=(const CLog&) = delete;

  void WriteLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Write(const std::string& text);

  bool enabled() const { return enabled_; }
  const std::string& filePath() const { return filePath_; }

  static constexpr std::size_t kBufferSize = 5000;

 private:
  CLog();
  void Init();
  void Init(const std::string& cfgFile, const std::string& logFolder);

  bool enabled_ = false;
  std::string filePath_;
  std::unique_ptr<Mutex> mutex_;
  int processId_ = 0;
  std::atomic<int> fd_{-1};
};

}  // namespace tarnwick

// `fn` is the literal "Class::Method".
#define TW_LOG(fn, fmt, ...) \
  ::tarnwick::CLog::GetInstance()->WriteLog("Function:" fn " | " fmt, ##__VA_ARGS__)
