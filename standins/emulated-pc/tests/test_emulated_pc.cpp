#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/temp_machine.h"

namespace fs = std::filesystem;
using platform::testing::runCommand;
using platform::testing::TempMachine;

TEST(EmulatedPc, InitLaysOutARootWithItsSystemTools) {
  TempMachine m;
  const std::string root = m.scratch() + "/pc";
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  int status = -1;
  EXPECT_EQ(runCommand("'" + tool + "' init '" + root + "'", &status), root + "\n");
  ASSERT_EQ(status, 0);
  for (const char* d : {"drive_c/windows/system32", "drive_c/windows/syswow64", "registry", "usb",
                        "tokens", "ipc", "machine.ini"})
    EXPECT_TRUE(fs::exists(root + "/" + d)) << d;
  EXPECT_TRUE(fs::exists(root + "/drive_c/windows/system32/regedit.exe"));
  EXPECT_TRUE(fs::exists(root + "/drive_c/windows/system32/regsvr32.exe"));
  // The signing control is registered, so the agent can create it by its class id.
  EXPECT_NE(
      TempMachine::readFile(root + "/registry/HKEY_LOCAL_MACHINE.reg").find("Quenlida10001.dll"),
      std::string::npos);

  // A second run keeps what is there.
  TempMachine::readFile(root + "/machine.ini");
  m.writeFile(root + "/machine.ini", "[machine]\nxp=1\n");
  runCommand("'" + tool + "' init '" + root + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(TempMachine::readFile(root + "/machine.ini"), "[machine]\nxp=1\n");

  // Without the right to write machine-wide settings the control stays unregistered, yet the
  // root is laid out.
  const std::string other = m.scratch() + "/user-pc";
  m.writeFile(other + "/machine.ini", "[machine]\nelevated=0\n");
  runCommand("'" + tool + "' init '" + other + "' 2>/dev/null", &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(other + "/drive_c/windows/system32/regedit.exe"));
  EXPECT_FALSE(
      fs::exists(other + "/registry/HKEY_LOCAL_MACHINE.reg") &&
      TempMachine::readFile(other + "/registry/HKEY_LOCAL_MACHINE.reg").find("Quenlida10001.dll") !=
          std::string::npos);
}

TEST(EmulatedPc, RootFollowsTheEnvironment) {
  TempMachine m;
  const std::string tool = std::string(VELMORA_STANDINS_DIR) + "/emulated-pc";
  EXPECT_EQ(runCommand("'" + tool + "' root"), m.root() + "\n");
  int status = 0;
  runCommand("'" + tool + "' frobnicate 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
}
