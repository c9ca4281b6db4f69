// regsvr32.exe: registers or unregisters a COM server library by calling its DllRegisterServer or
// DllUnregisterServer export. The exit codes are regsvr32's, which installers and the repair steps
// look at: 0 done, 1 bad arguments, 2 COM could not start, 3 the library did not load, 4 it lacks
// the export, 5 the export failed.
#include <cstdio>
#include <string>

#include "platform/com/hresult.h"
#include "platform/com/library.h"
#include "platform/com/runtime.h"
#include "platform/com/server.h"
#include "platform/msgbox.h"
#include "platform/paths.h"

namespace {

enum Exit {
  kOk = 0,
  kBadArguments = 1,
  kComFailed = 2,
  kLoadFailed = 3,
  kNoEntry = 4,
  kFailed = 5
};

bool isOption(const std::string& arg, char letter) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
         (arg[1] == letter || arg[1] == char(letter - 'a' + 'A'));
}

// Without /s the outcome is told in a message box, as regsvr32 does.
int finish(bool silent, int code, const std::string& text) {
  // Silent runs stay silent on success; a failure still reaches whoever reads our stderr.
  if (!silent || code != kOk)
    std::fprintf(code == kOk ? stdout : stderr, "regsvr32: %s\n", text.c_str());
  if (!silent)
    platform::msgbox::show(
        text, "RegSvr32",
        code == kOk ? platform::msgbox::MB_ICONINFORMATION : platform::msgbox::MB_ICONERROR);
  return code;
}

std::string hex(platform::com::HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", unsigned(hr));
  return buf;
}

// Keeps COM initialised on this thread for as long as the library's export runs.
class ComScope {
 public:
  ComScope()
      : hr_(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED)) {}
  ~ComScope() {
    if (platform::com::SUCCEEDED(hr_)) platform::com::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  bool ok() const { return platform::com::SUCCEEDED(hr_); }

 private:
  platform::com::HRESULT hr_;
};

}  // namespace

int main(int argc, char** argv) {
  bool silent = false, unregister = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (isOption(arg, 's'))
      silent = true;
    else if (isOption(arg, 'u'))
      unregister = true;
    else if (path.empty() && !(arg.size() == 2 && arg[0] == '/'))
      path = arg;
    else
      return finish(silent, kBadArguments, "Unrecognized flag or extra argument: " + arg);
  }
  if (path.empty())
    return finish(silent, kBadArguments,
                  "To register a module, you must provide a binary name. usage: regsvr32.exe "
                  "[/s] [/u] PATH");

  ComScope com;
  if (!com.ok()) return finish(silent, kComFailed, "COM could not be initialised.");

  platform::com::Library library;
  std::string error;
  if (!library.open(platform::paths::toNative(path), &error))
    return finish(silent, kLoadFailed, "The module \"" + path + "\" failed to load.\n" + error);

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto call = reinterpret_cast<platform::com::DllRegisterServerFn>(library.symbol(entry));
  if (!call)
    return finish(
        silent, kNoEntry,
        "The module \"" + path + "\" was loaded but the entry-point " + entry + " was not found.");
  const platform::com::HRESULT hr = call();
  if (platform::com::FAILED(hr))
    return finish(silent, kFailed,
                  "The module \"" + path + "\" was loaded but the call to " + entry +
                      " failed with error code " + hex(hr) + ".");
  return finish(silent, kOk, std::string(entry) + " in " + path + " succeeded.");
}
