#include "spool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "platform/ascii.h"
#include "platform/machine.h"
#include "platform/profile.h"

namespace labelprint {

using platform::com::HRESULT;

namespace {

std::string timeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const long micros =
      long(std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() %
           1000000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d.%06ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
  return text;
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

}  // namespace

std::string spoolDir() { return platform::machine::root() + "/spool/labels"; }

std::string settingsFile() { return platform::machine::root() + "/labelprint.ini"; }

HRESULT printerAnswer() {
  const std::string value = platform::toUpperAscii(
      platform::profile::getString(settingsFile(), "printer", "answer", "S_OK"));
  if (value == "S_OK") return platform::com::S_OK;
  if (value == "S_FALSE") return platform::com::S_FALSE;
  if (value == "E_FAIL") return platform::com::E_FAIL;
  const bool hex = value.rfind("0X", 0) == 0;
  const std::string digits = hex ? value.substr(2) : value;
  if (digits.empty() || digits.size() > (hex ? 8u : 11u)) return platform::com::E_FAIL;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(digits.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || *end != '\0' || (!hex && (n < INT32_MIN || n > INT32_MAX)))
    return platform::com::E_FAIL;
  return HRESULT(static_cast<int32_t>(static_cast<uint32_t>(n)));
}

std::string spoolLabel(const std::string& kind, const std::string& utf8Text) {
  static std::atomic<unsigned> counter{0};
  const std::string dir = spoolDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  ::chmod(dir.c_str(), 0700);
  const std::string name = timeText() + "-" + std::to_string(::getpid()) + "-" +
                           std::to_string(++counter) + "-" + kind + ".txt";
  const std::string path = dir + "/" + name, tmp = dir + "/." + name + ".tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::string();
  const bool ok = writeAll(fd, utf8Text);
  if (::close(fd) != 0 || !ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return std::string();
  }
  return path;
}

}  // namespace labelprint
