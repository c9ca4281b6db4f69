#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "support/common.h"

namespace {

namespace reg = platform::reg;
using platform::testing::TempMachine;

constexpr char kRun[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string UserRunValue(const std::string& name) {
  std::string v;
  return reg::readString(reg::Root::CurrentUser, kRun, name, &v) ? v : "<absent>";
}

TEST(CCommon, SetAutoRunWritesOnlyWhatIsNotThereYet) {
  struct Case {
    const char* name;
    const char* machineValue;  // nullptr: none
    const char* userValue;
    std::string expectedUser;
  };
  const std::string path = "/opt/Velmora/Tarnwick.exe";
  const Case cases[] = {
      {"fresh machine", nullptr, nullptr, path},
      {"machine-wide entry in other case", "/OPT/velmora/TARNWICK.EXE", nullptr, "<absent>"},
      {"machine-wide entry of another path", "/old/Tarnwick.exe", nullptr, path},
      {"user entry in other case stays", nullptr, "/opt/velmora/tarnwick.exe",
       "/opt/velmora/tarnwick.exe"},
      {"older install is replaced", nullptr, "/old/Tarnwick.exe", path},
  };
  for (const Case& c : cases) {
    TempMachine machine;
    if (c.machineValue) {
      ASSERT_EQ(reg::writeString(reg::Root::LocalMachine, kRun, "Tarnwick", c.machineValue), 0);
    }
    if (c.userValue) {
      ASSERT_EQ(reg::writeString(reg::Root::CurrentUser, kRun, "Tarnwick", c.userValue), 0);
    }
    EXPECT_TRUE(tarnwick::CCommon().SetAutoRun("Tarnwick", path)) << c.name;
    EXPECT_EQ(UserRunValue("Tarnwick"), c.expectedUser) << c.name;
  }
  TempMachine machine;
  EXPECT_FALSE(tarnwick::CCommon().SetAutoRun("", path));
  EXPECT_FALSE(tarnwick::CCommon().SetAutoRun("Tarnwick", ""));
  EXPECT_EQ(UserRunValue("Tarnwick"), "<absent>");
}

TEST(CCommon, ReadRegStringFitsTheBuffer) {
  TempMachine machine;
  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Root::CurrentUser, "Software\\T", &key), 0);
  tarnwick::CCommon common;
  ASSERT_EQ(common.WriteRegString("fits", std::string(511, 'a'), key), 0);
  ASSERT_EQ(common.WriteRegString("long", std::string(512, 'a'), key), 0);
  ASSERT_EQ(reg::setValue(key, "dword", reg::Value::fromDword(7)), 0);
  EXPECT_EQ(common.ReadRegString(key, "fits"), std::string(511, 'a'));
  EXPECT_EQ(common.ReadRegString(key, "long"), "");
  EXPECT_EQ(common.ReadRegString(key, "dword"), "");
  EXPECT_EQ(common.ReadRegString(key, "absent"), "");
}

TEST(CCommon, FindProcessByNameIsCaseExact) {
  const std::string path = platform::paths::programPath();
  const std::string self = path.substr(path.rfind('/') + 1);
  ASSERT_FALSE(self.empty());
  tarnwick::CCommon common;
  EXPECT_NE(common.FindProcessByName(self), 0u);
  std::string upper = self;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(common.FindProcessByName(upper), 0u);
  EXPECT_EQ(common.FindProcessByName("no-such-program.exe"), 0u);
}

TEST(CCommon, Folders) {
  TempMachine machine;
  tarnwick::CCommon common;
  EXPECT_EQ(common.GetAppPath(), platform::paths::programDir() + "/");
  const std::string data = common.GetLogPath();
  EXPECT_EQ(data, common.GetAppDataPath() + "/Velmora/");
  EXPECT_EQ(data.rfind(machine.root(), 0), 0u) << data;
  EXPECT_TRUE(platform::paths::isDirectory(data));
  EXPECT_EQ(common.GetLogPath(), data);
}

}  // namespace
