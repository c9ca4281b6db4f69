#include <gtest/gtest.h>

#include "platform/com/guid.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace reg = platform::reg;

namespace {

// One class of the control; all of them are written and removed together.
const char kBase64Key[] = "CLSID\\{4277ADA8-79DD-4D5E-8C49-16D9C548C1E1}\\InprocServer32";

int run(const std::string& args) {
  int status = -1;
  platform::testing::runCommand(
      std::string("'") + VELMORA_STANDINS_DIR + "/regsvr32.exe' " + args + " 2>/dev/null", &status);
  return status;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

TEST(Regsvr32, RegistersAndUnregistersTheLibrarysClasses) {
  platform::testing::TempMachine machine;
  EXPECT_EQ(run("/s " + quoted(QUENLIDA_DLL)), 0);
  std::string path, model;
  ASSERT_TRUE(reg::readString(reg::Root::ClassesRoot, kBase64Key, "", &path));
  EXPECT_EQ(path, QUENLIDA_DLL);  // outside the machine the Linux path stands
  EXPECT_TRUE(reg::readString(reg::Root::ClassesRoot, kBase64Key, "ThreadingModel", &model));
  EXPECT_EQ(model, "Apartment");

  EXPECT_EQ(run("/u /s " + quoted(QUENLIDA_DLL)), 0);
  EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, kBase64Key));
  // Without /s the outcome goes to a message box, answered as a user would: same exit code.
  EXPECT_EQ(run("-S -U " + quoted(QUENLIDA_DLL)), 0);
  EXPECT_EQ(run(quoted(QUENLIDA_DLL)), 0);
  EXPECT_TRUE(reg::keyExists(reg::Root::ClassesRoot, kBase64Key));
}

TEST(Regsvr32, LibraryInsideTheMachineIsRegisteredByItsWindowsPath) {
  platform::testing::TempMachine machine;
  const std::string copy =
      machine.writeFile(machine.root() + "/drive_c/Program Files/Quenlida/Quenlida10001.dll",
                        platform::testing::TempMachine::readFile(QUENLIDA_DLL));
  EXPECT_EQ(run("/s \"C:\\Program Files\\Quenlida\\Quenlida10001.dll\""), 0);
  std::string path;
  ASSERT_TRUE(reg::readString(reg::Root::ClassesRoot, kBase64Key, "", &path));
  EXPECT_EQ(path, "C:\\Program Files\\Quenlida\\Quenlida10001.dll");
}

TEST(Regsvr32, ExitCodesTellWhatFailed) {
  platform::testing::TempMachine machine;
  EXPECT_EQ(run("/s"), 1);                             // no library named
  EXPECT_EQ(run("/s /x " + quoted(QUENLIDA_DLL)), 1);  // unknown flag
  EXPECT_EQ(run("/s " + quoted(machine.scratch() + "/none.dll")), 3);
  EXPECT_EQ(run("/s " + quoted(machine.writeFile(machine.scratch() + "/junk.dll", "not ELF"))), 3);
  EXPECT_EQ(run("/s " + quoted(TEST_NO_ENTRY)), 4);

  // Without elevation HKEY_LOCAL_MACHINE refuses the writes, and so the registration fails.
  platform::machine::Facts facts = platform::machine::facts();
  facts.elevated = false;
  ASSERT_TRUE(platform::machine::writeFacts(facts));
  EXPECT_EQ(run("/s " + quoted(QUENLIDA_DLL)), 5);
  EXPECT_FALSE(reg::keyExists(reg::Root::ClassesRoot, kBase64Key));
}
