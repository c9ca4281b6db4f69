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
// No trailing slash.
std::string root();

// Points this process (and the programs it starts) at another root; tests use it.
void setRoot(const std::string& root);

// The facts of machine.ini under the current root; defaults when the file or a key is missing.
Facts facts();
bool writeFacts(const Facts& f, std::string* error = nullptr);

// Lays out a fresh root (idempotent: existing files are kept): drive_c with its Windows folders,
// registry/, usb/, tokens/, ipc/ (mode 0700), dialogs/, machine.ini.
bool init(const std::string& root, std::string* error = nullptr);

// Name of the emulated Windows user (the Linux login name).
std::string userName();

}  // namespace platform::machine
