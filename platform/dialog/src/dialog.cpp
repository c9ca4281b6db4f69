#include "platform/dialog/dialog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/dialog/answer_queue.h"
#include "platform/machine.h"

namespace fs = std::filesystem;

namespace platform::dialog {

namespace {

std::string folder() { return machine::root() + "/dialogs"; }
std::string queueFile() { return folder() + "/queue"; }

// The queue is read and rewritten under an exclusive lock on a file of its own, because the
// rewrite replaces the queue file itself.
class QueueLock {
 public:
  QueueLock() {
    std::error_code ec;
    fs::create_directories(folder(), ec);
    fd_ = ::open((folder() + "/queue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~QueueLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  QueueLock(const QueueLock&) = delete;
  QueueLock& operator=(const QueueLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::vector<std::string> readLines() {
  std::vector<std::string> lines;
  std::ifstream in(queueFile(), std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

bool writeLines(const std::vector<std::string>& lines) {
  const std::string tmp = queueFile() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    for (const auto& l : lines) out << l << '\n';
    if (!out.flush()) return false;
  }
  std::error_code ec;
  fs::rename(tmp, queueFile(), ec);
  return !ec;
}

// Takes the next answer; false when the queue is empty or holds a cancel.
bool take(const char* kind, const std::string& title, std::string* path) {
  std::fprintf(stderr, "[dialog] %s \"%s\"\n", kind, title.c_str());
  std::string answer;
  if (takeQueued(&answer) != Queued::Answer) return false;
  if (path) *path = answer;
  return true;
}

}  // namespace

Queued takeQueued(std::string* answer) {
  QueueLock lock;
  if (!lock.held()) return Queued::Empty;
  std::vector<std::string> lines = readLines();
  if (lines.empty()) return Queued::Empty;
  std::string first = lines.front();
  lines.erase(lines.begin());
  writeLines(lines);
  if (first == kCancelMarker) return Queued::Cancel;
  *answer = std::move(first);
  return Queued::Answer;
}

namespace {

bool append(const std::string& line) {
  if (line.empty() || line.find_first_of("\r\n") != std::string::npos) return false;
  QueueLock lock;
  if (!lock.held()) return false;
  std::vector<std::string> lines = readLines();
  lines.push_back(line);
  return writeLines(lines);
}

}  // namespace

bool openFile(const FileRequest& request, std::string* path) {
  return take("open file", request.title, path);
}

bool browseForFolder(const std::string& title, std::string* path) {
  return take("browse for folder", title, path);
}

bool queuePath(const std::string& path) { return append(path); }

bool queueCancel() { return append(kCancelMarker); }

size_t pendingAnswers() {
  QueueLock lock;
  return lock.held() ? readLines().size() : 0;
}

void clearQueue() {
  QueueLock lock;
  if (lock.held()) writeLines({});
}

}  // namespace platform::dialog
