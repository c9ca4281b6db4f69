/*
 * Lists USB devices and reports their arrival and removal, from real hardware or from files in
 * usb/ under the machine root, as machine::facts() chooses. An emulated device is a file whose
 * name holds its ids and serial: plugging renames a finished file into place, unplugging deletes
 * it. Both sources describe a device by an interface path built in one function. A DeviceWatch
 * must be opened before fd() and take() give more than -1 and an empty list.
 */
#include "platform/usb.h"

#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/ascii.h"
#include "platform/file_news.h"
#include "platform/machine.h"
#include "platform/unique_fd.h"
#include "usb_source.h"

namespace fs = std::filesystem;

namespace platform::usb {

namespace {

// Returns false so that a caller can set the text and fail in one statement; error may be null, as
// it is in resync().
bool fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

bool isIdChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isHexId(const std::string& id) {
  return id.size() == 4 && std::all_of(id.begin(), id.end(), [](char c) {
           return std::isxdigit(static_cast<unsigned char>(c));
         });
}

// The serial becomes part of a file name and of a path split at '#', so neither '/' nor '#' may
// pass.
bool isSerial(const std::string& s) {
  return !s.empty() && s.size() <= 64 && s != "." && s != ".." &&
         std::all_of(s.begin(), s.end(),
                     [](char c) { return isIdChar(c) || c == '-' || c == '.'; });
}

std::string usbDir() { return machine::root() + "/usb"; }

bool isTemporary(const std::string& name) {
  return name.size() >= 4 && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

// "VID_PID_serial", the name of an emulated device's file, as its interface path; empty for a
// name of another form.
std::string pathOfFile(const std::string& name) {
  if (isTemporary(name)) return "";
  const size_t a = name.find('_');
  // Without a first '_' b is npos too, so one check covers both. Later underscores belong to the
  // serial: "1234_ABCD_A_1" gives "A_1".
  const size_t b = a == std::string::npos ? a : name.find('_', a + 1);
  if (b == std::string::npos) return "";
  const std::string vid = name.substr(0, a), pid = name.substr(a + 1, b - a - 1),
                    serial = name.substr(b + 1);
  if (!isHexId(vid) || !isHexId(pid) || !isSerial(serial)) return "";
  return interfacePath(vid, pid, serial);
}

bool checkIds(const std::string& vid, const std::string& pid, const std::string& serial,
              std::string* error) {
  if (!isHexId(vid) || !isHexId(pid)) return fail(error, "vendor and product ids are 4 hex digits");
  if (!isSerial(serial))
    return fail(error, "the serial must be 1-64 letters, digits, '-', '_' or '.'");
  return true;
}

// usb/ watched with inotify; the devices present are kept, so that a device written again while
// present arrives once, and a removal names only a device that was there.
class EmulatedSource : public DeviceWatch::Source {
 public:
  bool open(std::string* error) {
    std::error_code ec;
    fs::create_directories(usbDir(), ec);
    // The watch starts before the folder is read, so a device added in between is not missed;
    // present_ then keeps its event from reporting it a second time.
    fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd_.valid() ||
        ::inotify_add_watch(fd_.get(), usbDir().c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM) < 0)
      return fail(error, "cannot watch " + usbDir() + ": " + std::strerror(errno));
    std::vector<std::string> paths;
    if (!presentEmulated(&paths, error)) return false;
    present_.insert(paths.begin(), paths.end());
    return true;
  }
  int fd() const override { return fd_.get(); }
  std::vector<DeviceEvent> take() override {
    std::vector<DeviceEvent> events;
    bool overflow = false;
    news::drain(fd_.get(), [&](const inotify_event& e) {
      // The overflow record carries no name, so it must be noted before nameless events are
      // skipped.
      if (e.mask & IN_Q_OVERFLOW) overflow = true;
      if (e.len == 0) return false;
      const std::string path = pathOfFile(e.name);
      if (path.empty()) return false;
      // Plugging also makes events for the .tmp name, which are dropped above; the move to the
      // final name is what counts as the arrival.
      if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
        if (present_.insert(path).second) events.push_back({true, path});
      } else if (present_.erase(path) > 0) {
        events.push_back({false, path});
      }
      return true;
    });
    // Done after the queue is drained, so that the folder is compared with present_ as the
    // remaining events left it.
    if (overflow) resync(&events);
    return events;
  }

 private:
  // Events were lost: what changed is told from the folder as it is now.
  void resync(std::vector<DeviceEvent>* events) {
    std::vector<std::string> paths;
    // If the folder cannot be read, present_ stays as it was and no removals are made up.
    if (!presentEmulated(&paths, nullptr)) return;
    const std::set<std::string> now(paths.begin(), paths.end());
    // Removals go out before arrivals. With A and B in present_ and B and C in the folder, A is
    // reported gone, then C as new.
    for (const std::string& p : present_)
      if (!now.count(p)) events->push_back({false, p});
    for (const std::string& p : now)
      if (!present_.count(p)) events->push_back({true, p});
    present_ = now;
  }

  UniqueFd fd_;
  std::set<std::string> present_;
};

}  // namespace

std::string interfacePath(const std::string& vid, const std::string& pid,
                          const std::string& serial) {
  // Ids are put in upper case so that "12ab" and "12AB" give the same path; the serial keeps its
  // case.
  return "\\\\?\\USB#VID_" + toUpperAscii(vid) + "&PID_" + toUpperAscii(pid) + "#" + serial + "#" +
         kInterfaceClass;
}

// Cuts out the text between the first and second '#', which is where interfacePath() puts the
// serial. Empty when there are fewer than two.
std::string identityOf(const std::string& path) {
  const size_t first = path.find('#');
  if (first == std::string::npos) return "";
  const size_t second = path.find('#', first + 1);
  if (second == std::string::npos) return "";
  return path.substr(first + 1, second - first - 1);
}

bool identityIn(const std::string& configured, const std::string& identity) {
  // An empty string is found in any text, so a device without an identity could match by accident.
  if (identity.empty()) return false;
  const std::string text = toLowerAscii(configured), id = toLowerAscii(identity);
  // The search goes on one character after a rejected hit, since a whole match may follow: in
  // "ab12 ab1" the id "ab1" fails at 0 and matches at 5.
  for (size_t at = text.find(id); at != std::string::npos; at = text.find(id, at + 1)) {
    // '&' is refused before the id but accepted after it: "AB1" is not found in "5&AB1", yet it is
    // found in "AB1&0".
    const bool startsWhole = at == 0 || !(isIdChar(text[at - 1]) || text[at - 1] == '&');
    const size_t end = at + id.size();
    const bool endsWhole = end == text.size() || !isIdChar(text[end]);
    if (startsWhole && endsWhole) return true;
  }
  return false;
}

bool presentInterfaces(std::vector<std::string>* paths, std::string* error) {
  return machine::facts().deviceSource == "real" ? presentReal(paths, error)
                                                 : presentEmulated(paths, error);
}

bool presentEmulated(std::vector<std::string>* paths, std::string* error) {
  std::error_code ec;
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(usbDir(), ec))
    names.push_back(entry.path().filename().string());
  // A missing usb/ just means that no device was ever plugged in or that none is present, so the
  // list stays empty without an error.
  if (ec && ec != std::errc::no_such_file_or_directory)
    return fail(error, "cannot read " + usbDir() + ": " + ec.message());
  // A directory is listed in no fixed order; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names)
    if (std::string path = pathOfFile(name); !path.empty()) paths->push_back(path);
  return true;
}

std::string emulatedDeviceFile(const std::string& vid, const std::string& pid,
                               const std::string& serial) {
  return usbDir() + "/" + toUpperAscii(vid) + "_" + toUpperAscii(pid) + "_" + serial;
}

bool plugEmulated(const std::string& vid, const std::string& pid, const std::string& serial,
                  std::string* error) {
  if (!checkIds(vid, pid, serial, error)) return false;
  const std::string device = emulatedDeviceFile(vid, pid, serial);
  std::error_code ec;
  fs::create_directories(usbDir(), ec);
  const std::string tmp = device + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << interfacePath(vid, pid, serial) << "\n";
    // Flushed here while a failure can still be reported; a file that could not be opened is
    // caught by the same test.
    if (!out.flush()) return fail(error, "cannot write " + device);
  }
  // The rename replaces an existing file in one step, so the device's name never stands for a
  // half-written file and plugging twice is no error.
  fs::rename(tmp, device, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return fail(error, "cannot write " + device);
  }
  return true;
}

bool unplugEmulated(const std::string& vid, const std::string& pid, const std::string& serial,
                    std::string* error) {
  if (!checkIds(vid, pid, serial, error)) return false;
  std::error_code ec;
  // A file that is not there sets no error code, so unplugging an absent device succeeds.
  fs::remove(emulatedDeviceFile(vid, pid, serial), ec);
  if (ec) return fail(error, "cannot remove " + emulatedDeviceFile(vid, pid, serial));
  return true;
}

std::unique_ptr<DeviceWatch::Source> openEmulatedSource(std::string* error) {
  auto source = std::make_unique<EmulatedSource>();
  if (!source->open(error)) return nullptr;
  return source;
}

DeviceWatch::DeviceWatch() = default;
DeviceWatch::~DeviceWatch() = default;

bool DeviceWatch::open(std::string* error) {
  // A failed open leaves source_ null, and with it any source from an earlier open is gone.
  source_ =
      machine::facts().deviceSource == "real" ? openRealSource(error) : openEmulatedSource(error);
  return source_ != nullptr;
}

// poll() skips a descriptor of -1, so an unopened watch can sit in a poll set.
int DeviceWatch::fd() const { return source_ ? source_->fd() : -1; }

std::vector<DeviceEvent> DeviceWatch::take() {
  return source_ ? source_->take() : std::vector<DeviceEvent>();
}

}  // namespace platform::usb
