// PKCS#1 and PKCS#7 signatures and their verification, each checked by the openssl tool.
#include "control_fixture.h"

namespace netonex::test {
namespace {

using Signing = TokenTest;

const std::string kData = "签名的数据 for NetONEX\n";

std::string Sign(const ComPtr<INetonexCertificate>& cert, const std::string& data) {
  Bstr signature;
  EXPECT_EQ(cert->Pkcs1Sign(Variant::fromAnsi(data).get(), signature.out()), S_OK);
  return signature.toAnsi();
}

int32_t Verify(const ComPtr<INetonexCertificate>& cert, const std::string& signature,
               const std::string& data) {
  int32_t r = -1;
  EXPECT_EQ(cert->Pkcs1Verify(Variant::fromAnsi(signature).get(),
                              Variant::fromAnsi(platform::base64Encode(data)).get(), &r),
            S_OK);
  return r;
}

TEST_F(Signing, Pkcs1SignaturesVerifyWithOpensslAndWithTheControl) {
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    const bool sm2 = std::string(serial) == kSm2Serial;
    auto cert = signing(serial);
    const std::string signature = Sign(cert, kData);
    ASSERT_FALSE(signature.empty()) << errorText(cert);
    EXPECT_TRUE(succeeds("openssl dgst " + std::string(sm2 ? "-sm3" : "-sha256") + " -verify " +
                         Quoted(publicKeyFile(cert, serial)) + " -signature " +
                         Quoted(decodedFile(signature, "sig.bin")) +
                         (sm2 ? " -sigopt distid:1234567812345678" : "") + " " +
                         Quoted(scratchFile("data.txt", kData))));
    EXPECT_EQ(Verify(cert, signature, kData), 0);
    EXPECT_EQ(Verify(cert, signature, kData + "x"), kErrSignatureMismatch);
    EXPECT_EQ(code(cert), kErrSignatureMismatch);
    EXPECT_EQ(Verify(cert, "not base64 !", kData), kErrInvalidSignature);
  }
}

TEST_F(Signing, AFileSignatureIsTheSignatureOfItsBytes) {
  auto cert = signing(kRsaSerial);
  const std::string path = scratchFile("contract.bin", std::string("\x00\x01"
                                                                   "binary\xff",
                                                                   9));
  Bstr signature;
  ASSERT_EQ(cert->Pkcs1SignFile(Bstr::fromAnsi(path).get(), signature.out()), S_OK);
  ASSERT_FALSE(signature.empty()) << errorText(cert);
  EXPECT_TRUE(succeeds("openssl dgst -sha256 -verify " + Quoted(publicKeyFile(cert, "rsa")) +
                       " -signature " + Quoted(decodedFile(signature.toAnsi(), "sig.bin")) + " " +
                       Quoted(path)));
  int32_t r = -1;
  const Variant sig = Variant::fromBstr(signature);
  ASSERT_EQ(cert->Pkcs1VerifyFile(sig.get(), Bstr::fromAnsi(path).get(), &r), S_OK);
  EXPECT_EQ(r, 0);
  scratchFile("contract.bin", "changed");
  ASSERT_EQ(cert->Pkcs1VerifyFile(sig.get(), Bstr::fromAnsi(path).get(), &r), S_OK);
  EXPECT_EQ(r, kErrSignatureMismatch);
  ASSERT_EQ(cert->Pkcs1VerifyFile(sig.get(), Bstr::fromAnsi(scratchPath("missing")).get(), &r),
            S_OK);
  EXPECT_EQ(r, kErrReadFile);
  ASSERT_EQ(cert->Pkcs1SignFile(Bstr::fromAnsi(scratchPath("missing")).get(), signature.out()),
            S_OK);
  EXPECT_TRUE(signature.empty());
  EXPECT_EQ(code(cert), kErrReadFile);
}

TEST_F(Signing, Pkcs7SignaturesVerifyWithOpensslCmsAttachedAndDetached) {
  auto cert = signing(kRsaSerial);
  for (int32_t detached : {0, 1}) {
    SCOPED_TRACE(detached);
    Bstr p7;
    ASSERT_EQ(cert->Pkcs7Sign(Variant::fromAnsi(kData).get(), detached, p7.out()), S_OK);
    ASSERT_FALSE(p7.empty()) << errorText(cert);
    const std::string out = scratchPath("content.out");
    std::remove(out.c_str());
    EXPECT_TRUE(succeeds("openssl cms -verify -binary -inform DER -in " +
                         Quoted(decodedFile(p7.toAnsi(), "sig.p7")) + " -CAfile " +
                         Quoted(tokenstore::caCertificatePath()) +
                         (detached ? " -content " + Quoted(scratchFile("data.txt", kData)) : "") +
                         " -out " + Quoted(out)));
    EXPECT_EQ(readFile(out), kData);
  }
}

TEST_F(Signing, TheVerifierChecksSignaturesOfTheControlAndOfOpenssl) {
  auto cert = signing(kRsaSerial);
  Bstr attached, detached;
  ASSERT_EQ(cert->Pkcs7Sign(Variant::fromAnsi(kData).get(), 0, attached.out()), S_OK);
  ASSERT_EQ(cert->Pkcs7Sign(Variant::fromAnsi(kData).get(), 1, detached.out()), S_OK);
  // The same key signs with openssl, taken out of the soft store.
  const std::string signerPem = scratchPath("signer.pem");
  Shell("openssl x509 -inform DER -in " + Quoted(certFile(cert, "signer")) + " -out " +
        Quoted(signerPem));
  const std::string byOpenssl =
      Shell("openssl cms -sign -binary -nodetach -outform DER -md sha256 -in " +
            Quoted(scratchFile("data.txt", kData)) + " -signer " + Quoted(signerPem) + " -inkey " +
            Quoted(keyFile(kRsaSerial, tokenstore::Usage::Signing)) + " | base64 -w0");
  auto m = main();
  const struct {
    std::string signature;
    const char* content;  // put before verifying; null: none
    int32_t expected;
  } cases[] = {
      {attached.toAnsi(), nullptr, 0},
      {byOpenssl, nullptr, 0},
      {detached.toAnsi(), kData.c_str(), 0},
      {detached.toAnsi(), nullptr, kErrDetachedContentMissing},
      {detached.toAnsi(), "other data", kErrSignatureMismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signature.substr(0, 16) + (c.content ? c.content : "<none>"));
    ComPtr<INetonexPkcs7Verifier> verifier;
    ASSERT_EQ(m->Pkcs7Verifier(verifier.put()), S_OK);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    ASSERT_EQ(verifier->Load(Variant::fromAnsi(c.signature).get(), &loaded), S_OK);
    ASSERT_EQ(loaded, VARIANT_TRUE) << errorText(verifier);
    if (c.content) {
      ASSERT_EQ(verifier->put_SignedContent(Variant::fromAnsi(c.content).get()), S_OK);
    }
    int32_t r = -1;
    ASSERT_EQ(verifier->Verify(&r), S_OK);
    EXPECT_EQ(r, c.expected);
    EXPECT_EQ(code(verifier), c.expected);
    if (r == 0) {
      Variant content;
      ASSERT_EQ(verifier->get_SignedContent(content.out()), S_OK);
      EXPECT_EQ(content.bytes(), kData);
    }
  }
  ComPtr<INetonexPkcs7Verifier> verifier;
  ASSERT_EQ(m->Pkcs7Verifier(verifier.put()), S_OK);
  VARIANT_BOOL loaded = VARIANT_TRUE;
  ASSERT_EQ(
      verifier->Load(Variant::fromAnsi(platform::base64Encode("no signature")).get(), &loaded),
      S_OK);
  EXPECT_EQ(loaded, VARIANT_FALSE);
  EXPECT_EQ(code(verifier), kErrInvalidSignature);
}

TEST_F(Signing, Sm2KeysMakeNoPkcs7Signature) {
  auto cert = signing(kSm2Serial);
  Bstr p7;
  ASSERT_EQ(cert->Pkcs7Sign(Variant::fromAnsi(kData).get(), 0, p7.out()), S_OK);
  EXPECT_TRUE(p7.empty());
  EXPECT_EQ(code(cert), kErrSm2Cms);
  EXPECT_FALSE(errorText(cert).empty());
}

TEST_F(Signing, TheUserPinIsAskedOncePerObjectAndAWrongOneSpendsATry) {
  ASSERT_TRUE(tokendialogs::clearStandingAnswers());
  auto cert = signing(kRsaSerial);
  // Nobody answers: no PIN, no signature, no try spent.
  EXPECT_TRUE(Sign(cert, kData).empty());
  EXPECT_EQ(code(cert), kErrPinCancelled);
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);
  ASSERT_TRUE(tokendialogs::queueAnswer("000000"));
  EXPECT_TRUE(Sign(cert, kData).empty());
  // Properties read after the failure leave its error as it was.
  EXPECT_FALSE(text(cert, &INetonexCertificate::Content).empty());
  EXPECT_FALSE(text(cert, &INetonexCertificate::Subject).empty());
  EXPECT_EQ(code(cert), kErrPinWrong);
  EXPECT_NE(errorText(cert).find("2 tries left"), std::string::npos) << errorText(cert);
  EXPECT_EQ(retriesLeft(kRsaSerial), 2);
  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));
  EXPECT_FALSE(Sign(cert, kData).empty());
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);
  // The session stays with the object: nothing more is asked.
  EXPECT_EQ(platform::dialog::pendingAnswers(), 0u);
  EXPECT_FALSE(Sign(cert, "more").empty());
}

TEST_F(Signing, ACertificateWithoutItsTokenCannotSign) {
  auto cert = signing(kRsaSerial);
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error)) << error;
  EXPECT_TRUE(Sign(cert, kData).empty());
  EXPECT_EQ(code(cert), kErrTokenAbsent);
  // A certificate no token holds verifies but does not sign.
  auto coll = collection();
  ComPtr<INetonexCertificate> ca;
  const std::string caPem = readFile(tokenstore::caCertificatePath());
  ASSERT_EQ(coll->CreateFromText(Bstr::fromAnsi(caPem).get(), ca.put()), S_OK);
  ASSERT_TRUE(ca);
  EXPECT_TRUE(Sign(ca, kData).empty());
  EXPECT_EQ(code(ca), kErrNoPrivateKey);
}

}  // namespace
}  // namespace netonex::test
