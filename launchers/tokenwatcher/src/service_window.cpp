#include "tokenwatcher/service_window.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/unique_fd.h"
#include "platform/usb.h"
#include "platform/winmsg.h"
#include "tokenwatcher/service_helper.h"

namespace tokenwatcher {

namespace {

constexpr char kTitle[] = "VelmoraService";
constexpr char kAssistant[] = "Velmora.exe";
constexpr uint32_t kWmDestroy = 0x0002;
constexpr uint32_t kWmClose = 0x0010;
constexpr uint32_t kWmCommand = 0x0111;
constexpr uint64_t kIdmExit = 105;

}  // namespace

int RunServiceWindow() {
  // A stop request (the suite being stopped, the user logging off) ends the loop as the window's
  // destruction does.
  sigset_t stops;
  sigemptyset(&stops);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  platform::UniqueFd signals(::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK));

  bool quit = false;
  platform::winmsg::Window window(kTitle);
  if (!window.open([&quit](const platform::winmsg::Message& m) -> int64_t {
        if (m.msg == kWmClose || m.msg == kWmDestroy ||
            (m.msg == kWmCommand && (m.wParam & 0xFFFF) == kIdmExit))
          quit = true;
        return 0;
      }))
    return 0;

  CServiceHelper helper;
  helper.SetAutoRun("VelmoraService.exe");
  if (helper.GetClientCfgInt("AUTOSTART") == 1) helper.StartApp(kAssistant);
  VidPidList configured;
  helper.LoadVidPidList("config\\driverCfg.xml", &configured);
  platform::usb::DeviceWatch devices;
  const bool watching = devices.open();
  if (helper.TokenStartsOn() && IsConfiguredKeyPresent(configured)) helper.StartApp(kAssistant);

  while (!quit) {
    pollfd fds[3] = {{window.fd(), POLLIN, 0},
                     {watching ? devices.fd() : -1, POLLIN, 0},
                     {signals.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents) break;
    // Device changes first: a message that arrives with them was sent after them.
    if (fds[1].revents) {
      for (const platform::usb::DeviceEvent& e : devices.take()) {
        if (!e.arrival) continue;
        const int matches = ArrivalMatches(configured, e.path);
        // The switch is read at each arrival: the settings page may have changed it meanwhile.
        if (matches == 0 || !helper.TokenStartsOn()) continue;
        for (int i = 0; i < matches; ++i) helper.StartApp(kAssistant);
      }
    }
    if (fds[0].revents) window.dispatch();
  }
  return 0;
}

}  // namespace tokenwatcher
