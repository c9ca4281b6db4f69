#include "support/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "support/common.h"
#include "support/local_time.h"

namespace tarnwick {

CLog* CLog::GetInstance() {
  static CLog instance;
  return &instance;
}

CLog::CLog() { Init(); }

CLog::~CLog() {
  if (fd_ >= 0) ::close(fd_);
}

CLog::CLog(const std::string& cfgFile, const std::string& logFolder) { Init(cfgFile, logFolder); }

void CLog::Init() {
  CCommon common;
  Init(platform::paths::toNativeFrom(common.GetAppPath(), "config\\cfg.ini"),
       common.GetLogPath() + "log");
}

void CLog::Init(const std::string& cfgFile, const std::string& logFolder) {
  processId_ = platform::process::currentPid();
  enabled_ = platform::profile::getString(cfgFile, "LOG_CFG", "LOGFLAG", "1", 256) == "1";
  if (!platform::paths::isDirectory(logFolder)) platform::paths::makeDirs(logFolder);
  LocalTime t = LocalNow();
  char name[64];
  std::snprintf(name, sizeof name, "httpServer_%04d-%02d-%02d.log", t.tm.tm_year + 1900,
                t.tm.tm_mon + 1, t.tm.tm_mday);
  filePath_ = platform::paths::join(logFolder, name);
  mutex_ = std::make_unique<Mutex>();
  mutex_->Create();
}

void CLog::WriteLog(const char* format, ...) {
  char buffer[kBufferSize] = {};
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n < 0) return;
  Write(buffer);
}

void CLog::Write(const std::string& text) {
  if (filePath_.empty() || !enabled_) return;
  try {
    LocalTime t = LocalNow();
    char header[96];
    std::snprintf(header, sizeof header, "[%d] %u/%u/%u %u:%u:%u %u ", processId_,
                  static_cast<unsigned>(t.tm.tm_year + 1900),
                  static_cast<unsigned>(t.tm.tm_mon + 1), static_cast<unsigned>(t.tm.tm_mday),
                  static_cast<unsigned>(t.tm.tm_hour), static_cast<unsigned>(t.tm.tm_min),
                  static_cast<unsigned>(t.tm.tm_sec), t.millis);
    // The file has always been written in text mode: every line feed is stored as CR LF.
    std::string record(header);
    record.reserve(record.size() + text.size() + 4);
    for (char c : text) {
      if (c == '\n') record += '\r';
      record += c;
    }
    record += "\r\n";
    int fd = fd_.load();
    if (fd < 0) {
      mutex_->Wait();
      fd = fd_.load();
      if (fd < 0) {
        fd = ::open(filePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        fd_ = fd;
      }
      mutex_->Release();
    }
    if (fd >= 0) {
      ssize_t written = ::write(fd, record.data(), record.size());
      (void)written;  // a record that cannot be written is lost, as on any other failure
    }
  } catch (...) {
    // The record is lost; logging never takes the agent down.
    mutex_->Release();
  }
}

}  // namespace tarnwick
