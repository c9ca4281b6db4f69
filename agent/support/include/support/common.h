#pragma once
// The agent's small system helpers; no state, made on the stack where one is needed.
#include <cstdint>
#include <string>

#include "platform/registry.h"

namespace tarnwick {

class CCommon {
 public:
  // Exact name of the executable, letter case included; 0 when no such process runs.
  uint32_t FindProcessByName(const std::string& exeName) const;
  // Puts the NetONEX control back: copies control\NetONEX.dll of the program folder into the
  // system folder when it is not there, then unregisters and registers it there with
  // regsvr32.exe, waiting for each. One repair runs at a time in the process, and none runs
  // again within a few seconds of one that succeeded: the requests that found the control
  // unregistered together are served by that one repair. A call that waits more than 10 s for
  // the repair under way fails with ERROR_TIMEOUT. False with a system error (or regsvr32's
  // exit code) in `error` when it failed.
  bool RepairNetonexCom(long* error) const;
  // The agent is a 32-bit program of the emulated PC: it runs under WOW64 on a 64-bit machine.
  bool IsWow64() const;
  // Writes the user's Run value unless the same path (any letter case) stands there or in the
  // machine-wide Run key already.
  bool SetAutoRun(const std::string& name, const std::string& path) const;

  long OpenKeyRead(platform::reg::Root root, const std::string& subKey,
                   platform::reg::Key* out) const;
  long OpenKeyWrite(platform::reg::Root root, const std::string& subKey,
                    platform::reg::Key* out) const;
  // Empty when the value is absent, not text, or longer than the 512-byte buffer.
  std::string ReadRegString(const platform::reg::Key& key, const std::string& name) const;
  long WriteRegString(const std::string& name, const std::string& text,
                      const platform::reg::Key& key) const;

  // Folder of the running executable, with a trailing separator.
  std::string GetAppPath() const;
  // The user's roaming application-data folder; empty when it cannot be found.
  std::string GetAppDataPath() const;
  // The agent's data folder inside it (created), with a trailing separator.
  std::string GetLogPath() const;
};

}  // namespace tarnwick
