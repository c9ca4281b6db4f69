#include "journal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "objects.h"
#include "platform/unique_fd.h"

namespace skfstandin {

namespace {

struct Rule {
  std::string function, serial;
  long nth = 0;  // 0: every call
  ULONG code = SAR_OK;
  long seen = 0;
};

// The rules of the current VELMORA_SKF_FAIL, parsed again when it changes (counts start over).
struct Rules {
  std::string source;
  std::vector<Rule> rules;
};

Rules& rules() {
  static Rules r;
  return r;
}

std::vector<Rule>& currentRules() {
  const char* env = std::getenv("VELMORA_SKF_FAIL");
  const std::string text = env ? env : "";
  Rules& r = rules();
  if (text == r.source) return r.rules;
  r.source = text;
  r.rules.clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (item.empty() || eq == std::string::npos) continue;
    Rule rule;
    std::string lhs = item.substr(0, eq);
    rule.code = ULONG(std::strtoul(item.c_str() + eq + 1, nullptr, 0));
    if (size_t hash = lhs.find('#'); hash != std::string::npos) {
      rule.nth = std::strtol(lhs.c_str() + hash + 1, nullptr, 10);
      lhs.resize(hash);
    }
    if (size_t at = lhs.find('@'); at != std::string::npos) {
      rule.serial = lhs.substr(at + 1);
      lhs.resize(at);
    }
    rule.function = lhs;
    r.rules.push_back(rule);
  }
  return r.rules;
}

// The delay VELMORA_SKF_DELAY sets for `function`, in milliseconds.
long delayOf(const char* function) {
  const char* env = std::getenv("VELMORA_SKF_DELAY");
  if (!env || !*env) return 0;
  const std::string text = env;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    if (eq == std::string::npos) continue;
    const std::string name = item.substr(0, eq);
    if (name == "*" || name == function) return std::strtol(item.c_str() + eq + 1, nullptr, 10);
  }
  return 0;
}

std::string journalFile() {
  const char* env = std::getenv("VELMORA_SKF_JOURNAL");
  return env ? env : "";
}

void appendLine(const std::string& line) {
  const std::string file = journalFile();
  if (file.empty()) return;
  const platform::UniqueFd fd(
      ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return;
  const std::string text = line + "\n";
  // One write per line: lines of several processes and libraries never mix.
  (void)!::write(fd.get(), text.data(), text.size());
}

std::string hex(ULONG value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", unsigned(value));
  return buf;
}

void anchor() {}

// The journal's last word on this copy of the library: what it leaves open.
__attribute__((destructor)) void onUnload() {
  if (journalFile().empty()) return;
  appendLine(libraryName() + " unload handles=" + std::to_string(openHandles()));
}

}  // namespace

const std::string& libraryName() {
  static const std::string name = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || !info.dli_fname)
      return std::string("skf");
    const char* slash = std::strrchr(info.dli_fname, '/');
    return std::string(slash ? slash + 1 : info.dli_fname);
  }();
  return name;
}

Call::Call(const char* function) : function_(function), journal_(!journalFile().empty()) {
  if (const long ms = delayOf(function); ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Call::add(std::string& list, const char* name, const std::string& value) {
  if (!journal_) return;
  if (!list.empty()) list += ", ";
  list += name;
  list += "=";
  list += value;
}

Call& Call::text(const char* name, const char* value) {
  add(args_, name, value ? "\"" + std::string(value) + "\"" : std::string("null"));
  return *this;
}

Call& Call::number(const char* name, unsigned long value) {
  add(args_, name, std::to_string(value));
  return *this;
}

Call& Call::pointer(const char* name, const void* value) {
  add(args_, name, value ? "buffer" : "null");
  return *this;
}

Call& Call::handle(const char* name, const void* handle) {
  add(args_, name, handleText(handle));
  return *this;
}

Call& Call::secret(const char* name, const char* value) {
  add(args_, name,
      value ? "<" + std::to_string(std::strlen(value)) + " characters>" : std::string("null"));
  return *this;
}

Call& Call::out(const char* name, unsigned long value) {
  add(outs_, name, std::to_string(value));
  return *this;
}

Call& Call::outText(const char* name, const std::string& value) {
  add(outs_, name, "\"" + value + "\"");
  return *this;
}

Call& Call::device(const std::string& serial) {
  serial_ = serial;
  return *this;
}

ULONG Call::injected() {
  for (Rule& rule : currentRules()) {
    if (rule.function != function_) continue;
    if (!rule.serial.empty() && rule.serial != serial_) continue;
    ++rule.seen;
    if (rule.nth == 0 || rule.seen == rule.nth) return rule.code;
  }
  return SAR_OK;
}

ULONG Call::done(ULONG result) {
  if (journal_) {
    std::string line = libraryName() + " " + function_ + "(" + args_ + ") -> " + hex(result);
    if (!outs_.empty()) line += " " + outs_;
    line += " handles=" + std::to_string(openHandles());
    appendLine(line);
  }
  return result;
}

}  // namespace skfstandin
