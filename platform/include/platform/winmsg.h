#pragma once
// Windows that other programs find by title, and the messages they are sent: a findable window is
// a Unix socket under ipc/ of the machine root. A send blocks until the receiver's handler has
// returned and carries its result back, within a bound; a post does not wait. Every message
// carries its sender as the kernel tells it, and one from another user is refused before any
// handler runs.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

constexpr long kErrorInvalidWindowHandle = 1400;
constexpr long kErrorTimeout = 1460;

namespace winmsg {

constexpr uint32_t kWmCopyData = 0x4A;
constexpr uint32_t kWmUser = 0x400;
// The signal of a second start to the first (WM_USER+100).
constexpr uint32_t kWmSecondStart = kWmUser + 100;

// The biggest WM_COPYDATA that travels.
constexpr size_t kMaxData = 16u << 20;

struct Sender {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string exe;  // /proc/<pid>/exe as the kernel resolves it; empty when unreadable
};

struct Message {
  uint32_t msg = 0;
  uint64_t wParam = 0;
  int64_t lParam = 0;
  uint64_t dwData = 0;  // WM_COPYDATA's dwData
  std::string data;     // WM_COPYDATA's bytes, exactly cbData of them (no terminating zero)
  Sender sender;
};

using Handler = std::function<int64_t(const Message&)>;
// A further test of the senders a window admits (the elevated programs admit only the suite's
// own); the same user is required before it is asked. `refused` hears of every refusal.
using SenderCheck = std::function<bool(const Sender&)>;
using RefusalNote = std::function<void(const Sender&)>;

// Whether the sender's executable lies directly in `folder` (the suite's program folder), for the
// check of a window that takes commands only from the suite's own programs.
bool senderFromFolder(const Sender& sender, const std::string& folder);

// The receiving side of one window. Its owner thread (the one that opened it, the GUI thread of a
// Qt program) watches fd() for reading (a QSocketNotifier) and calls dispatch(), which runs the
// handler there, as Windows delivers messages on the window's thread. A send from that same thread
// to the window calls the handler directly; a thread that waits in sendMessage still has the sends
// to its own windows delivered meanwhile, so that two windows answering each other never wait
// forever.
class Window {
 public:
  explicit Window(std::string title);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Makes the window findable by its title. False when a live window has that title or ipc/
  // cannot be used; `error` says which.
  bool open(Handler handler, std::string* error = nullptr);
  void close();
  bool isOpen() const;
  const std::string& title() const { return title_; }

  // Set before open().
  void setSenderCheck(SenderCheck check, RefusalNote refused = nullptr);

  int fd() const;
  // Delivers every message waiting now; returns without blocking when there is none.
  void dispatch();

  struct State;

 private:
  std::string title_;
  std::shared_ptr<State> state_;
};

// Whether a live window bears exactly this title (FindWindow). The socket of a program that died
// is removed on the way.
bool findWindow(const std::string& title);

// The titles of the live windows of this machine root, in byte order.
std::vector<std::string> windowTitles();

// SendMessage: 0 and the handler's result, or kErrorInvalidWindowHandle (no such window, or it
// went away before answering), kErrorAccessDenied (the window refused this sender, or it is
// another user's), kErrorTimeout (no answer within `timeoutMs`).
long sendMessage(const std::string& title, const Message& message, int timeoutMs,
                 int64_t* result = nullptr);
// WM_COPYDATA with wParam 0 and dwData 0, the bytes as given.
long sendCopyData(const std::string& title, const std::string& data, int timeoutMs,
                  int64_t* result = nullptr);
// PostMessage: queued for the window without waiting for its handler; 0 or an error as above.
long postMessage(const std::string& title, uint32_t msg, uint64_t wParam = 0, int64_t lParam = 0);

}  // namespace winmsg
}  // namespace platform
