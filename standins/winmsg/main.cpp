// winmsg: plays either side of the window messages between the suite's programs: sends and posts
// to a window found by its title, opens a window that prints what it receives (or answers repair
// commands as the repair program does), and lists the windows of the machine.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "maintenance/repair_protocol.h"
#include "platform/winerror.h"
#include "platform/winmsg.h"

namespace wm = platform::winmsg;
namespace mp = maintenance::protocol;

namespace {

volatile sig_atomic_t g_stop = 0;

int usage() {
  std::fprintf(stderr,
               "usage: winmsg send TITLE TEXT [--timeout MS]  WM_COPYDATA; prints the result\n"
               "       winmsg post TITLE MSG [WPARAM]        MSG as 0x464 or 1124\n"
               "       winmsg listen TITLE [--result N] [--hold MS] [--repair ANSWER_TITLE]\n"
               "                                             a window printing each message as\n"
               "                                             MSG<tab>PID<tab>EXE<tab>TEXT; with\n"
               "                                             --repair it answers repair commands\n"
               "                                             to ANSWER_TITLE (every repair done)\n"
               "                                             and ends on -closeApp\n"
               "       winmsg list                           the titles of the live windows\n");
  return 2;
}

const char* errorText(long code) {
  switch (code) {
    case platform::kErrorInvalidWindowHandle:
      return "no such window, or it went away before answering";
    case platform::kErrorAccessDenied:
      return "refused";
    case platform::kErrorTimeout:
      return "no answer in time";
    default:
      return "failed";
  }
}

bool number(const std::string& text, unsigned long long* out) {
  char* end = nullptr;
  *out = std::strtoull(text.c_str(), &end, 0);
  return !text.empty() && end && *end == '\0';
}

std::string printable(const std::string& data) {
  std::string out;
  for (char c : data) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\0')
      out += "\\0";
    else
      out += c;
  }
  return out;
}

int cmdSend(int argc, char** argv) {
  if (argc != 2 && argc != 4) return usage();
  unsigned long long timeout = 30000;
  if (argc == 4 && (std::string(argv[2]) != "--timeout" || !number(argv[3], &timeout)))
    return usage();
  int64_t result = 0;
  const long rc = wm::sendCopyData(argv[0], argv[1], int(timeout), &result);
  if (rc != 0) {
    std::fprintf(stderr, "winmsg: %s: %s (%ld)\n", argv[0], errorText(rc), rc);
    return 1;
  }
  std::printf("%lld\n", (long long)result);
  return 0;
}

int cmdPost(int argc, char** argv) {
  unsigned long long msg = 0, wParam = 0;
  if ((argc != 2 && argc != 3) || !number(argv[1], &msg) ||
      (argc == 3 && !number(argv[2], &wParam)))
    return usage();
  const long rc = wm::postMessage(argv[0], uint32_t(msg), wParam);
  if (rc != 0) {
    std::fprintf(stderr, "winmsg: %s: %s (%ld)\n", argv[0], errorText(rc), rc);
    return 1;
  }
  return 0;
}

// The repair program's side: every recognised item repaired, answered in order, then the end.
bool repair(const std::string& text, const std::string& answerTitle) {
  const std::vector<std::string> parts = mp::splitMessage(text);
  if (mp::asksToClose(parts)) return false;
  mp::workThrough(
      parts, [](const mp::Part&) { return true; },
      [&](const std::string& a) { wm::sendCopyData(answerTitle, a, 10000); },
      [](const std::string& p) {
        std::fprintf(stderr, "winmsg: refused part \"%s\"\n", p.c_str());
      });
  return true;
}

int cmdListen(int argc, char** argv) {
  if (argc < 1) return usage();
  unsigned long long result = 0, hold = 0;
  std::string answerTitle;
  for (int i = 1; i < argc; i += 2) {
    const std::string opt = argv[i];
    if (i + 1 >= argc) return usage();
    if (opt == "--result" && number(argv[i + 1], &result)) continue;
    if (opt == "--hold" && number(argv[i + 1], &hold)) continue;
    if (opt == "--repair") {
      answerTitle = argv[i + 1];
      continue;
    }
    return usage();
  }
  wm::Window window(argv[0]);
  bool closing = false;
  std::string error;
  const bool opened = window.open(
      [&](const wm::Message& m) -> int64_t {
        std::printf("0x%x\t%d\t%s\t%s\n", m.msg, int(m.sender.pid), m.sender.exe.c_str(),
                    printable(m.data).c_str());
        std::fflush(stdout);
        if (hold) std::this_thread::sleep_for(std::chrono::milliseconds(hold));
        if (!answerTitle.empty() && m.msg == wm::kWmCopyData && !repair(m.data, answerTitle))
          closing = true;
        return int64_t(result);
      },
      &error);
  if (!opened) {
    std::fprintf(stderr, "winmsg: %s\n", error.c_str());
    return 1;
  }
  struct sigaction sa {};
  sa.sa_handler = [](int) { g_stop = 1; };
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  while (!g_stop && !closing) {
    pollfd p{window.fd(), POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) window.dispatch();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "send") return cmdSend(argc - 2, argv + 2);
  if (cmd == "post") return cmdPost(argc - 2, argv + 2);
  if (cmd == "listen") return cmdListen(argc - 2, argv + 2);
  if (cmd == "list" && argc == 2) {
    for (const std::string& t : wm::windowTitles()) std::printf("%s\n", t.c_str());
    return 0;
  }
  return usage();
}
