// Public-key encryption and envelopes, checked against the openssl tool with the token's own
// key taken out of the soft store.
#include <filesystem>

#include "control_fixture.h"

namespace netonex::test {
namespace {

using Encryption = TokenTest;

const std::string kSecret = std::string("机密 data\x00\x01\xfe", 14);

std::string Call(const ComPtr<INetonexCertificate>& cert,
                 HRESULT (INetonexCertificate::*method)(VARIANT, BSTR*), const std::string& arg) {
  Bstr out;
  EXPECT_EQ((cert.get()->*method)(Variant::fromAnsi(arg).get(), out.out()), S_OK);
  return out.toAnsi();
}

std::string Unbase64(const std::string& text) {
  std::string bytes;
  EXPECT_TRUE(platform::base64Decode(text, &bytes)) << text;
  return bytes;
}

TEST_F(Encryption, RsaEncryptionAgreesWithOpensslPkeyutlBothWays) {
  auto cert = encryption(kRsaSerial);
  const std::string key = keyFile(kRsaSerial, tokenstore::Usage::Encryption);
  const std::string encrypted =
      Call(cert, &INetonexCertificate::Encrypt, platform::base64Encode(kSecret));
  ASSERT_FALSE(encrypted.empty()) << errorText(cert);
  EXPECT_EQ(Shell("openssl pkeyutl -decrypt -inkey " + Quoted(key) + " -in " +
                  Quoted(decodedFile(encrypted, "c.bin")) + " | base64 -w0"),
            platform::base64Encode(kSecret));
  const std::string byOpenssl =
      Shell("openssl pkeyutl -encrypt -pubin -inkey " + Quoted(publicKeyFile(cert, "enc")) +
            " -in " + Quoted(scratchFile("plain.bin", kSecret)) + " | base64 -w0");
  EXPECT_EQ(Unbase64(Call(cert, &INetonexCertificate::Decrypt, byOpenssl)), kSecret);
}

TEST_F(Encryption, Sm2EncryptionRoundTripsAndFailuresAreExplained) {
  auto sm2 = encryption(kSm2Serial);
  const std::string encrypted =
      Call(sm2, &INetonexCertificate::Encrypt, platform::base64Encode(kSecret));
  ASSERT_FALSE(encrypted.empty()) << errorText(sm2);
  EXPECT_EQ(Unbase64(Call(sm2, &INetonexCertificate::Decrypt, encrypted)), kSecret);

  auto rsa = encryption(kRsaSerial);
  const struct {
    HRESULT (INetonexCertificate::*method)(VARIANT, BSTR*);
    std::string arg;
    int32_t code;
  } failures[] = {
      {&INetonexCertificate::Encrypt, "not base64!", kErrInvalidBase64},
      {&INetonexCertificate::Encrypt, platform::base64Encode(std::string(300, 'x')),
       kErrDataTooLong},
      {&INetonexCertificate::Decrypt, "", kErrInvalidBase64},
      {&INetonexCertificate::Decrypt, platform::base64Encode("too short"), kErrDecrypt},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.arg.substr(0, 20));
    EXPECT_EQ(Call(rsa, f.method, f.arg), "");
    EXPECT_EQ(code(rsa), f.code);
    EXPECT_FALSE(errorText(rsa).empty());
  }
}

TEST_F(Encryption, EnvelopesAreCmsThatOpensslOpensAndMakes) {
  auto cert = encryption(kRsaSerial);
  const std::string key = keyFile(kRsaSerial, tokenstore::Usage::Encryption);
  const std::string recipient = scratchPath("recipient.pem");
  Shell("openssl x509 -inform DER -in " + Quoted(certFile(cert, "recipient")) + " -out " +
        Quoted(recipient));
  const std::string envelope =
      Call(cert, &INetonexCertificate::EnvSeal, platform::base64Encode(kSecret));
  ASSERT_FALSE(envelope.empty()) << errorText(cert);
  EXPECT_EQ(Shell("openssl cms -decrypt -binary -inform DER -in " +
                  Quoted(decodedFile(envelope, "env.der")) + " -recip " + Quoted(recipient) +
                  " -inkey " + Quoted(key) + " | base64 -w0"),
            platform::base64Encode(kSecret));
  const std::string byOpenssl =
      Shell("openssl cms -encrypt -binary -aes-128-cbc -outform DER -in " +
            Quoted(scratchFile("plain.bin", kSecret)) + " " + Quoted(recipient) + " | base64 -w0");
  EXPECT_EQ(Unbase64(Call(cert, &INetonexCertificate::EnvOpen, byOpenssl)), kSecret);
  // Another key of the same token cannot open it.
  auto other = signing(kRsaSerial);
  EXPECT_EQ(Call(other, &INetonexCertificate::EnvOpen, envelope), "");
  EXPECT_EQ(code(other), kErrDecrypt);
}

TEST_F(Encryption, FileEnvelopesAreCmsFilesAndAFailureLeavesNoDestination) {
  auto cert = encryption(kRsaSerial);
  const std::string key = keyFile(kRsaSerial, tokenstore::Usage::Encryption);
  const std::string src = scratchFile("plain.bin", kSecret + std::string(100000, 'z'));
  const std::string sealed = scratchPath("sealed.der"), opened = scratchPath("opened.bin");
  int32_t r = -1;
  ASSERT_EQ(cert->EnvSealFile(Bstr::fromAnsi(src).get(), Bstr::fromAnsi(sealed).get(), &r), S_OK);
  ASSERT_EQ(r, 0) << errorText(cert);
  EXPECT_TRUE(succeeds("openssl cms -decrypt -binary -inform DER -in " + Quoted(sealed) +
                       " -inkey " + Quoted(key) + " -out " + Quoted(scratchPath("o.bin")) +
                       " && cmp " + Quoted(src) + " " + Quoted(scratchPath("o.bin"))));
  ASSERT_EQ(cert->EnvOpenFile(Bstr::fromAnsi(sealed).get(), Bstr::fromAnsi(opened).get(), &r),
            S_OK);
  ASSERT_EQ(r, 0) << errorText(cert);
  EXPECT_EQ(readFile(opened), readFile(src));

  const std::string none = scratchPath("none.bin");
  const struct {
    HRESULT (INetonexCertificate::*method)(BSTR, BSTR, int32_t*);
    std::string src;
    int32_t code;
  } failures[] = {
      {&INetonexCertificate::EnvSealFile, scratchPath("missing"), kErrReadFile},
      {&INetonexCertificate::EnvOpenFile, scratchPath("missing"), kErrReadFile},
      {&INetonexCertificate::EnvOpenFile, src, kErrDecrypt},
  };
  for (const auto& f : failures) {
    ASSERT_EQ((cert.get()->*f.method)(Bstr::fromAnsi(f.src).get(), Bstr::fromAnsi(none).get(), &r),
              S_OK);
    EXPECT_EQ(r, f.code);
    EXPECT_EQ(code(cert), f.code);
    EXPECT_FALSE(std::filesystem::exists(none));
  }
}

TEST_F(Encryption, Sm2KeysMakeNoEnvelopes) {
  auto sm2 = encryption(kSm2Serial);
  EXPECT_EQ(Call(sm2, &INetonexCertificate::EnvSeal, platform::base64Encode(kSecret)), "");
  EXPECT_EQ(code(sm2), kErrSm2Cms);
  int32_t r = -1;
  const std::string src = scratchFile("plain.bin", kSecret);
  ASSERT_EQ(sm2->EnvSealFile(Bstr::fromAnsi(src).get(), Bstr::fromAnsi(src + ".env").get(), &r),
            S_OK);
  EXPECT_EQ(r, kErrSm2Cms);
}

}  // namespace
}  // namespace netonex::test
