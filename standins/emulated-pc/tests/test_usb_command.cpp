// The emulated USB devices as the programs see them when tokens and other devices come and go.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>

#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"

namespace usb = platform::usb;
using platform::testing::Quoted;
using platform::testing::runCommand;
using platform::testing::Shell;
using platform::testing::TempMachine;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kTool = Quoted(std::string(VELMORA_STANDINS_DIR) + "/emulated-pc");

// The next event and how long after `since` it came; none within a bound that holds on a loaded
// machine (the watch itself takes a few milliseconds).
std::optional<usb::DeviceEvent> NextEvent(usb::DeviceWatch& w, Clock::time_point since,
                                          long long* ms) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < until) {
    pollfd p{w.fd(), POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const auto events = w.take();
    if (events.empty()) continue;
    *ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
    EXPECT_EQ(events.size(), 1u);
    return events.front();
  }
  return std::nullopt;
}

}  // namespace

TEST(EmulatedUsb, PluggingATokenInAndOutIsAnArrivalAndARemoval) {
  TempMachine m;
  Shell(kTool + " token add --serial WATCHED --vid 1ea8 --pid c00a >/dev/null");
  usb::DeviceWatch watch;
  std::string error;
  ASSERT_TRUE(watch.open(&error)) << error;
  const std::string path = usb::interfacePath("1EA8", "C00A", "WATCHED");
  long long ms = 0;

  // Measured from just before the tool starts; it also takes the token store's lock.
  auto start = Clock::now();
  Shell(kTool + " token plug WATCHED");
  auto event = NextEvent(watch, start, &ms);
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->arrival);
  EXPECT_EQ(event->path, path);
  std::printf("arrival after %lld ms\n", ms);

  start = Clock::now();
  Shell(kTool + " token unplug WATCHED");
  event = NextEvent(watch, start, &ms);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->arrival);
  EXPECT_EQ(event->path, path);
  std::printf("removal after %lld ms\n", ms);
}

TEST(EmulatedUsb, DevicesOtherThanTokensArePluggedListedAndPulled) {
  TempMachine m;
  Shell(kTool + " token add --serial T1 --vid 096e --pid 0309 --plug >/dev/null");
  Shell(kTool + " usb plug 046d c52b MOUSE-1");
  Shell(kTool + " usb plug 0BDA 8153 0001");
  EXPECT_EQ(Shell(kTool + " usb list"), usb::interfacePath("046D", "C52B", "MOUSE-1") + "\n" +
                                            usb::interfacePath("096E", "0309", "T1") + "\n" +
                                            usb::interfacePath("0BDA", "8153", "0001"));
  Shell(kTool + " usb unplug 046D C52B MOUSE-1");
  std::vector<std::string> paths;
  ASSERT_TRUE(usb::presentInterfaces(&paths));
  EXPECT_EQ(paths, (std::vector<std::string>{usb::interfacePath("096E", "0309", "T1"),
                                             usb::interfacePath("0BDA", "8153", "0001")}));
  int status = -1;
  for (const char* bad :
       {"usb plug 46d c52b X", "usb plug 046d c52b a/b", "usb unplug 046d", "usb eject"}) {
    runCommand(kTool + " " + bad + " 2>/dev/null", &status);
    EXPECT_NE(status, 0) << bad;
  }
}
