#pragma once
// The control's machine with two plugged-in tokens of the soft token store, an RSA one and an SM2
// one (three PIN tries each), and helpers that hand the control's results to the openssl tool.
#include <filesystem>

#include "control_fixture.h"
#include "platform/base64.h"
#include "platform/dialog/dialog.h"
#include "platform/text.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"
#include "tokenstore/token_store.h"

namespace quenlida::test {

inline constexpr char kRsaSerial[] = "RSA-TOKEN";
inline constexpr char kSm2Serial[] = "SM2-TOKEN";
inline constexpr char kPin[] = "739146";

class TokenTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    addToken(kRsaSerial, tokenstore::KeyType::Rsa2048, "张三 RSA");
    addToken(kSm2Serial, tokenstore::KeyType::Sm2, "李四 SM2");
  }

  static void addToken(const std::string& serial, tokenstore::KeyType type,
                       const std::string& subject, bool plugIn = true) {
    tokenstore::NewToken wanted;
    wanted.serial = serial;
    wanted.label = "Label " + serial;
    wanted.subjectName = subject;
    wanted.keyType = type;
    wanted.userPin = kPin;
    wanted.adminPin = "88888888";
    wanted.maxRetries = 3;
    std::string error;
    ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
    if (plugIn) {
      ASSERT_TRUE(tokenstore::plug(serial, &error)) << error;
    }
  }

  // The signing certificate of a token, as the collection gives it.
  ComPtr<ICertObjectX> signingCert(const std::string& serial) {
    auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
    EXPECT_EQ(collection->KeyUsage(32), S_OK);
    int32_t count = 0;
    EXPECT_EQ(collection->Load(&count), S_OK);
    for (int32_t i = 0; i < count; ++i) {
      ComPtr<ICertObjectX> cert;
      EXPECT_EQ(collection->GetAt(i, cert.put()), S_OK);
      if (cert && text(cert, &ICertObjectX::DeviceSN) == serial) return cert;
    }
    ADD_FAILURE() << "no signing certificate of " << serial;
    return nullptr;
  }

  // A text property of a certificate object.
  static std::string text(const ComPtr<ICertObjectX>& cert, HRESULT (ICertObjectX::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((cert.get()->*get)(value.out()), S_OK);
    return value.toAnsi();
  }
  static std::string errorText(const ComPtr<ICertObjectX>& cert) {
    return text(cert, &ICertObjectX::LastErrorText);
  }

  // The certificate's DER and public key as files for openssl.
  std::string certFile(const ComPtr<ICertObjectX>& cert, const std::string& name) {
    std::string der;
    EXPECT_TRUE(platform::base64Decode(text(cert, &ICertObjectX::Content), &der));
    return scratchFile(name + ".der", der);
  }
  std::string publicKeyFile(const ComPtr<ICertObjectX>& cert, const std::string& name) {
    const std::string der = certFile(cert, name);
    const std::string pub = machine_.scratch() + "/" + name + ".pub.pem";
    shell("openssl x509 -inform DER -in '" + der + "' -noout -pubkey -out '" + pub + "'");
    return pub;
  }
  // A Base64 result decoded into a file.
  std::string decodedFile(const std::string& base64, const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(platform::base64Decode(base64, &bytes)) << base64;
    return scratchFile(name, bytes);
  }
  // Runs a command and tells whether it succeeded (its output and errors are dropped).
  static bool succeeds(const std::string& command) {
    int status = -1;
    platform::testing::runCommand(command + " >/dev/null 2>&1", &status);
    return status == 0;
  }

  static int retriesLeft(const std::string& serial) {
    tokenstore::TokenInfo info;
    EXPECT_TRUE(tokenstore::tokenInfo(serial, &info));
    return info.userRetriesLeft;
  }
};

}  // namespace quenlida::test
