#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/knownfolders.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/winerror.h"
#include "strutil.h"

extern char** environ;

namespace fs = std::filesystem;

namespace platform::process {

namespace {

bool isNumber(const char* s) {
  if (!*s) return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

bool isExecutableFile(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool hasSeparator(const std::string& s) {
  return s.find('/') != std::string::npos || s.find('\\') != std::string::npos ||
         (s.size() >= 2 && s[1] == ':');
}

bool looksLikeUrl(const std::string& s) {
  size_t colon = s.find("://");
  if (colon == std::string::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!std::isalpha(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Where ShellExecute would find `file`: a path as it stands (mapped), a bare name in System32,
// then beside the program, then on $PATH. Empty when not found.
std::string resolveProgram(const std::string& file) {
  if (hasSeparator(file)) {
    std::string n = paths::toNative(file);
    return ::access(n.c_str(), F_OK) == 0 ? n : std::string();
  }
  for (const std::string& dir :
       {knownfolders::path(knownfolders::Folder::System32), paths::programDir()}) {
    std::string n = paths::toNativeFrom(dir, file);
    if (::access(n.c_str(), F_OK) == 0) return n;
  }
  if (const char* path = std::getenv("PATH")) {
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
      size_t colon = p.find(':', start);
      std::string dir =
          p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (!dir.empty() && isExecutableFile(dir + "/" + file)) return dir + "/" + file;
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return std::string();
}

// The environment for a child: ours, with the hidden-window flag set or cleared, and the mark of
// a program started with the user's own rights added (it is never taken away again).
std::vector<std::string> childEnvironment(bool hidden, bool userRights = false) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (std::strncmp(*e, "VELMORA_SW_HIDE=", 16) != 0 &&
        (!userRights || std::strncmp(*e, "VELMORA_USER_RIGHTS=", 20) != 0))
      env.emplace_back(*e);
  if (hidden) env.emplace_back("VELMORA_SW_HIDE=1");
  if (userRights) env.emplace_back("VELMORA_USER_RIGHTS=1");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& v) {
  std::vector<char*> out;
  for (auto& s : v) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

bool writeAll(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

size_t readSome(int fd, void* data, size_t n) {
  char* p = static_cast<char*>(data);
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, p + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  return got;
}

// Starts argv[0] detached from us (own session, re-parented), so it outlives the caller and
// leaves no zombie. Gives the program's pid, or 0 with errno-derived failure.
int spawnDetached(const std::string& path, std::vector<std::string> args, const std::string& dir,
                  bool hidden, bool userRights, int* err) {
  std::vector<std::string> argvS;
  argvS.push_back(path);
  for (auto& a : args) argvS.push_back(a);
  std::vector<std::string> envS = childEnvironment(hidden, userRights);
  std::vector<char*> argv = pointers(argvS);
  std::vector<char*> envp = pointers(envS);
  const std::string wd = dir.empty() ? std::string() : paths::toNative(dir);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *err = errno;
    return 0;
  }
  pid_t mid = ::fork();
  if (mid < 0) {
    *err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    return 0;
  }
  if (mid == 0) {
    ::close(fds[0]);
    ::setsid();
    pid_t child = ::fork();
    if (child < 0) _exit(1);
    if (child == 0) {
      // Nothing of ours (listening sockets above all) may live on in the started program.
      ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      int devnull = ::open("/dev/null", O_RDONLY);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::close(devnull);
      }
      if (!wd.empty() && ::chdir(wd.c_str()) != 0) {
        int e = errno;
        writeAll(fds[1], &e, sizeof e);
        _exit(127);
      }
      ::execve(argv[0], argv.data(), envp.data());
      int e = errno;
      writeAll(fds[1], &e, sizeof e);
      _exit(127);
    }
    int pid = child;
    writeAll(fds[1], &pid, sizeof pid);
    _exit(0);
  }
  ::close(fds[1]);
  int status;
  while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
  }
  int pid = 0;
  if (readSome(fds[0], &pid, sizeof pid) != sizeof pid) {
    ::close(fds[0]);
    *err = EAGAIN;
    return 0;
  }
  int childErr = 0;
  size_t n = readSome(fds[0], &childErr, sizeof childErr);
  ::close(fds[0]);
  if (n == sizeof childErr) {
    *err = childErr;
    return 0;
  }
  return pid;
}

// The documents the suite opens whose type Windows associates with a program of its own: the
// installer's package ("msiexec.exe /i "%1" %*") and the registry script ("regedit.exe "%1" %*"),
// both run from the system folder. The file is handed over in its Windows form, as the shell
// gives "%1". False for any other document.
bool associatedCommand(const std::string& target, const std::string& params, std::string* program,
                       std::vector<std::string>* args) {
  struct Association {
    const char* extension;
    const char* program;
    const char* verbArgument;  // before the file, or null
  };
  static const Association kAssociations[] = {
      {".msi", "msiexec.exe", "/i"},
      {".reg", "regedit.exe", nullptr},
  };
  for (const Association& a : kAssociations) {
    const std::string ext = a.extension;
    if (target.size() <= ext.size() ||
        !detail::equalsNoCase(target.substr(target.size() - ext.size()), ext))
      continue;
    *program = paths::toNativeFrom(knownfolders::path(knownfolders::Folder::System32), a.program);
    args->clear();
    if (a.verbArgument) args->push_back(a.verbArgument);
    args->push_back(paths::toWindows(target));
    for (std::string& p : splitCommandLine(params)) args->push_back(std::move(p));
    return true;
  }
  return false;
}

// A root as a path that compares equal however it was written (a trailing "/", "..", a link).
std::string comparableRoot(const std::string& root) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::path(root), ec);
  return ec ? fs::path(root).lexically_normal().string() : p.string();
}

// The machine root process `pid` works in, read from the environment it was started with; empty
// when that cannot be read (a process of another user, or one that has ended).
std::string machineRootOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!in) return std::string();
  std::string machineRoot, xdg, home;
  bool hasMachineRoot = false, hasXdg = false, hasHome = false;
  std::string entry;
  while (std::getline(in, entry, '\0')) {
    auto take = [&](const char* name, std::string* value, bool* has) {
      const size_t n = std::strlen(name);
      if (entry.compare(0, n, name) != 0) return;
      *value = entry.substr(n);
      *has = true;
    };
    take("VELMORA_MACHINE_ROOT=", &machineRoot, &hasMachineRoot);
    take("XDG_DATA_HOME=", &xdg, &hasXdg);
    take("HOME=", &home, &hasHome);
  }
  if (in.bad()) return std::string();
  return machine::rootFromEnvironment(hasMachineRoot ? machineRoot.c_str() : nullptr,
                                      hasXdg ? xdg.c_str() : nullptr,
                                      hasHome ? home.c_str() : nullptr);
}

long win32ErrorOf(int e) {
  switch (e) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
      return 193;  // ERROR_BAD_EXE_FORMAT
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

std::vector<Entry> list(bool* ok) {
  std::vector<Entry> out;
  DIR* d = ::opendir("/proc");
  if (!d) {
    if (ok) *ok = false;
    return out;
  }
  if (ok) *ok = true;
  const int self = currentPid();
  const std::string ours = comparableRoot(machine::root());
  // Most processes share one of a few roots; each is made comparable once.
  std::map<std::string, bool> isOurs;
  auto onThisPc = [&](int pid) {
    if (pid == self) return true;
    const std::string root = machineRootOf(pid);
    if (root.empty()) return false;
    auto it = isOurs.find(root);
    if (it == isOurs.end()) it = isOurs.emplace(root, comparableRoot(root) == ours).first;
    return it->second;
  };
  while (dirent* e = ::readdir(d)) {
    if (!isNumber(e->d_name)) continue;
    std::error_code ec;
    std::string exe =
        std::filesystem::read_symlink(std::string("/proc/") + e->d_name + "/exe", ec).string();
    if (ec || exe.empty()) continue;
    const std::string deleted = " (deleted)";
    if (exe.size() > deleted.size() &&
        exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
      exe.resize(exe.size() - deleted.size());
    Entry en;
    en.pid = std::atoi(e->d_name);
    if (!onThisPc(en.pid)) continue;
    en.exePath = exe;
    en.exeName = exe.substr(exe.rfind('/') + 1);
    out.push_back(en);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.pid < b.pid; });
  return out;
}

std::vector<int> findAllByName(const std::string& exeName, bool ignoreCase) {
  std::vector<int> pids;
  for (const Entry& e : list()) {
    bool match = ignoreCase ? detail::equalsNoCase(e.exeName, exeName) : e.exeName == exeName;
    if (match && isAlive(e.pid)) pids.push_back(e.pid);
  }
  return pids;
}

int findByName(const std::string& exeName) {
  auto all = findAllByName(exeName, false);
  return all.empty() ? 0 : all.front();
}

int findByNameNoCase(const std::string& exeName) {
  auto all = findAllByName(exeName, true);
  return all.empty() ? 0 : all.front();
}

bool isAlive(int pid) {
  if (pid <= 0) return false;
  // A zombie has ended: it only waits for its parent to collect it.
  std::string stat;
  if (FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r")) {
    char buf[512];
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    stat = buf;
  } else {
    return false;
  }
  size_t paren = stat.rfind(')');
  if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') return false;
  return true;
}

bool terminate(int pid) { return isAlive(pid) && ::kill(pid, SIGKILL) == 0; }

bool requestStop(int pid) { return isAlive(pid) && ::kill(pid, SIGTERM) == 0; }

std::vector<std::string> splitCommandLine(const std::string& params) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = params.size();
  while (i < n) {
    while (i < n && (params[i] == ' ' || params[i] == '\t')) ++i;
    if (i >= n) break;
    std::string cur;
    bool inQuotes = false;
    while (i < n) {
      char c = params[i];
      if (!inQuotes && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t slashes = 0;
        while (i < n && params[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && params[i] == '"') {
          cur.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            cur += '"';
            ++i;
          }
        } else {
          cur.append(slashes, '\\');
        }
        continue;
      }
      if (c == '"') {
        // Two quotes inside a quoted part stand for one and end the part, as CommandLineToArgvW
        // reads them (the C runtime since 2008 stays in the part; programs here follow the shell).
        if (inQuotes && i + 1 < n && params[i + 1] == '"') {
          cur += '"';
          inQuotes = false;
          i += 2;
          continue;
        }
        inQuotes = !inQuotes;
        ++i;
        continue;
      }
      cur += c;
      ++i;
    }
    args.push_back(cur);
  }
  return args;
}

std::string quoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    if (c == '"') {
      out.append(slashes * 2 + 1, '\\');
    } else {
      out.append(slashes, '\\');
    }
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

namespace {

OpenResult openFile(const std::string& quotedFile, const std::string& params,
                    const std::string& dir, bool hidden, bool userRights) {
  OpenResult r;
  // The shell accepts a file name in quotes, as command lines write it.
  std::string file = quotedFile;
  if (file.size() >= 2 && file.front() == '"' && file.back() == '"')
    file = file.substr(1, file.size() - 2);
  if (file.empty()) {
    r.error = kErrorFileNotFound;
    return r;
  }
  std::string target;
  bool viaXdg = looksLikeUrl(file);
  if (!viaXdg) {
    target = resolveProgram(file);
    if (target.empty()) {
      r.error = kErrorFileNotFound;
      return r;
    }
    viaXdg = !isExecutableFile(target);
  }
  int err = 0;
  int pid;
  std::string handler;
  std::vector<std::string> handlerArgs;
  // By its type, as Windows goes: a package stays a package where every file may be run (a FAT
  // stick mounted here).
  if (!target.empty() && associatedCommand(target, params, &handler, &handlerArgs)) {
    if (!isExecutableFile(handler)) {
      r.error = kErrorFileNotFound;
      return r;
    }
    pid = spawnDetached(handler, handlerArgs, dir, hidden, userRights, &err);
    r.ok = pid != 0;
    r.pid = pid;
    if (!r.ok) r.error = win32ErrorOf(err);
    return r;
  }
  if (viaXdg) {
    std::string opener = resolveProgram("xdg-open");
    if (opener.empty()) {
      r.error = 1155;  // ERROR_NO_ASSOCIATION
      return r;
    }
    pid = spawnDetached(opener, {viaXdg && target.empty() ? file : target}, dir, hidden, userRights,
                        &err);
    r.ok = pid != 0;
    r.pid = 0;
  } else {
    pid = spawnDetached(target, splitCommandLine(params), dir, hidden, userRights, &err);
    r.ok = pid != 0;
    r.pid = pid;
  }
  if (!r.ok) r.error = win32ErrorOf(err);
  return r;
}

}  // namespace

OpenResult shellOpen(const std::string& quotedFile, const std::string& params,
                     const std::string& dir, bool hidden) {
  return openFile(quotedFile, params, dir, hidden, false);
}

OpenResult shellOpenWithUserRights(const std::string& file, const std::string& params,
                                   const std::string& dir, bool hidden) {
  return openFile(file, params, dir, hidden, true);
}

int runAndWait(const std::string& file, const std::vector<std::string>& args,
               const std::string& dir, int timeoutMs) {
  std::string target = resolveProgram(file);
  if (target.empty() || !isExecutableFile(target)) return -1;
  std::vector<std::string> argvS;
  argvS.push_back(target);
  for (const auto& a : args) argvS.push_back(a);
  std::vector<std::string> envS = childEnvironment(startedHidden());
  std::vector<char*> argv = pointers(argvS);
  std::vector<char*> envp = pointers(envS);
  const std::string wd = dir.empty() ? std::string() : paths::toNative(dir);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (!wd.empty() && ::chdir(wd.c_str()) != 0) _exit(127);
    ::execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (w == pid) break;
    if (w < 0 && errno != EINTR) return -1;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    if (timeoutMs >= 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

bool startedHidden() {
  const char* h = std::getenv("VELMORA_SW_HIDE");
  return h && std::strcmp(h, "1") == 0;
}

int currentPid() { return int(::getpid()); }

}  // namespace platform::process
