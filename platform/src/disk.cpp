#include "platform/disk.h"

#include <fcntl.h>
#include <libudev.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

#include "platform/machine.h"
#include "platform/unique_fd.h"

namespace fs = std::filesystem;

namespace platform::disk {

std::string TrimSerial(const std::string& field) {
  std::string text = field.substr(0, field.find('\0'));
  if (text.size() > kSerialSize) text.resize(kSerialSize);
  const size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string SwapWordBytes(const std::string& bytes) {
  std::string out = bytes;
  for (size_t i = 0; i + 1 < out.size(); i += 2) std::swap(out[i], out[i + 1]);
  return out;
}

std::string SerialFromIdentify(const uint8_t* block, size_t size) {
  if (!block || size < kSerialOffset + kSerialSize) return {};
  const std::string field(reinterpret_cast<const char*>(block) + kSerialOffset, kSerialSize);
  return TrimSerial(SwapWordBytes(field));
}

std::vector<uint8_t> IdentifyWithSerial(const std::string& field) {
  std::vector<uint8_t> block(kIdentifySize, 0);
  std::string padded = field.substr(0, kSerialSize);
  padded.resize(kSerialSize, '\0');
  const std::string swapped = SwapWordBytes(padded);
  std::copy(swapped.begin(), swapped.end(), block.begin() + kSerialOffset);
  return block;
}

std::string EmulatedIdentifyPath(int drive) {
  return machine::root() + "/disks/PhysicalDrive" + std::to_string(drive) + ".identify";
}

bool SetEmulatedIdentify(int drive, const std::vector<uint8_t>& block, std::string* error) {
  const fs::path path = EmulatedIdentifyPath(drive);
  std::error_code ec;
  if (block.empty()) {
    fs::remove(path, ec);
    if (ec && error) *error = ec.message();
    return !ec;
  }
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(block.data()),
            static_cast<std::streamsize>(block.size()));
  out.close();
  if (!out && error) *error = "cannot write " + path.string();
  return static_cast<bool>(out);
}

namespace {

std::string EmulatedSerial(int drive) {
  std::ifstream in(EmulatedIdentifyPath(drive), std::ios::binary);
  if (!in) return {};
  std::vector<char> data(kIdentifySize);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  // A drive answers with the whole block or not at all.
  if (static_cast<size_t>(in.gcount()) != kIdentifySize) return {};
  return SerialFromIdentify(reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

// The whole disks of the real machine in the kernel's order (sda, sdb, ..., nvme0n1, ...).
std::vector<std::string> RealDisks() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/sys/block", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("loop", 0) == 0 || name.rfind("ram", 0) == 0 || name.rfind("zram", 0) == 0 ||
        name.rfind("dm-", 0) == 0 || name.rfind("sr", 0) == 0)
      continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string IoctlSerial(const std::string& disk) {
  UniqueFd fd(::open(("/dev/" + disk).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return {};
  hd_driveid id{};
  if (::ioctl(fd.get(), HDIO_GET_IDENTITY, &id) != 0) return {};
  // The kernel hands the identity's texts over in reading order already.
  const std::string field(reinterpret_cast<const char*>(id.serial_no), sizeof id.serial_no);
  return TrimSerial(field);
}

std::string UdevSerial(const std::string& disk) {
  std::unique_ptr<udev, decltype(&udev_unref)> ctx(udev_new(), udev_unref);
  if (!ctx) return {};
  std::unique_ptr<udev_device, decltype(&udev_device_unref)> dev(
      udev_device_new_from_subsystem_sysname(ctx.get(), "block", disk.c_str()), udev_device_unref);
  if (!dev) return {};
  const char* serial = udev_device_get_property_value(dev.get(), "ID_SERIAL_SHORT");
  return serial ? TrimSerial(serial) : std::string();
}

}  // namespace

std::string FirstDiskSerial() {
  if (machine::facts().deviceSource != "real") {
    for (int n = 0; n < kDriveCount; ++n) {
      std::string serial = EmulatedSerial(n);
      if (!serial.empty()) return serial;
    }
    return {};
  }
  const std::vector<std::string> disks = RealDisks();
  for (size_t n = 0; n < disks.size() && n < static_cast<size_t>(kDriveCount); ++n) {
    std::string serial = IoctlSerial(disks[n]);
    if (serial.empty()) serial = UdevSerial(disks[n]);
    if (!serial.empty()) return serial;
  }
  return {};
}

}  // namespace platform::disk
