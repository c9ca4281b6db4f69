// Loading, choosing and finding certificates.
#include "control_fixture.h"

namespace netonex::test {
namespace {

using Collection = TokenTest;

// The device serial and usage of each certificate the collection loaded, in its order.
std::vector<std::string> loaded(const ComPtr<INetonexCollection>& coll, int32_t count) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < count; ++i) {
    ComPtr<INetonexCertificate> cert;
    EXPECT_EQ(coll->GetAt(i, cert.put()), S_OK);
    if (!cert) continue;
    const std::string content = ControlTest::text(cert, &INetonexCertificate::Content);
    for (const tokenstore::StoredCertificate& s : tokenstore::presentCertificates())
      if (platform::base64Encode(s.der) == content)
        out.push_back(s.ref.serial +
                      (s.ref.usage == tokenstore::Usage::Signing ? " sign" : " enc"));
  }
  return out;
}

TEST_F(Collection, TheSelectionValueChoosesSigningEncryptionOrAll) {
  const struct {
    int32_t selection;
    std::vector<std::string> expected;
  } cases[] = {
      {33, {"NX-RSA sign", "NX-SM2 sign"}},
      {17, {"NX-RSA enc", "NX-SM2 enc"}},
      {1, {"NX-RSA sign", "NX-RSA enc", "NX-SM2 sign", "NX-SM2 enc"}},
      {0, {"NX-RSA sign", "NX-RSA enc", "NX-SM2 sign", "NX-SM2 enc"}},
      {48, {"NX-RSA sign", "NX-RSA enc", "NX-SM2 sign", "NX-SM2 enc"}},
      {32, {"NX-RSA sign", "NX-SM2 sign"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    auto coll = collection();
    ASSERT_EQ(coll->put_Selection(c.selection), S_OK);
    int32_t count = -1;
    ASSERT_EQ(coll->Load(&count), S_OK);
    EXPECT_EQ(count, int32_t(c.expected.size()));
    EXPECT_EQ(loaded(coll, count), c.expected);
  }
}

TEST_F(Collection, OnlyPluggedInTokensCountAndAnIndexPastTheEndGivesNothing) {
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kSm2Serial, &error)) << error;
  auto coll = collection();
  ASSERT_EQ(coll->put_Selection(33), S_OK);
  int32_t count = -1;
  ASSERT_EQ(coll->Load(&count), S_OK);
  EXPECT_EQ(loaded(coll, count), std::vector<std::string>{"NX-RSA sign"});
  ComPtr<INetonexCertificate> cert;
  EXPECT_EQ(coll->GetAt(1, cert.put()), S_OK);
  EXPECT_FALSE(cert);
  EXPECT_EQ(code(coll), kErrNoCertificate);
}

TEST_F(Collection, TheDialogTakesTheUsersChoiceAndACancelGivesNothingWithCodeZero) {
  auto sm2 = signing(kSm2Serial);
  const std::string thumbprint = text(sm2, &INetonexCertificate::ThumbprintSHA1);
  const struct {
    const char* answer;  // queued; null: nothing queued and no standing choice
    bool chosen;
  } cases[] = {{nullptr, false}, {platform::dialog::kCancelMarker, false}, {"", true}};
  for (const auto& c : cases) {
    platform::dialog::clearQueue();
    if (c.answer) {
      ASSERT_TRUE(tokendialogs::queueAnswer(*c.answer ? c.answer : thumbprint));
    }
    auto coll = collection();
    ASSERT_EQ(coll->put_Selection(33), S_OK);
    ComPtr<INetonexCertificate> cert;
    EXPECT_EQ(coll->SelectCertificateDialog(cert.put()), S_OK);
    EXPECT_EQ(bool(cert), c.chosen);
    EXPECT_EQ(code(coll), 0);
    if (cert) {
      EXPECT_EQ(text(cert, &INetonexCertificate::ThumbprintSHA1), thumbprint);
    }
  }
}

TEST_F(Collection, FindLooksUpByThumbprintSerialOrSubject) {
  auto rsa = signing(kRsaSerial);
  const std::string thumbprint = text(rsa, &INetonexCertificate::ThumbprintSHA1);
  std::string spaced;
  for (size_t i = 0; i < thumbprint.size(); i += 2)
    spaced +=
        (i ? ":" : "") + std::string(1, char(std::tolower(thumbprint[i]))) + thumbprint[i + 1];
  const std::string serial = text(rsa, &INetonexCertificate::SerialNumber);
  for (const std::string& lookup : {thumbprint, spaced, serial}) {
    SCOPED_TRACE(lookup);
    auto coll = collection();
    ComPtr<INetonexCertificate> found;
    ASSERT_EQ(coll->Find(Bstr::fromAnsi(lookup).get(), found.put()), S_OK);
    ASSERT_TRUE(found);
    EXPECT_EQ(text(found, &INetonexCertificate::ThumbprintSHA1), thumbprint);
  }
  auto coll = collection();
  ComPtr<INetonexCertificate> found;
  ASSERT_EQ(coll->Find(Bstr::fromAnsi("赵六").get(), found.put()), S_OK);
  ASSERT_TRUE(found);
  EXPECT_NE(text(found, &INetonexCertificate::Subject).find("赵六 SM2"), std::string::npos);
  ASSERT_EQ(coll->Find(Bstr::fromAnsi("nobody of that name").get(), found.put()), S_OK);
  EXPECT_FALSE(found);
  EXPECT_EQ(code(coll), kErrNoCertificate);
}

TEST_F(Collection, CertificateTextsAgreeWithOpensslX509) {
  auto cert = signing(kRsaSerial);
  const std::string der = certFile(cert, "rsa");
  auto x509 = [&](const std::string& options) {
    std::string out = Shell("openssl x509 -inform DER -in " + Quoted(der) + " -noout " + options);
    return out.substr(out.find('=') + 1);
  };
  std::string fingerprint;
  for (char c : x509("-fingerprint -sha1"))
    if (c != ':') fingerprint += c;
  EXPECT_EQ(text(cert, &INetonexCertificate::Subject), x509("-subject -nameopt RFC2253,-esc_msb"));
  EXPECT_EQ(text(cert, &INetonexCertificate::Issuer), x509("-issuer -nameopt RFC2253,-esc_msb"));
  EXPECT_EQ(text(cert, &INetonexCertificate::SerialNumber), x509("-serial"));
  EXPECT_EQ(text(cert, &INetonexCertificate::ThumbprintSHA1), fingerprint);
  const std::string notAfter = x509("-enddate -dateopt iso_8601");
  EXPECT_EQ(text(cert, &INetonexCertificate::NotAfter), notAfter.substr(0, 19)) << notAfter;
  const std::string ext = Shell("openssl x509 -inform DER -in " + Quoted(der) +
                                " -noout -ext subjectKeyIdentifier,authorityKeyIdentifier");
  auto ids = [](std::string s) {
    std::string out;
    for (char c : s)
      if (std::isxdigit(static_cast<unsigned char>(c))) out += char(std::toupper(c));
    return out;
  };
  Bstr ski, aki, none;
  ASSERT_EQ(cert->ExtensionText(Bstr::fromAnsi("2.5.29.14").get(), 0, ski.out()), S_OK);
  ASSERT_EQ(cert->ExtensionText(Bstr::fromAnsi("2.5.29.35").get(), 0, aki.out()), S_OK);
  EXPECT_FALSE(ski.empty());
  EXPECT_FALSE(aki.empty());
  EXPECT_NE(ids(ext).find(ski.toAnsi()), std::string::npos) << ext;
  EXPECT_NE(ids(ext).find(aki.toAnsi()), std::string::npos) << ext;
  ASSERT_EQ(cert->ExtensionText(Bstr::fromAnsi("1.2.3.4").get(), 0, none.out()), S_OK);
  EXPECT_TRUE(none.empty());
}

TEST_F(Collection, CreateFromTextTakesBase64OrPemAndRefusesOtherText) {
  auto rsa = signing(kRsaSerial);
  const std::string der = certFile(rsa, "rsa");
  const std::string pem = Shell("openssl x509 -inform DER -in " + Quoted(der));
  const std::string content = text(rsa, &INetonexCertificate::Content);
  for (const std::string& given : {content, pem}) {
    auto coll = collection();
    ComPtr<INetonexCertificate> cert;
    ASSERT_EQ(coll->CreateFromText(Bstr::fromAnsi(given).get(), cert.put()), S_OK);
    ASSERT_TRUE(cert);
    EXPECT_EQ(text(cert, &INetonexCertificate::Content), content);
  }
  for (const std::string& bad :
       {std::string(), std::string("not a certificate"), content.substr(0, content.size() / 2)}) {
    auto coll = collection();
    ComPtr<INetonexCertificate> cert;
    ASSERT_EQ(coll->CreateFromText(Bstr::fromAnsi(bad).get(), cert.put()), S_OK);
    EXPECT_FALSE(cert);
    EXPECT_EQ(code(coll), kErrInvalidCertificate);
  }
}

}  // namespace
}  // namespace netonex::test
