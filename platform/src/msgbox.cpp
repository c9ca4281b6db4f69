#include "platform/msgbox.h"

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace platform::msgbox {

namespace {

std::mutex g_mutex;
std::deque<int> g_scripted;
std::vector<std::string> g_shown;
bool g_envRead = false;

void readEnvAnswers() {
  if (g_envRead) return;
  g_envRead = true;
  const char* env = std::getenv("VELMORA_MSGBOX_ANSWERS");
  if (!env) return;
  std::string s = env;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    std::string item =
        s.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) g_scripted.push_back(std::atoi(item.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
}

int defaultAnswer(unsigned type) {
  static const int first[] = {IDOK, IDOK, IDABORT, IDYES, IDYES, IDRETRY};
  static const int second[] = {IDOK, IDCANCEL, IDRETRY, IDNO, IDNO, IDCANCEL};
  static const int third[] = {IDOK, IDCANCEL, IDIGNORE, IDCANCEL, IDNO, IDCANCEL};
  unsigned kind = type & 0xF;
  if (kind > 5) kind = 0;
  switch (type & 0xF00) {
    case MB_DEFBUTTON2:
      return second[kind];
    case MB_DEFBUTTON3:
      return third[kind];
    default:
      return first[kind];
  }
}

}  // namespace

int show(const std::string& text, const std::string& caption, unsigned type) {
  int answer;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    readEnvAnswers();
    g_shown.push_back(caption + ": " + text);
    if (!g_scripted.empty()) {
      answer = g_scripted.front();
      g_scripted.pop_front();
    } else {
      answer = defaultAnswer(type);
    }
  }
  std::fprintf(stderr, "[message box] %s: %s -> %d\n", caption.c_str(), text.c_str(), answer);
  return answer;
}

void scriptAnswers(const std::vector<int>& answers) {
  std::lock_guard<std::mutex> lock(g_mutex);
  readEnvAnswers();
  g_scripted.insert(g_scripted.end(), answers.begin(), answers.end());
}

std::vector<std::string> shown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_shown;
}

void clearShown() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_shown.clear();
}

}  // namespace platform::msgbox
