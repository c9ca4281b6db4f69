#pragma once
// The identity of the PC's first hard disks: the serial number a drive gives in its ATA IDENTIFY
// DEVICE data. On the emulated PC (device source "emulated") the drives' IDENTIFY blocks are files
// under the machine root; on the real one the kernel's HDIO_GET_IDENTITY where it allows it
// (the disk devices' access rights), else udev's ID_SERIAL_SHORT.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform::disk {

// Size of the IDENTIFY DEVICE data, and where the serial number lies in it (words 10 to 19).
constexpr size_t kIdentifySize = 512;
constexpr size_t kSerialOffset = 20;
constexpr size_t kSerialSize = 20;
// Drives 0 to 3 are asked, in this order.
constexpr int kDriveCount = 4;

// The serial text of a raw field: up to the first NUL, at most 20 characters, leading blanks
// removed and trailing blanks kept.
std::string TrimSerial(const std::string& field);

// The two bytes of each 16-bit word exchanged (an odd last byte stays): ATA keeps its texts as
// big-endian words, so the raw block has them swapped against reading order.
std::string SwapWordBytes(const std::string& bytes);

// The serial of a raw IDENTIFY block as the drive answers it (words byte-swapped); empty when the
// block is too short or the field holds no text.
std::string SerialFromIdentify(const uint8_t* block, size_t size);

// A raw 512-byte IDENTIFY block whose serial field holds `field` (its first 20 bytes, padded
// with NUL), as a drive would answer: for the emulated PC and its tests.
std::vector<uint8_t> IdentifyWithSerial(const std::string& field);

// The emulated drive's IDENTIFY file under the current machine root:
// disks/PhysicalDrive<n>.identify.
std::string EmulatedIdentifyPath(int drive);
// Writes (or, with an empty block, removes) the emulated drive's IDENTIFY file.
bool SetEmulatedIdentify(int drive, const std::vector<uint8_t>& block,
                         std::string* error = nullptr);

// The serial of the first drive, 0 to 3, that answers with one; empty when none does.
std::string FirstDiskSerial();

}  // namespace platform::disk
