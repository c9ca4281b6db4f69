#pragma once
// USB devices present and their arrival and removal, as Windows reports device interfaces of the
// USB device class. The machine's device source (machine.ini) is the emulated one, the files under
// usb/ of the machine root that the token store and `emulated-pc usb` write, or the real one, this
// machine's sysfs and udev. Both name a device by its interface path
// "\\?\USB#VID_xxxx&PID_yyyy#serial#{A5DCBF10-6530-11D2-901F-00C04FB951ED}".
#include <memory>
#include <string>
#include <vector>

namespace platform::usb {

inline constexpr char kInterfaceClass[] = "{A5DCBF10-6530-11D2-901F-00C04FB951ED}";

// The interface path of a device; vendor and product ids in upper case.
std::string interfacePath(const std::string& vid, const std::string& pid,
                          const std::string& serial);

// The device's identity: the text between the first "#" of a path and the next one, empty when
// the path has fewer than two.
std::string identityOf(const std::string& path);

// Whether a configured vidpid text names this identity: it occurs there, without regard to case,
// as a whole (not inside a longer id: "VID_1234&PID_56789" does not name "VID_1234&PID_5678";
// an interface suffix such as "&MI_00" after it does, and so does any one of several ids in the
// text). An empty identity or configured text names nothing.
bool identityIn(const std::string& configured, const std::string& identity);

// The interface paths of the devices present (emulated: in the order of their files' names;
// real: in sysfs order). False when the source cannot be read.
bool presentInterfaces(std::vector<std::string>* paths, std::string* error = nullptr);
bool presentEmulated(std::vector<std::string>* paths, std::string* error = nullptr);
bool presentReal(std::vector<std::string>* paths, std::string* error = nullptr);

// The emulated device's file under usb/. Plugging writes it whole (a watcher never sees half of
// it); unplugging removes it. Ids are 4 hexadecimal digits, a serial 1 to 64 letters, digits,
// '-', '_' or '.'.
std::string emulatedDeviceFile(const std::string& vid, const std::string& pid,
                               const std::string& serial);
bool plugEmulated(const std::string& vid, const std::string& pid, const std::string& serial,
                  std::string* error = nullptr);
bool unplugEmulated(const std::string& vid, const std::string& pid, const std::string& serial,
                    std::string* error = nullptr);

struct DeviceEvent {
  bool arrival = true;  // false: removal
  std::string path;
};

// Arrivals and removals (RegisterDeviceNotification). The owner thread watches fd() for reading
// (a QSocketNotifier in a Qt program) and takes the events with take(), which never blocks.
class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Watches the machine's device source; false when it cannot.
  bool open(std::string* error = nullptr);
  int fd() const;
  std::vector<DeviceEvent> take();

  class Source;

 private:
  std::unique_ptr<Source> source_;
};

}  // namespace platform::usb
