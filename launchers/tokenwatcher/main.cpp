// VelmoraService.exe, the token watcher: starts the assistant at logon when so set, and whenever
// a token of a configured kind is present or plugged in. One copy runs at a time.
#include "platform/instance.h"
#include "tokenwatcher/service_window.h"

int main() {
  platform::SingleInstance instance("VelmoraService");
  if (!instance.acquire()) return 1;
  return tokenwatcher::RunServiceWindow();
}
