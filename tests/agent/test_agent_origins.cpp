// What one caller of the running agent earned serves that caller alone: requests of two page
// origins and of a local program (no Origin header) on real sockets, a soft token of the test's
// own, and the machine's clock moved on for the idle bound of a login.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent_install.h"
#include "platform/tick.h"
#include "support/errors.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;

constexpr char kSerial[] = "ORIGINS-RSA";
constexpr char kUserPin[] = "user#4321";
constexpr char kAdminPin[] = "admin#8765";
constexpr char kPageA[] = "https://ca.example";
constexpr char kPageB[] = "https://evil.example";
constexpr char kLocal[] = "";
// The control's answer to a token method whose user PIN was not verified.
constexpr int kLoginRequired = 10105;

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

Json::Value Token(std::initializer_list<std::pair<const char*, Json::Value>> members = {}) {
  Json::Value v = Object(members);
  v["sDeviceSN"] = kSerial;
  return v;
}

class AgentOrigins : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    agent_ = std::make_unique<AgentInstall>();
    ports_ = agent_->PickPorts();
    // Of the two pages, the authority's own site A may send the administrator PIN.
    agent_->WriteConfig(ports_, std::string("[PIN]\r\nADMINORIGINS=  HTTPS://CA.example/ ;") +
                                    "https://other.example\r\n");
    ASSERT_TRUE(agent_->InstallControl());
    tokenstore::NewToken wanted;
    wanted.serial = kSerial;
    wanted.label = "Label origins";
    wanted.keyType = tokenstore::KeyType::Rsa2048;
    wanted.userPin = kUserPin;
    wanted.adminPin = kAdminPin;
    wanted.maxRetries = 6;
    std::string error;
    ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
    ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
    agent_->Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  static void TearDownTestSuite() {
    if (agent_) {
      EXPECT_EQ(agent_->Stop(), 0);
    }
    agent_.reset();
  }
  void SetUp() override { ASSERT_TRUE(agent_); }

  static Json::Value From(const std::string& origin, const std::string& method,
                          const Json::Value& param) {
    return CallMethodFrom(ports_.http, origin, method, param);
  }
  static void ExpectDone(const Json::Value& answer) {
    EXPECT_EQ(answer["ErrorCode"], 0) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 1) << answer.toStyledString();
  }
  static void ExpectFailure(const Json::Value& answer, int code) {
    EXPECT_EQ(answer["ErrorCode"], code) << answer.toStyledString();
    EXPECT_EQ(answer["Status"], 0) << answer.toStyledString();
    EXPECT_NE(answer["ErrorMsg"], "") << answer.toStyledString();
  }
  static void Verify(const std::string& origin, const std::string& pin = kUserPin) {
    ExpectDone(From(origin, "VerifyUserPin", Token({{"sUserPin", pin}})));
  }
  static std::string Read(const std::string& origin, const std::string& name) {
    const Json::Value answer = From(origin, "ReadFile", Token({{"sFileName", name}}));
    EXPECT_EQ(answer["ErrorCode"], 0) << answer.toStyledString();
    return answer["Result"].isObject() ? answer["Result"]["sContent"].asString() : std::string();
  }

  static std::unique_ptr<AgentInstall> agent_;
  static Ports ports_;
};

std::unique_ptr<AgentInstall> AgentOrigins::agent_;
Ports AgentOrigins::ports_;

TEST_F(AgentOrigins, AVerifiedPinServesOnlyTheOriginThatVerifiedItUntilItIsLeftIdle) {
  Verify(kPageA);
  ExpectDone(From(kPageA, "GenerateKeyPair",
                  Token({{"sContainerName", "a-keys"}, {"bSign", 1}, {"iKeyType", 1}})));
  ExpectDone(From(kPageA, "WriteFile",
                  Token({{"sFileName", "a-secret"}, {"sContent", "of A"}, {"bPrivate", 1}})));
  ExpectDone(From(kPageA, "WriteFile",
                  Token({{"sFileName", "a-public"}, {"sContent", "for all"}, {"bPrivate", 0}})));

  // Every method that needs the login is refused to another page and to a local program. A
  // certificate that the control would refuse for what it is shows that the control was not
  // asked.
  const Json::Value request =
      Token({{"sContainerName", "a-keys"}, {"sDN", "CN=not yours,C=CN"}, {"bSign", 1}});
  const struct {
    const char* method;
    Json::Value param;
  } kNeedLogin[] = {
      {"DeleteContainer", Token({{"sContainerName", "a-keys"}})},
      {"GenerateKeyPair", Token({{"sContainerName", "b-keys"}, {"bSign", 1}, {"iKeyType", 1}})},
      {"ExportPKCS10", request},
      {"ExportCFCAPKCS10", request},
      {"ImportSignCert", Token({{"sContainerName", "a-keys"}, {"sCert", "not a certificate"}})},
      {"ImportEncCert",
       Token(
           {{"sContainerName", "a-keys"}, {"sCert", "not a certificate"}, {"sPriKeyCipher", ""}})},
      {"WriteFile", Token({{"sFileName", "a-secret"}, {"sContent", "of B"}, {"bPrivate", 1}})},
      {"WriteFile", Token({{"sFileName", "b-public"}, {"sContent", "of B"}, {"bPrivate", 0}})},
      {"ReadFile", Token({{"sFileName", "a-secret"}})},
  };
  for (const char* other : {kPageB, kLocal, "null"}) {
    for (const auto& c : kNeedLogin) {
      SCOPED_TRACE(std::string(other) + " " + c.method);
      ExpectFailure(From(other, c.method, c.param), kLoginRequired);
    }
  }
  // Nothing was done for them; what needs no login is answered to all.
  ExpectDone(From(kPageA, "IsContainerExist", Token({{"sContainerName", "a-keys"}})));
  ExpectFailure(From(kPageA, "IsContainerExist", Token({{"sContainerName", "b-keys"}})), 10101);
  EXPECT_EQ(Read(kPageA, "a-secret"), "of A");
  ExpectFailure(From(kPageA, "ReadFile", Token({{"sFileName", "b-public"}})), 10106);
  ExpectDone(From(kPageB, "GetAllContainerName", Token()));
  ExpectDone(From(kPageB, "ExportPubKey", Token({{"sContainerName", "a-keys"}, {"bSign", 1}})));

  // A goes on; each use counts the idle time anew.
  const Json::Value p10 = From(kPageA, "ExportPKCS10", request);
  ExpectDone(p10);
  EXPECT_NE(p10["Result"]["sP10"], "");
  ASSERT_TRUE(platform::tick::advance(9 * 60));
  EXPECT_EQ(Read(kPageA, "a-secret"), "of A");
  ASSERT_TRUE(platform::tick::advance(9 * 60));
  EXPECT_EQ(Read(kPageA, "a-secret"), "of A");
  // Ten minutes unused end it.
  ASSERT_TRUE(platform::tick::advance(10 * 60));
  ExpectFailure(From(kPageA, "ReadFile", Token({{"sFileName", "a-secret"}})), kLoginRequired);
  ExpectFailure(From(kPageA, "DeleteContainer", Token({{"sContainerName", "a-keys"}})),
                kLoginRequired);
  // Then nobody reads the private files, though the control still holds the token's login.
  ExpectFailure(From(kPageB, "ReadFile", Token({{"sFileName", "a-secret"}})), kLoginRequired);
  Verify(kPageA);
  ExpectDone(From(kPageA, "DeleteContainer", Token({{"sContainerName", "a-keys"}})));
}

TEST_F(AgentOrigins, ALoginEndsWhenTheTokenIsUnpluggedWhenAnotherVerifiesAndWhenThePinChanges) {
  Verify(kPageA);
  ExpectDone(From(kPageA, "WriteFile",
                  Token({{"sFileName", "plug"}, {"sContent", "before"}, {"bPrivate", 1}})));
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kSerial, &error)) << error;
  ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
  ExpectFailure(From(kPageA, "ReadFile", Token({{"sFileName", "plug"}})), kLoginRequired);
  // The token plugged in anew: B's PIN opens a login that A never earned.
  Verify(kPageA);
  EXPECT_EQ(Read(kPageA, "plug"), "before");
  Verify(kPageB);
  EXPECT_EQ(Read(kPageB, "plug"), "before");
  ExpectFailure(From(kPageA, "ReadFile", Token({{"sFileName", "plug"}})), kLoginRequired);

  // A new user PIN ends the login of the one who set it as well.
  Verify(kPageA);
  ExpectDone(From(kPageA, "UnlockUserPass",
                  Token({{"sAdminPass", kAdminPin}, {"sNewUserPass", "user#new#5"}})));
  ExpectFailure(From(kPageA, "ReadFile", Token({{"sFileName", "plug"}})), kLoginRequired);
  Verify(kPageA, "user#new#5");
  EXPECT_EQ(Read(kPageA, "plug"), "before");
  ExpectDone(From(kPageA, "UnlockUserPass",
                  Token({{"sAdminPass", kAdminPin}, {"sNewUserPass", kUserPin}})));
}

TEST_F(AgentOrigins, TheAdministratorPinIsTakenOnlyFromTheAuthoritysSites) {
  const auto tries = [](int type) {
    const Json::Value answer = From(kPageA, "GetDeviceInfo", Token({{"iType", type}}));
    EXPECT_EQ(answer["ErrorCode"], 0) << answer.toStyledString();
    return answer["Result"]["sDeviceInfo"].asString();
  };
  const std::string adminTries = tries(8);
  const struct {
    const char* method;
    Json::Value param;
  } kAdminMethods[] = {
      {"UnlockUserPass", Token({{"sAdminPass", kAdminPin}, {"sNewUserPass", "chosen#by#B"}})},
      {"UnlockUserPass", Token({{"sAdminPass", "a guess"}, {"sNewUserPass", "chosen#by#B"}})},
      {"ChangeAdminPass", Token({{"sOldPass", kAdminPin}, {"sNewPass", "chosen#by#B"}})},
      {"ChangeAdminPass", Token({{"sOldPass", "a guess"}, {"sNewPass", "chosen#by#B"}})},
  };
  for (const char* other : {kPageB, kLocal, "null", "https://ca.example.evil.example"}) {
    for (const auto& c : kAdminMethods) {
      SCOPED_TRACE(std::string(other) + " " + c.method);
      const Json::Value answer = From(other, c.method, c.param);
      ExpectFailure(answer, tarnwick::kErrAdminPinOrigin);
      EXPECT_EQ(answer["ErrorMsg"], PageMessage(tarnwick::kErrAdminPinOrigin));
    }
  }
  // No try was spent, and neither PIN changed.
  EXPECT_EQ(tries(8), adminTries);
  Verify(kPageA);
  // The authority's site is answered as before: a wrong PIN spends a try, the right one works.
  ExpectFailure(
      From(kPageA, "ChangeAdminPass", Token({{"sOldPass", "a slip"}, {"sNewPass", "admin#new#7"}})),
      10104);
  EXPECT_EQ(tries(8), std::to_string(std::stoi(adminTries) - 1));
  ExpectDone(From(kPageA, "ChangeAdminPass",
                  Token({{"sOldPass", kAdminPin}, {"sNewPass", "admin#new#7"}})));
  ExpectDone(From(kPageA, "ChangeAdminPass",
                  Token({{"sOldPass", "admin#new#7"}, {"sNewPass", kAdminPin}})));
  EXPECT_EQ(tries(8), adminTries);
}

}  // namespace
