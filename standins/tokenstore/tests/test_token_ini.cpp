#include <gtest/gtest.h>

#include <fstream>

#include "platform/profile.h"
#include "platform/testing/temp_machine.h"
#include "token_ini.h"

using platform::testing::TempMachine;
using tokenstore::IniSnapshot;

namespace {

void write(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

}  // namespace

// token.ini is written with the private-profile functions, so one reading of it must give what
// they would give for every value.
TEST(IniSnapshot, AnswersAsThePrivateProfileFunctions) {
  TempMachine machine;
  const std::string file = machine.root() + "/token.ini";
  write(file,
        "orphan=1\r\n"
        "[Token]\r\n"
        "  serial = T-1  \r\n"
        "label=\"quoted label\"\r\n"
        "Label=second\r\n"
        "; retries=9\r\n"
        "bare\r\n"
        "[user]\r\n"
        "retries=  -3x\r\n"
        "empty=\r\n"
        "letters=abc\r\n"
        "[TOKEN]\r\n"
        "vid=096E\r\n"
        "[admin]\n"
        "retries=+7\n");
  IniSnapshot ini;
  ASSERT_TRUE(ini.read(file));
  const std::pair<const char*, const char*> strings[] = {
      {"token", "serial"}, {"token", "label"},   {"TOKEN", "LABEL"}, {"token", "bare"},
      {"token", "vid"},    {"token", "retries"}, {"user", "empty"},  {"none", "orphan"},
      {"token", "orphan"}, {"user", "retries"}};
  for (const auto& [section, key] : strings)
    EXPECT_EQ(ini.getString(section, key, "dflt"),
              platform::profile::getString(file, section, key, "dflt"))
        << section << "/" << key;
  const std::pair<const char*, const char*> ints[] = {{"user", "retries"}, {"admin", "retries"},
                                                      {"user", "empty"},   {"user", "letters"},
                                                      {"user", "missing"}, {"token", "serial"}};
  for (const auto& [section, key] : ints)
    EXPECT_EQ(ini.getInt(section, key, 42), platform::profile::getInt(file, section, key, 42))
        << section << "/" << key;
  EXPECT_EQ(ini.getInt("user", "retries", 0), -3);
  EXPECT_EQ(ini.getString("token", "label", ""), "quoted label");
}

TEST(IniSnapshot, AMissingFileGivesTheDefaults) {
  TempMachine machine;
  IniSnapshot ini;
  EXPECT_FALSE(ini.read(machine.root() + "/none.ini"));
  EXPECT_FALSE(ini.exists());
  EXPECT_EQ(ini.getString("token", "serial", "d"), "d");
  EXPECT_EQ(ini.getInt("user", "retries", 5), 5);
}
