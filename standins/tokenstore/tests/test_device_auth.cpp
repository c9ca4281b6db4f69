#include <gtest/gtest.h>

#include "platform/profile.h"
#include "platform/testing/temp_machine.h"
#include "store_paths.h"
#include "tokenstore/device_auth.h"
#include "tokenstore/token_store.h"

using namespace tokenstore;
using platform::testing::TempMachine;

namespace {

void makeToken(const std::string& serial) {
  NewToken t;
  t.serial = serial;
  t.label = serial;
  t.userPin = "111111";
  t.adminPin = "22222222";
  std::string error;
  ASSERT_TRUE(addToken(t, &error)) << error;
}

// The key checkDeviceAuth hands over, or "(none)" when it hands none.
std::string keySeen(const std::string& serial, DeviceAuthResult* result) {
  std::string seen = "(none)";
  *result = checkDeviceAuth(
      serial,
      [&](const std::string& key) {
        seen = key;
        return true;
      },
      nullptr);
  return seen;
}

}  // namespace

TEST(DeviceAuth, TheKeyIsTheDefaultOrTheOneTheTokenKeeps) {
  TempMachine machine;
  makeToken("DEV-1");
  struct Case {
    const char* stored;  // token.ini [device] authKey; null: none
    const char* key;     // the key the check is made with; null: none, the answer is wrong
  };
  const Case cases[] = {
      {nullptr, kDefaultDeviceAuthKey},
      {"41424344454647484940414243444546", "ABCDEFGHI@ABCDEF"},
      {"4142", nullptr},  // too short
      {"not hexadecimal at all, not at all", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    if (c.stored) {
      ASSERT_TRUE(platform::profile::writeString(tokenIni("DEV-1"), "device", "authKey", c.stored));
    }
    DeviceAuthResult result;
    EXPECT_EQ(keySeen("DEV-1", &result), c.key ? std::string(c.key, 16) : "(none)");
    EXPECT_EQ(result, c.key ? DeviceAuthResult::Ok : DeviceAuthResult::Wrong);
  }
  DeviceAuthResult result;
  EXPECT_EQ(keySeen("NONE", &result), "(none)");
  EXPECT_EQ(result, DeviceAuthResult::NoToken);
}

TEST(DeviceAuth, WrongAnswersSpendTriesUntilTheDeviceIsBlocked) {
  TempMachine machine;
  makeToken("DEV-2");
  auto answer = [](bool right, int* left) {
    return checkDeviceAuth(
        "DEV-2", [&](const std::string&) { return right; }, left);
  };
  int left = -1;
  EXPECT_EQ(answer(false, &left), DeviceAuthResult::Wrong);
  EXPECT_EQ(left, kDeviceAuthTries - 1);
  EXPECT_EQ(answer(true, &left), DeviceAuthResult::Ok);
  EXPECT_EQ(left, kDeviceAuthTries);
  for (int i = 1; i < kDeviceAuthTries; ++i)
    EXPECT_EQ(answer(false, &left), DeviceAuthResult::Wrong);
  EXPECT_EQ(answer(false, &left), DeviceAuthResult::Blocked);
  EXPECT_EQ(left, 0);
  // Blocked for good: the right answer is not even looked at.
  bool asked = false;
  EXPECT_EQ(checkDeviceAuth(
                "DEV-2",
                [&](const std::string&) {
                  asked = true;
                  return true;
                },
                &left),
            DeviceAuthResult::Blocked);
  EXPECT_FALSE(asked);
}
