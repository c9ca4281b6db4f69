// The real device source: sysfs for the devices present, a udev monitor for their arrival and
// removal.
#include <libudev.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/ascii.h"
#include "usb_source.h"

namespace fs = std::filesystem;

namespace platform::usb {

namespace {

constexpr char kSysfsDevices[] = "/sys/bus/usb/devices";

// A file that cannot be read gives an empty string, which fourDigits() rejects as an id and
// serialOr() takes as no serial.
std::string firstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A hexadecimal id as Windows writes it: 4 digits, upper case.
std::string fourDigits(const std::string& hex) {
  unsigned value = 0;
  // The length limit keeps the value within four digits. Shorter ids are padded, so "46d" becomes
  // "046D" and equals the form read from sysfs.
  if (hex.empty() || hex.size() > 4 || std::sscanf(hex.c_str(), "%x", &value) != 1) return "";
  char out[8];
  std::snprintf(out, sizeof out, "%04X", value);
  return out;
}

// A serial fit for the path; Windows names a device without one by its place on the bus.
std::string serialOr(const std::string& serial, const std::string& place) {
  // '#' separates the parts of an interface path; inside a serial it would make identityOf() cut
  // in the wrong place.
  const bool fit = !serial.empty() && std::none_of(serial.begin(), serial.end(), [](char c) {
    return c == '#' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
  return fit ? serial : place;
}

// One deleter serves the three libudev types; each overload drops the reference that its pointer
// holds.
struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_monitor* m) const { udev_monitor_unref(m); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};
template <typename T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

// Turns udev's notices into device events. fd() and take() use monitor_ without a check, so they
// may be called only after open() has succeeded.
class RealSource : public DeviceWatch::Source {
 public:
  bool open(std::string* error) {
    udev_.reset(udev_new());
    // The "udev" group delivers events after udev's rules have run, so properties they set, such
    // as ID_SERIAL_SHORT, are there to read.
    if (udev_) monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    // The filter is set before receiving is enabled, so other devices' events do not get into the
    // queue first.
    if (!monitor_ ||
        udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(monitor_.get()) < 0) {
      if (error) *error = "cannot watch udev's USB devices";
      return false;
    }
    return true;
  }
  int fd() const override { return udev_monitor_get_fd(monitor_.get()); }
  std::vector<DeviceEvent> take() override {
    std::vector<DeviceEvent> events;
    // Reads until udev hands out no more devices, as one wakeup on fd() may stand for several
    // events.
    while (UdevPtr<udev_device> d{udev_monitor_receive_device(monitor_.get())}) {
      const char* action = udev_device_get_action(d.get());
      if (!action) continue;
      const bool arrival = std::string(action) == "add";
      // Other actions, such as "change" or "bind", concern a device that is neither coming nor
      // going.
      if (!arrival && std::string(action) != "remove") continue;
      // PRODUCT ("46d/c52b/1201") comes with removals too, when sysfs has gone.
      const char* product = udev_device_get_property_value(d.get(), "PRODUCT");
      if (!product) continue;
      const std::string text = product;
      // In "46d/c52b/1201" a is 3 and b is 8, which cuts out "46d" and "c52b". Without a first '/'
      // the second search starts at npos and finds nothing.
      const size_t a = text.find('/'), b = text.find('/', a == std::string::npos ? a : a + 1);
      if (b == std::string::npos) continue;
      const std::string vid = fourDigits(text.substr(0, a)),
                        pid = fourDigits(text.substr(a + 1, b - a - 1));
      if (vid.empty() || pid.empty()) continue;
      const char* serial = udev_device_get_property_value(d.get(), "ID_SERIAL_SHORT");
      // The sysname is also the device's folder name in sysfs, so a device without a serial gets
      // the same place here as in presentReal().
      const char* place = udev_device_get_sysname(d.get());
      events.push_back(
          {arrival, interfacePath(vid, pid, serialOr(serial ? serial : "", place ? place : ""))});
    }
    return events;
  }

 private:
  // Members are destroyed in reverse order, so the monitor is released before the udev context it
  // was made from.
  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
};

}  // namespace

bool presentReal(std::vector<std::string>* paths, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> devices;
  for (const auto& entry : fs::directory_iterator(kSysfsDevices, ec)) {
    const std::string name = entry.path().filename().string();
    // Interfaces ("1-1:1.0") are not devices; root hubs and devices have ids.
    if (name.find(':') == std::string::npos && fs::exists(entry.path() / "idVendor"))
      devices.push_back(entry.path());
  }
  if (ec) {
    // A machine without USB (or without sysfs of it) has no devices present.
    if (ec == std::errc::no_such_file_or_directory) return true;
    if (error) *error = std::string("cannot read ") + kSysfsDevices + ": " + ec.message();
    return false;
  }
  std::sort(devices.begin(), devices.end());
  for (const fs::path& d : devices) {
    const std::string vid = fourDigits(firstLine(d / "idVendor")),
                      pid = fourDigits(firstLine(d / "idProduct"));
    // A device pulled out while the list is being made yields empty ids and is left out.
    if (vid.empty() || pid.empty()) continue;
    paths->push_back(interfacePath(vid, pid, serialOr(firstLine(d / "serial"), d.filename())));
  }
  return true;
}

std::unique_ptr<DeviceWatch::Source> openRealSource(std::string* error) {
  auto source = std::make_unique<RealSource>();
  // The error text is set by open(); the half-opened source is released on return.
  if (!source->open(error)) return nullptr;
  return source;
}

}  // namespace platform::usb
