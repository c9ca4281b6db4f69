// A PIN changed the way the assistant changes it, then used by the running agent: the token's
// certificate found by the certificate module Calvessa.dll over the emulated PC's CSP entries,
// its user PIN changed through the module with that record's library and serial number, and the
// agent's control signing with the same soft token: the old PIN is refused, the new one signs.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <string>

#include "agent_install.h"
#include "loadclass.h"
#include "platform/dialog/dialog.h"
#include "platform/paths.h"
#include "platform/testing/shell.h"
#include "tokendialogs/standing_answers.h"
#include "tokenstore/token_store.h"

namespace {

using namespace agenttest;
using platform::testing::Quoted;
using platform::testing::Shell;

constexpr char kSerial[] = "PIN-CHANGE-1";
constexpr char kSubject[] = "改密测试 RSA 持有人";
constexpr char kOldPin[] = "old#PIN-4711";
constexpr char kNewPin[] = "new#PIN-0815";
const std::string kData = "改密以后签名: contract 2025\n";

Json::Value Object(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

bool Succeeded(const Json::Value& answer) {
  return answer["ErrorCode"] == 0 && answer["ErrorMsg"] == "" && answer["Status"] == 1;
}

class AgentPinChange : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = agent_.PickPorts();
    agent_.WriteConfig(ports_);
    ASSERT_TRUE(agent_.MakeCertificates());
    // The vendors' libraries and CSP entries as their driver setups leave them, then the
    // agent's control registered from the agent's own folder.
    const std::string root = agent_.machine().root();
    Shell(Quoted(std::string(VELMORA_STANDINS_DIR) + "/emulated-pc") + " init " + Quoted(root) +
          " >/dev/null");
    ASSERT_TRUE(agent_.InstallControl());
    tokenstore::NewToken t;
    t.serial = kSerial;
    t.label = "Label PIN";
    t.subjectName = kSubject;
    t.userPin = kOldPin;
    t.adminPin = "admin#88888888";
    t.maxRetries = 6;
    std::string error;
    ASSERT_TRUE(tokenstore::addToken(t, &error)) << error;
    ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
    // The assistant reads its driver list beside the program.
    const std::string config = platform::paths::programDir() + "/config";
    std::filesystem::create_directories(config);
    std::filesystem::copy_file(std::string(VELMORA_SOURCE_DIR) + "/package/config/driverCfg.xml",
                               config + "/driverCfg.xml",
                               std::filesystem::copy_options::overwrite_existing);
    agent_.Start();
    ASSERT_TRUE(AgentInstall::WaitListening(ports_.http));
  }
  void TearDown() override { EXPECT_EQ(agent_.Stop(), 0); }

  Json::Value Call(const std::string& method, const Json::Value& param) {
    return CallMethod(ports_.http, method, param);
  }
  Json::Value Silent(const std::string& finger, const std::string& pin) {
    return Call("SOF_Pkcs1Silent", Object({{"data", kData}, {"finger", finger}, {"pwd", pin}}));
  }
  // openssl's verdict on a PKCS#1 signature of kData by the certificate (Base64 DER).
  bool OpensslVerifies(const std::string& certBase64, const std::string& signature) {
    const std::string dir = agent_.machine().scratch();
    agent_.machine().writeFile(dir + "/cert.b64", certBase64);
    agent_.machine().writeFile(dir + "/sig.b64", signature);
    agent_.machine().writeFile(dir + "/data.bin", kData);
    int status = -1;
    platform::testing::runCommand(
        "base64 -d " + Quoted(dir + "/cert.b64") + " | openssl x509 -inform DER -pubkey -noout > " +
            Quoted(dir + "/pub.pem") + " && base64 -d " + Quoted(dir + "/sig.b64") + " > " +
            Quoted(dir + "/sig.bin") + " && openssl dgst -sha256 -verify " +
            Quoted(dir + "/pub.pem") + " -signature " + Quoted(dir + "/sig.bin") + " " +
            Quoted(dir + "/data.bin") + " >/dev/null 2>&1",
        &status);
    return status == 0;
  }

  AgentInstall agent_;
  Ports ports_;
};

TEST_F(AgentPinChange, TheNewPinSignsAndTheOldOneIsRefused) {
  // The certificate as the assistant's certificate page shows it.
  LoadClass host;
  ASSERT_TRUE(host.LoadCertModule(QStringLiteral(VELMORA_SUITE_DIR "/Calvessa.dll")));
  QVector<t_cert_info> certs;
  int err = -1;
  ASSERT_TRUE(host.m_certModule->GetCertList(certs, err));
  EXPECT_EQ(err, 0);
  const t_cert_info* signing = nullptr;
  for (const t_cert_info& c : certs)
    if (c.devSerial == kSerial && c.kind == 0) signing = &c;
  ASSERT_NE(signing, nullptr);
  EXPECT_EQ(signing->skfPath.toStdString(), "C:\\windows\\SysWOW64\\vrsaskf.dll");

  // The agent describes the same certificate and signs with the PIN the token came with.
  Json::Value info = Call("SOF_GetCertInfo", Object({{"subjectContains", kSubject},
                                                     {"keyUsage", 32},
                                                     {"defaultSelect", 1},
                                                     {"noCertErr", 1}}));
  ASSERT_TRUE(Succeeded(info)) << info.toStyledString();
  const std::string finger = info["Result"]["ThumbprintSHA1"].asString();
  EXPECT_EQ(info["Result"]["Content"].asString(), signing->certBase64.toStdString());
  ASSERT_TRUE(Succeeded(Silent(finger, kOldPin)));

  QString text = "untouched";
  ASSERT_TRUE(
      host.m_certModule->ChangePinEx(signing->skfPath, signing->devSerial, kOldPin, kNewPin, text))
      << text.toStdString();
  EXPECT_EQ(text.toStdString(), "untouched");

  // The old PIN no longer opens the token; the new one signs, silently and through the dialog.
  Json::Value refused = Silent(finger, kOldPin);
  // The agent answers a wrong PIN with the tries left as its code.
  EXPECT_EQ(refused["ErrorCode"], 5) << refused.toStyledString();
  EXPECT_EQ(refused["ErrorMsg"], "the user PIN is wrong,剩余尝试次数：5");
  EXPECT_EQ(refused["Status"], 0);
  Json::Value signedNow = Silent(finger, kNewPin);
  ASSERT_TRUE(Succeeded(signedNow)) << signedNow.toStyledString();
  EXPECT_TRUE(OpensslVerifies(info["Result"]["Content"].asString(),
                              signedNow["Result"]["signData"].asString()));
  ASSERT_TRUE(tokendialogs::setStandingPin(kSerial, kNewPin));
  const std::size_t logBefore = agent_.LogText().size();
  Json::Value typed = Call("SOF_Pkcs1String", Object({{"data", kData}, {"finger", finger}}));
  ASSERT_TRUE(Succeeded(typed)) << typed.toStyledString();
  EXPECT_TRUE(OpensslVerifies(info["Result"]["Content"].asString(),
                              typed["Result"]["signData"].asString()));

  // The module answers the old PIN with the tries the token has left.
  EXPECT_FALSE(host.m_certModule->ChangePinEx(signing->skfPath, signing->devSerial, kOldPin,
                                              "third#PIN-1", text));
  EXPECT_EQ(text.toStdString(), "密码错误，剩余重试次数：5");

  std::string log;
  ASSERT_TRUE(
      agent_.WaitForRecord("Function:CParseRequest::SOF_Pkcs1String | succeeded", logBefore, &log));
  EXPECT_EQ(log.find(kOldPin), std::string::npos);
  EXPECT_EQ(log.find(kNewPin), std::string::npos);
}

}  // namespace
