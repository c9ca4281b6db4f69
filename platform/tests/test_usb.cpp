/*
 * Checks how USB devices become interface paths, how an identity is cut out of a path and matched
 * against a configured string, and how devices are listed and watched. Emulated devices are
 * plugged and unplugged by vendor, product and serial; their effect is then read both from the
 * present list and from the events of a DeviceWatch. A watch reports only changes made after it
 * was opened, so the order of plugging and opening decides which events are expected. The last
 * test switches to the real source and compares the list with sysfs.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <filesystem>

#include "platform/machine.h"
#include "platform/testing/temp_machine.h"
#include "platform/usb.h"

namespace fs = std::filesystem;
namespace usb = platform::usb;
using platform::testing::TempMachine;

namespace {

// The events that come within the bound, until `count` have come.
std::vector<usb::DeviceEvent> TakeEvents(usb::DeviceWatch& w, size_t count, int ms = 10000) {
  std::vector<usb::DeviceEvent> events;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (events.size() < count && std::chrono::steady_clock::now() < until) {
    pollfd p{w.fd(), POLLIN, 0};
    // The short poll brings the loop back to its deadline when nothing comes; a timeout and a
    // failed poll are both simply tried again.
    if (::poll(&p, 1, 50) <= 0) continue;
    // One take() may deliver several events and all are kept, so the result can exceed `count`,
    // which lets callers notice surplus events.
    for (auto& e : w.take()) events.push_back(e);
  }
  return events;
}

}  // namespace

TEST(UsbDevices, PathsAndTheirIdentity) {
  EXPECT_EQ(usb::interfacePath("096e", "0309", "A-1"),
            "\\\\?\\USB#VID_096E&PID_0309#A-1#{A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  EXPECT_EQ(usb::identityOf(usb::interfacePath("096e", "0309", "A-1")), "VID_096E&PID_0309");
  EXPECT_EQ(usb::identityOf("\\\\?\\usb#vid_1234&pid_5678#0001#{a5dc}"), "vid_1234&pid_5678");
  // The identity is the part between the first two '#'. With no second '#' there is none, and the
  // result is empty.
  EXPECT_EQ(usb::identityOf("\\\\?\\USB#VID_1234&PID_5678"), "");
  EXPECT_EQ(usb::identityOf("##"), "");
  EXPECT_EQ(usb::identityOf(""), "");
}

TEST(UsbDevices, AConfiguredVidPidNamesAnIdentityOnlyWhole) {
  struct Case {
    const char* configured;
    const char* identity;
    bool names;
  };
  // Case is ignored, and a match must start at the beginning or after ';' and may be followed by
  // the end, ';' or '&'. So "PID_5678" does not match although it stands whole after an '&', and
  // "PID_56789" is not taken for "PID_5678".
  const Case cases[] = {
      {"vid_1234&pid_5678", "VID_1234&PID_5678", true},
      {"VID_FA01&PID_1001&MI_00", "VID_FA01&PID_1001", true},
      {"VID_1111&PID_2222;VID_1234&PID_5678", "vid_1234&pid_5678", true},
      {"VID_1234&PID_56789", "VID_1234&PID_5678", false},
      {"VID_1234&PID_5678", "VID_1234&PID_567", false},
      {"XVID_1234&PID_5678", "VID_1234&PID_5678", false},
      {"VID_1234&PID_5678", "PID_5678", false},
      {"VID_1234&PID_5678", "", false},
      {"", "VID_1234&PID_5678", false},
      {"", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(usb::identityIn(c.configured, c.identity), c.names)
        << c.configured << " / " << c.identity;
}

TEST(UsbDevices, EmulatedDevicesArePresentInOrderAndWatched) {
  TempMachine m;
  usb::DeviceWatch watch;
  std::string error;
  ASSERT_TRUE(usb::plugEmulated("1ea8", "c00a", "KEY-2", &error)) << error;
  ASSERT_TRUE(watch.open(&error)) << error;
  ASSERT_TRUE(usb::plugEmulated("046D", "C52B", "mouse", &error)) << error;
  ASSERT_TRUE(usb::plugEmulated("1EA8", "C00A", "KEY-1", &error)) << error;
  // Plugged again while present: no second arrival.
  ASSERT_TRUE(usb::plugEmulated("1EA8", "C00A", "KEY-1", &error)) << error;
  m.writeFile(m.root() + "/usb/notes.txt", "not a device");
  std::vector<std::string> paths;
  ASSERT_TRUE(usb::presentInterfaces(&paths, &error)) << error;
  // The order is that of the paths, not of plugging: KEY-2 came first and is listed last. Its
  // lower-case ids appear in upper case.
  EXPECT_EQ(paths, (std::vector<std::string>{usb::interfacePath("046D", "C52B", "mouse"),
                                             usb::interfacePath("1EA8", "C00A", "KEY-1"),
                                             usb::interfacePath("1EA8", "C00A", "KEY-2")}));
  ASSERT_TRUE(usb::unplugEmulated("1ea8", "c00a", "KEY-2", &error)) << error;
  const auto events = TakeEvents(watch, 3);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_TRUE(events[0].arrival);
  EXPECT_EQ(events[0].path, usb::interfacePath("046D", "C52B", "mouse"));
  EXPECT_TRUE(events[1].arrival);
  EXPECT_EQ(events[1].path, usb::interfacePath("1EA8", "C00A", "KEY-1"));
  EXPECT_FALSE(events[2].arrival);
  EXPECT_EQ(events[2].path, usb::interfacePath("1EA8", "C00A", "KEY-2"));
  // Absence can only be shown by waiting. An event for the repeated plug or for the text file
  // would turn up here if not among the three above.
  EXPECT_TRUE(TakeEvents(watch, 1, 200).empty());

  for (auto [vid, pid, serial] : {std::tuple{"1EA", "C00A", "S"},
                                  {"1EA8", "C00A", ""},
                                  {"1EA8", "C00A", "../x"},
                                  {"1EA8", "C0#A", "S"}})
    EXPECT_FALSE(usb::plugEmulated(vid, pid, serial)) << vid << " " << pid << " " << serial;
}

TEST(UsbDevices, TheRealSourceListsThisMachinesDevices) {
  TempMachine m;
  // The present facts are read first and written back with one field changed, so the others keep
  // their values.
  platform::machine::Facts facts = platform::machine::facts();
  facts.deviceSource = "real";
  ASSERT_TRUE(platform::machine::writeFacts(facts));
  ASSERT_TRUE(usb::plugEmulated("1EA8", "C00A", "EMULATED"));
  std::vector<std::string> paths;
  std::string error;
  ASSERT_TRUE(usb::presentInterfaces(&paths, &error)) << error;
  // The emulated devices are not the real ones.
  for (const std::string& p : paths) {
    EXPECT_EQ(p.find("EMULATED"), std::string::npos);
    EXPECT_EQ(p.rfind("\\\\?\\USB#VID_", 0), 0u) << p;
    EXPECT_EQ(usb::identityOf(p).size(), std::string("VID_XXXX&PID_YYYY").size()) << p;
  }
  size_t inSysfs = 0;
  std::error_code ec;
  // In sysfs the entries with a ':' in their name are interfaces of a device, not devices. If the
  // folder is missing, the error code form gives an empty loop, and the expected count is zero.
  for (const auto& e : fs::directory_iterator("/sys/bus/usb/devices", ec))
    if (e.path().filename().string().find(':') == std::string::npos &&
        fs::exists(e.path() / "idVendor"))
      ++inSysfs;
  EXPECT_EQ(paths.size(), inSysfs);
  if (paths.empty()) std::printf("This machine has no USB devices in sysfs; none listed.\n");
  usb::DeviceWatch watch;
  // A machine without a udev monitor is reported but does not fail the test.
  if (!watch.open(&error)) std::printf("No udev monitor here: %s\n", error.c_str());
}
