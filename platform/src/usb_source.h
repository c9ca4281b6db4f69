/*
 * Declares the interface DeviceWatch forwards to and one opener for each source.
 */
#pragma once
// The two device sources behind DeviceWatch.
#include <memory>
#include <string>
#include <vector>

#include "platform/usb.h"

namespace platform::usb {

class DeviceWatch::Source {
 public:
  virtual ~Source() = default;
  virtual int fd() const = 0;
  virtual std::vector<DeviceEvent> take() = 0;
};

// Both openers return null on failure, with the reason in *error if given.
std::unique_ptr<DeviceWatch::Source> openEmulatedSource(std::string* error);
std::unique_ptr<DeviceWatch::Source> openRealSource(std::string* error);

}  // namespace platform::usb
