#pragma once
// Processes by executable name, and starting programs as the shell's "open" verb does.
// As one Windows PC sees only its own processes, the emulated PC's are those of this user that
// work in its machine root (the root their environment names, as machine::root() reads it; this
// process: its current root). Programs of another root on this computer, another test's or
// another user's suite, are not seen, so they are neither found nor stopped by name.
#include <string>
#include <vector>

namespace platform::process {

struct Entry {
  int pid = 0;
  std::string exeName;  // base name of /proc/<pid>/exe (not comm, which is cut at 15 characters)
  std::string exePath;
};

// Snapshot of the processes of this emulated PC, in ascending pid order. `ok` false when /proc
// cannot be read.
std::vector<Entry> list(bool* ok = nullptr);

// First process whose executable name equals `exeName` exactly (letter case included); 0 if none.
int findByName(const std::string& exeName);
// Same, compared without regard to ASCII letter case.
int findByNameNoCase(const std::string& exeName);
std::vector<int> findAllByName(const std::string& exeName, bool ignoreCase = false);

bool isAlive(int pid);
// TerminateProcess: SIGKILL; false when the process does not exist or may not be signalled.
bool terminate(int pid);
// Asks politely (SIGTERM).
bool requestStop(int pid);

// CommandLineToArgvW's splitting of a parameter string (the arguments after the program name):
// quotes, backslashes before quotes, and two quotes inside a quoted part as one quote that ends it.
std::vector<std::string> splitCommandLine(const std::string& params);
// The reverse: quotes one argument so that splitCommandLine gives it back.
std::string quoteArgument(const std::string& arg);

struct OpenResult {
  bool ok = false;
  int pid = 0;     // of the started program (0 for documents handed to xdg-open)
  long error = 0;  // Win32 error code when !ok (2: file not found)
};

// ShellExecute(NULL, "open", file, params, dir, show):
//  - `file` is a Windows or native path; a bare name ("regsvr32.exe") is looked for in the
//    emulated System32, then the program folder, then $PATH;
//  - an executable file is started detached (own session, no shell), with `params` split as
//    Windows splits a command line; `dir` is its working folder (empty: the caller's);
//  - a document of a type associated with a Windows program goes to that program in the
//    emulated System32, with the document's Windows path and then `params`: ".msi" to
//    "msiexec.exe /i <file> <params>", ".reg" to "regedit.exe <file> <params>" (2 when the
//    program is not installed);
//  - any other document, and a URL, goes to xdg-open (its parameters are not passed on);
//  - `hidden` starts the program with VELMORA_SW_HIDE=1 in its environment.
// The child inherits the environment (so it sees the same machine root).
OpenResult shellOpen(const std::string& file, const std::string& params = std::string(),
                     const std::string& dir = std::string(), bool hidden = false);

// The same, as an elevated program (a setup) starts the program it installed: with the user's own
// rights, so neither it nor what it starts may change machine-wide settings (the machine's facts
// read "not elevated" in it).
OpenResult shellOpenWithUserRights(const std::string& file,
                                   const std::string& params = std::string(),
                                   const std::string& dir = std::string(), bool hidden = false);

// Starts a program and waits for it (CreateProcess + WaitForSingleObject). Returns its exit code,
// or -1 when it could not be started; `timeoutMs` < 0 waits forever, else a program still running
// then is killed and -1 returned.
int runAndWait(const std::string& file, const std::vector<std::string>& args,
               const std::string& dir = std::string(), int timeoutMs = -1);

// True when this process was started with a hidden window (SW_HIDE).
bool startedHidden();

int currentPid();

}  // namespace platform::process
