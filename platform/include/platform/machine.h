#pragma once
// The emulated PC: one folder (the machine root) holds everything Windows keeps outside the
// program folder, and machine.ini holds the facts that Windows would report.
#include <string>

namespace platform::machine {

struct Facts {
  bool is64Bit = true;   // the OS is 64-bit (programs see WOW64 and SysWOW64)
  bool isXP = false;     // Windows XP rather than a later version
  bool elevated = true;  // the user may write machine-wide settings (HKLM, system folders)
  std::string deviceSource = "emulated";  // "emulated" (usb/ under the root) or "real" (sysfs/udev)
};

// $VELMORA_MACHINE_ROOT, else $XDG_DATA_HOME/velmora-machine, else ~/.local/share/velmora-machine.
// No trailing slash. The environment is read once (a process's root moves only by setRoot).
std::string root();
// The root of a process whose environment holds these values (null: not set), as root() finds
// it in a process that has not called setRoot.
std::string rootFromEnvironment(const char* machineRoot, const char* xdgDataHome, const char* home);

// Points this process (and the programs it starts) at another root; tests use it.
void setRoot(const std::string& root);

// How setRoot writes $VELMORA_MACHINE_ROOT (value null: removes it); setenv and unsetenv unless
// set. glibc's setenv is not safe beside a getenv in another thread, so a process whose threads
// read the environment under a lock of their own (Qt's) installs a writer that takes that lock.
using EnvironmentWriter = void (*)(const char* name, const char* value);
void setEnvironmentWriter(EnvironmentWriter writer);

// The facts of machine.ini under the current root; defaults when the file or a key is missing.
Facts facts();
bool writeFacts(const Facts& f, std::string* error = nullptr);

// Lays out a fresh root (idempotent: existing files are kept): drive_c with its Windows folders,
// registry/, usb/, tokens/, ipc/ (mode 0700), dialogs/, machine.ini.
bool init(const std::string& root, std::string* error = nullptr);

// Name of the emulated Windows user (the Linux login name).
std::string userName();

}  // namespace platform::machine
