#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/machine.h"
#include "platform/testing/temp_machine.h"

namespace disk = platform::disk;
using platform::testing::TempMachine;

namespace {

// The serial field as the drive stores it: the text in reading order, swapped into words.
std::vector<uint8_t> Block(const std::string& text) { return disk::IdentifyWithSerial(text); }

}  // namespace

TEST(DiskSerial, FieldsOfTheIdentifyBlock) {
  struct Case {
    const char* name;
    std::string text;  // the serial field in reading order, up to 20 bytes
    std::string serial;
  };
  const std::vector<Case> cases = {
      {"leading blanks go, trailing blanks stay", "  WD-ABC123  ", "WD-ABC123  "},
      {"blank-padded to the field's end", "        S3Z9NB0K1234", "S3Z9NB0K1234"},
      {"full field of text", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNOPQRST"},
      {"odd length keeps its last byte", "XYZ", "XYZ"},
      {"all zero", std::string(20, '\0'), ""},
      {"all blanks", std::string(20, ' '), ""},
      {"text ends at the first NUL", std::string("AB\0CD", 5), "AB"},
  };
  for (const Case& c : cases) {
    const std::vector<uint8_t> block = Block(c.text);
    EXPECT_EQ(disk::SerialFromIdentify(block.data(), block.size()), c.serial) << c.name;
  }
}

TEST(DiskSerial, WordsAreSwappedAndShortBlocksGiveNothing) {
  // Words 10 to 19 of the block as the drive sends them: "WD" arrives as "DW".
  std::vector<uint8_t> block(disk::kIdentifySize, 0);
  const std::string raw(
      "DWA-CB21\0"
      "3",
      10);
  std::copy(raw.begin(), raw.end(), block.begin() + disk::kSerialOffset);
  EXPECT_EQ(disk::SerialFromIdentify(block.data(), block.size()), "WD-ABC123");
  // Bytes outside the field never reach the serial.
  block[disk::kSerialOffset - 1] = 'Q';
  block[disk::kSerialOffset + disk::kSerialSize] = 'Q';
  EXPECT_EQ(disk::SerialFromIdentify(block.data(), block.size()), "WD-ABC123");
  EXPECT_EQ(disk::SerialFromIdentify(block.data(), disk::kSerialOffset + disk::kSerialSize - 1),
            "");
  EXPECT_EQ(disk::SerialFromIdentify(nullptr, 512), "");
  EXPECT_EQ(disk::SwapWordBytes("abcde"), "badce");
  EXPECT_EQ(disk::TrimSerial(std::string(25, 'x')), std::string(20, 'x'));
}

TEST(DiskSerial, FirstEmulatedDriveThatAnswers) {
  TempMachine machine;
  ASSERT_EQ(platform::machine::facts().deviceSource, "emulated");
  EXPECT_EQ(disk::FirstDiskSerial(), "");

  // Drive 0 absent, drive 1 with a blank serial, drive 2 cut short, drive 3 answers.
  ASSERT_TRUE(disk::SetEmulatedIdentify(1, Block(std::string(20, ' '))));
  ASSERT_TRUE(disk::SetEmulatedIdentify(2, std::vector<uint8_t>(100, 'A')));
  ASSERT_TRUE(disk::SetEmulatedIdentify(3, Block("  SN-3  ")));
  EXPECT_EQ(disk::FirstDiskSerial(), "SN-3  ");

  // An earlier drive with a serial wins; removing it falls back to the next.
  ASSERT_TRUE(disk::SetEmulatedIdentify(0, Block("FIRST")));
  EXPECT_EQ(disk::FirstDiskSerial(), "FIRST");
  ASSERT_TRUE(disk::SetEmulatedIdentify(0, {}));
  EXPECT_EQ(disk::FirstDiskSerial(), "SN-3  ");
}
