#pragma once
// A machine of the test's own with the control registered by regsvr32.exe, COM initialised, and
// two plugged-in tokens of the soft token store, an RSA one and an SM2 one (three PIN tries
// each), whose PIN the user types whenever the control asks. Helpers hand the control's results
// to the openssl tool.
#include <gtest/gtest.h>

#include <string>

#include "errors.h"
#include "faults.h"
#include "interfaces.h"
#include "platform/base64.h"
#include "platform/com/bstr.h"
#include "platform/com/com_ptr.h"
#include "platform/com/runtime.h"
#include "platform/com/variant.h"
#include "platform/dialog/dialog.h"
#include "platform/testing/shell.h"
#include "platform/testing/temp_machine.h"
#include "platform/text.h"
#include "tokendialogs/standing_answers.h"
#include "tokendialogs/token_dialogs.h"
#include "tokenstore/token_store.h"

namespace netonex::test {

using namespace platform::com;
using platform::testing::Quoted;
using platform::testing::Shell;

inline constexpr char kRsaSerial[] = "NX-RSA";
inline constexpr char kSm2Serial[] = "NX-SM2";
inline constexpr char kPin[] = "407215";

class ControlTest : public ::testing::Test {
 public:
  static ComPtr<INetonexMain> main() {
    ComPtr<INetonexMain> p;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kProgIdMain, &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, INetonexMain::kIid, p.putVoid()), S_OK);
    return p;
  }
  static ComPtr<INetonexCollection> collection() {
    ComPtr<INetonexCollection> p;
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(kProgIdCollection, &clsid), S_OK);
    EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, INetonexCollection::kIid, p.putVoid()),
              S_OK);
    return p;
  }
  template <class I>
  static std::string text(const ComPtr<I>& p, HRESULT (I::*get)(BSTR*)) {
    Bstr value;
    EXPECT_EQ((p.get()->*get)(value.out()), S_OK);
    return value.toAnsi();
  }

 protected:
  void SetUp() override {
    ASSERT_EQ(regsvr32("/s"), 0);
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  }
  void TearDown() override {
    CoFreeUnusedLibrariesEx(0);
    CoUninitialize();
  }
  static int regsvr32(const std::string& options) {
    int status = -1;
    platform::testing::runCommand(Quoted(std::string(VELMORA_STANDINS_DIR) + "/regsvr32.exe") +
                                      " " + options + " " + Quoted(NETONEX_DLL) + " 2>&1",
                                  &status);
    return status;
  }

  template <class I>
  static int32_t code(const ComPtr<I>& p) {
    int32_t c = -1;
    EXPECT_EQ(p->LastErrorCode(&c), S_OK);
    return c;
  }
  template <class I>
  static std::string errorText(const ComPtr<I>& p) {
    Bstr text;
    EXPECT_EQ(p->LastErrorText(text.out()), S_OK);
    return text.toAnsi();
  }
  std::string scratchFile(const std::string& name, const std::string& content) {
    return machine_.writeFile(machine_.scratch() + "/" + name, content);
  }
  std::string scratchPath(const std::string& name) const { return machine_.scratch() + "/" + name; }
  static std::string readFile(const std::string& path) {
    return platform::testing::TempMachine::readFile(path);
  }
  // Runs a command and tells whether it succeeded (its output and errors are dropped).
  static bool succeeds(const std::string& command) {
    int status = -1;
    platform::testing::runCommand(command + " >/dev/null 2>&1", &status);
    return status == 0;
  }
  // A Base64 result decoded into a file.
  std::string decodedFile(const std::string& base64, const std::string& name) {
    std::string bytes;
    EXPECT_TRUE(platform::base64Decode(base64, &bytes)) << base64;
    return scratchFile(name, bytes);
  }

  // Sets the machine's faults (faults.h), one line each.
  void setFaults(const std::string& lines) { machine_.writeFile(faultFile(), lines); }

  platform::testing::TempMachine machine_;
};

class TokenTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    addToken(kRsaSerial, tokenstore::KeyType::Rsa2048, "王五 RSA");
    addToken(kSm2Serial, tokenstore::KeyType::Sm2, "赵六 SM2");
    ASSERT_TRUE(tokendialogs::setStandingPin(kRsaSerial, kPin));
    ASSERT_TRUE(tokendialogs::setStandingPin(kSm2Serial, kPin));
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
    wanted.manufacturer = "Maker of " + serial;
    wanted.hardwareVersion = "2.1";
    wanted.firmwareVersion = "3.4";
    std::string error;
    ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
    if (plugIn) {
      ASSERT_TRUE(tokenstore::plug(serial, &error)) << error;
    }
  }

  // The token's certificate of one usage, chosen in the dialog by its thumbprint.
  ComPtr<INetonexCertificate> certificate(const std::string& serial, tokenstore::Usage usage) {
    for (const tokenstore::StoredCertificate& s : tokenstore::presentCertificates()) {
      if (s.ref.serial != serial || s.ref.usage != usage) continue;
      auto coll = collection();
      ComPtr<INetonexCertificate> cert;
      EXPECT_EQ(
          coll->CreateFromText(Bstr::fromAnsi(platform::base64Encode(s.der)).get(), cert.put()),
          S_OK);
      return cert;
    }
    ADD_FAILURE() << "no certificate of " << serial;
    return nullptr;
  }
  ComPtr<INetonexCertificate> signing(const std::string& serial) {
    return certificate(serial, tokenstore::Usage::Signing);
  }
  ComPtr<INetonexCertificate> encryption(const std::string& serial) {
    return certificate(serial, tokenstore::Usage::Encryption);
  }

  // The certificate's DER and public key as files for openssl.
  std::string certFile(const ComPtr<INetonexCertificate>& cert, const std::string& name) {
    return decodedFile(text(cert, &INetonexCertificate::Content), name + ".der");
  }
  std::string publicKeyFile(const ComPtr<INetonexCertificate>& cert, const std::string& name) {
    const std::string der = certFile(cert, name);
    const std::string pub = scratchPath(name + ".pub.pem");
    Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout -pubkey -out " + Quoted(pub));
    return pub;
  }
  // The private key of a token's key pair, taken out of the soft store.
  static std::string keyFile(const std::string& serial, tokenstore::Usage usage) {
    return tokenstore::privateKeyFile({serial, "APP1", "CONTAINER1", usage});
  }

  static int retriesLeft(const std::string& serial) {
    tokenstore::TokenInfo info;
    EXPECT_TRUE(tokenstore::tokenInfo(serial, &info));
    return info.userRetriesLeft;
  }
};

}  // namespace netonex::test
