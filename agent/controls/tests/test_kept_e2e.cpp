// An adapter that keeps per thread, against the real stand-in control and a token of the test's
// own: after each change of the token the next signature by thumbprint answers what the token
// holds now, never what a kept certificate object held before.
#include <gtest/gtest.h>

#include <string>

#include "controls/quenlida_new.h"
#include "platform/com/runtime.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "support/base64.h"
#include "tokenstore/ca_issue.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_store.h"

namespace {

using platform::testing::Quoted;
using platform::testing::runCommand;
using platform::testing::Shell;
using platform::testing::TempMachine;

struct Signed {
  int code = -1;
  std::string cert, finger, signData, errText;
};

class KeptEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    int status = -1;
    runCommand(
        Quoted(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe") + " /s " + Quoted(QUENLIDA_DLL),
        &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(platform::com::CoInitializeEx(nullptr, platform::com::COINIT_APARTMENTTHREADED),
              platform::com::S_OK);
    std::string error;
    tokenstore::NewToken wanted;
    wanted.serial = kSerial;
    wanted.subjectName = "Kept Signer";
    wanted.userPin = "123456";
    wanted.adminPin = "12345678";
    ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
    ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
    signing_ = {kSerial, wanted.application, wanted.container, tokenstore::Usage::Signing};
  }
  void TearDown() override {
    CQuenlidaNew::ReleaseThreadObjects();
    platform::com::CoFreeUnusedLibraries();
    platform::com::CoUninitialize();
  }

  Signed sign(const std::string& finger, const std::string& pin) {
    Signed s;
    s.finger = finger;
    std::string base64Data;
    s.code = adapter_.Pkcs1Silent("data to sign", s.cert, s.finger, pin, s.signData, "", base64Data,
                                  s.errText, 0);
    return s;
  }
  // 0 when `signature` verifies with `cert` (by its content, not a token's).
  int verify(const std::string& cert, const std::string& signature) {
    std::string content = cert, finger, errText;
    const std::string data = tarnwick::CBase64().EncodeString("data to sign");
    return adapter_.Pkcs1Verify(data, content, finger, signature, "", errText, 0);
  }
  // A new signing key pair in the token's container and a certificate for it from the test CA,
  // as an enrolment puts them in.
  void reissue(const std::string& subject) {
    ASSERT_EQ(tokenstore::generateKeyPair(signing_, tokenstore::KeyType::Rsa2048),
              tokenstore::StoreResult::Ok);
    const std::string request =
        Shell("openssl req -new -key " + Quoted(tokenstore::privateKeyFile(signing_)) + " -subj " +
              Quoted("/CN=" + subject));
    std::string pem, error;
    ASSERT_TRUE(tokenstore::issueForRequest(request, tokenstore::Usage::Signing, &pem, &error))
        << error;
    const std::string pemFile = machine_.writeFile(machine_.scratch() + "/new.pem", pem);
    tokenstore::Installation what;
    what.signCertDer = tarnwick::CBase64().DecodeString(
        Shell("openssl x509 -in " + Quoted(pemFile) + " -outform DER | base64 -w0"));
    ASSERT_EQ(tokenstore::install(kSerial, signing_.application, signing_.container, what),
              tokenstore::StoreResult::Ok);
  }

  static constexpr const char* kSerial = "KEPT-E2E";
  TempMachine machine_;
  CQuenlidaNew adapter_{CQuenlidaNew::Keeping::kPerThread};
  tokenstore::KeyRef signing_;
};

}  // namespace

TEST_F(KeptEndToEnd, EachChangeOfTheTokenIsSeenByTheNextSignature) {
  CertInfo info;
  std::string errText;
  ASSERT_EQ(adapter_.GetCertInfo(32, "", "", info, errText, 0, 1, "Kept Signer", "", 1), 0)
      << errText;
  const std::string finger = info.ThumbprintSHA1;

  Signed first = sign(finger, "123456");
  ASSERT_EQ(first.code, 0) << first.errText;
  EXPECT_EQ(first.cert, info.Content);
  EXPECT_EQ(verify(first.cert, first.signData), 0);
  EXPECT_EQ(sign(finger, "123456").code, 0);  // from what was kept

  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kSerial, &error)) << error;
  EXPECT_NE(sign(finger, "123456").code, 0) << "signed with a token that is pulled out";
  ASSERT_TRUE(tokenstore::plug(kSerial, &error)) << error;
  EXPECT_EQ(sign(finger, "123456").code, 0);

  int left = 0;
  ASSERT_EQ(tokenstore::changePin(kSerial, tokenstore::PinKind::User, "123456", "654321", &left),
            tokenstore::PinResult::Ok);
  EXPECT_GT(sign(finger, "123456").code, 0) << "the old PIN still signs";
  EXPECT_EQ(sign(finger, "654321").code, 0);

  // A new certificate in the container: the old thumbprint names nothing any more, and the new
  // one signs with the new key, which its certificate verifies.
  reissue("Kept Signer Renewed");
  Signed stale = sign(finger, "654321");
  EXPECT_NE(stale.code, 0) << "signed by a certificate that the token no longer holds";
  EXPECT_EQ(stale.signData, "");
  ASSERT_EQ(adapter_.GetCertInfo(32, "", "", info, errText, 0, 1, "Renewed", "", 1), 0) << errText;
  ASSERT_NE(info.ThumbprintSHA1, finger);
  Signed renewed = sign(info.ThumbprintSHA1, "654321");
  ASSERT_EQ(renewed.code, 0) << renewed.errText;
  EXPECT_EQ(renewed.cert, info.Content);
  EXPECT_EQ(verify(renewed.cert, renewed.signData), 0);
  EXPECT_NE(verify(first.cert, renewed.signData), 0);

  ASSERT_EQ(tokenstore::deleteContainer(signing_), tokenstore::StoreResult::Ok);
  EXPECT_NE(sign(info.ThumbprintSHA1, "654321").code, 0) << "signed by a deleted certificate";
}
