#include <algorithm>

#include "token_fixture.h"

namespace quenlida::test {

namespace {

class Collection : public TokenTest {
 protected:
  int32_t load(const ComPtr<ICertCollectionX>& c) {
    int32_t count = -1;
    EXPECT_EQ(c->Load(&count), S_OK);
    return count;
  }
  // The value openssl prints after "name=" for the DER certificate.
  std::string opensslField(const std::string& der, const std::string& option) {
    std::string out = shell("openssl x509 -inform DER -in '" + der + "' -noout " + option);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out.substr(out.find('=') + 1);
  }
  static std::string withoutColons(std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ':'), s.end());
    return s;
  }
  std::string utc(const std::string& opensslDate, const char* format) {
    std::string out = shell("date -u -d '" + opensslDate + "' '+" + format + "'");
    return out.substr(0, out.find('\n'));
  }
};

}  // namespace

TEST_F(Collection, PropertiesAgreeWithOpensslOnTheSameCertificate) {
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    auto cert = signingCert(serial);
    ASSERT_TRUE(cert);
    const std::string der = certFile(cert, serial);
    // The content is the token's own signing certificate.
    const std::string pem =
        tokenstore::tokenDir(serial) + "/applications/APP1/containers/CONTAINER1/sign.pem";
    EXPECT_TRUE(succeeds("openssl x509 -in '" + pem + "' -outform DER | cmp - '" + der + "'"));

    EXPECT_EQ(text(cert, &ICertObjectX::Subject),
              opensslField(der, "-subject -nameopt RFC2253,-esc_msb"));
    EXPECT_NE(text(cert, &ICertObjectX::Subject)
                  .find(std::string(serial) == kRsaSerial ? "CN=张三 RSA" : "CN=李四 SM2"),
              std::string::npos);
    EXPECT_EQ(text(cert, &ICertObjectX::Issuer),
              opensslField(der, "-issuer -nameopt RFC2253,-esc_msb"));
    EXPECT_EQ(text(cert, &ICertObjectX::SerialNumber), opensslField(der, "-serial"));
    EXPECT_EQ(text(cert, &ICertObjectX::ThumbprintSHA1),
              withoutColons(opensslField(der, "-fingerprint -sha1")));
    EXPECT_EQ(text(cert, &ICertObjectX::ThumbprintMD5),
              withoutColons(opensslField(der, "-fingerprint -md5")));
    EXPECT_NE(shell("openssl x509 -inform DER -in '" + der + "' -noout -text")
                  .find("Signature Algorithm: " + text(cert, &ICertObjectX::SignatureAlgorithm)),
              std::string::npos);
    EXPECT_EQ(text(cert, &ICertObjectX::DeviceSN), serial);

    const std::string start = opensslField(der, "-startdate"), end = opensslField(der, "-enddate");
    EXPECT_EQ(text(cert, &ICertObjectX::NotBeforeSystemTime), utc(start, "%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(text(cert, &ICertObjectX::NotAfterSystemTime), utc(end, "%Y-%m-%d %H:%M:%S"));
    int32_t before = 0, after = 0;
    EXPECT_EQ(cert->NotBeforeTimestamp(&before), S_OK);
    EXPECT_EQ(cert->NotAfterTimestamp(&after), S_OK);
    EXPECT_EQ(std::to_string(before), utc(start, "%s"));
    EXPECT_EQ(std::to_string(after), utc(end, "%s"));
  }
}

TEST_F(Collection, LoadsThePresentTokensThroughItsFilters) {
  addToken("UNPLUGGED", tokenstore::KeyType::Rsa2048, "Unplugged", false);
  addToken("PULLED", tokenstore::KeyType::Sm2, "Pulled");
  // Taking the device file away is pulling the token out, whatever the store last recorded.
  std::filesystem::remove(tokenstore::usbDeviceFile("096E", "0309", "PULLED"));

  struct Case {
    int32_t keyUsage;
    const char* subject;
    const char* issuer;
    int32_t expected;
  } cases[] = {
      {0, "", "", 4},  // two tokens, a signing and an encryption pair each
      {32, "", "", 2},
      {16, "", "", 2},
      {48, "", "", 4},
      {1, "", "", 0},  // a usage this control has no certificate for
      {0, "张三", "", 2},
      {32, "rsa", "", 1},  // ASCII letters in either case
      {0, "", "velmora test ca", 4},
      {0, "", "Other CA", 0},
      {32, "李四", "Velmora", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.keyUsage) + " / " + c.subject + " / " + c.issuer);
    auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
    if (c.keyUsage) {
      EXPECT_EQ(collection->KeyUsage(c.keyUsage), S_OK);
    }
    if (*c.subject) {
      EXPECT_EQ(collection->SubjectContains(Bstr::fromAnsi(c.subject).get()), S_OK);
    }
    if (*c.issuer) {
      EXPECT_EQ(collection->IssuerContains(Bstr::fromAnsi(c.issuer).get()), S_OK);
    }
    EXPECT_EQ(collection->CryptoInterface(2), S_OK);  // the same tokens for every source
    EXPECT_EQ(load(collection), c.expected);
    for (int32_t i = 0; i < c.expected; ++i) {
      ComPtr<ICertObjectX> cert;
      EXPECT_EQ(collection->GetAt(i, cert.put()), S_OK);
      ASSERT_TRUE(cert);
      const std::string sn = text(cert, &ICertObjectX::DeviceSN);
      EXPECT_TRUE(sn == kRsaSerial || sn == kSm2Serial) << sn;
    }
    ComPtr<ICertObjectX> none;
    EXPECT_EQ(collection->GetAt(c.expected, none.put()), S_OK);
    EXPECT_FALSE(none);
    EXPECT_EQ(code(collection), kErrNoCertificate);
  }
}

TEST_F(Collection, FindsByThumbprintAndTakesCertificatesFromBase64) {
  auto rsa = signingCert(kRsaSerial);
  const std::string thumbprint = text(rsa, &ICertObjectX::ThumbprintSHA1);
  auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
  // A filter set for loading does not hide a certificate named by its thumbprint.
  EXPECT_EQ(collection->KeyUsage(16), S_OK);
  std::string written;  // as openssl writes it: lower case with colons
  for (size_t i = 0; i < thumbprint.size(); i += 2)
    written += (i ? ":" : "") + std::string(1, char(std::tolower(thumbprint[i]))) +
               char(std::tolower(thumbprint[i + 1]));
  for (const std::string& finger : {thumbprint, written}) {
    ComPtr<ICertObjectX> found;
    EXPECT_EQ(collection->FindByFinger(Bstr::fromAnsi(finger).get(), found.put()), S_OK);
    ASSERT_TRUE(found) << finger;
    EXPECT_EQ(text(found, &ICertObjectX::ThumbprintSHA1), thumbprint);
  }
  ComPtr<ICertObjectX> none;
  EXPECT_EQ(collection->FindByFinger(Bstr::fromAnsi(std::string(40, 'A')).get(), none.put()), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(code(collection), kErrNoCertificate);
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error));
  EXPECT_EQ(collection->FindByFinger(Bstr::fromAnsi(thumbprint).get(), none.put()), S_OK);
  EXPECT_FALSE(none);  // only present tokens are searched
  ASSERT_TRUE(tokenstore::plug(kRsaSerial, &error));

  // From Base64: a token's certificate is bound to its token, any other only describes itself.
  const Bstr content = Bstr::fromAnsi(text(rsa, &ICertObjectX::Content));
  ComPtr<ICertObjectX> fromToken, foreign, broken;
  EXPECT_EQ(collection->CreateFromBase64(content.get(), fromToken.put()), S_OK);
  ASSERT_TRUE(fromToken);
  EXPECT_EQ(text(fromToken, &ICertObjectX::DeviceSN), kRsaSerial);
  std::string caDer =
      shell("openssl x509 -in '" + tokenstore::caCertificatePath() + "' -outform DER | base64 -w0");
  EXPECT_EQ(collection->CreateFromBase64(Bstr::fromAnsi(caDer).get(), foreign.put()), S_OK);
  ASSERT_TRUE(foreign);
  EXPECT_EQ(text(foreign, &ICertObjectX::DeviceSN), "");
  EXPECT_EQ(text(foreign, &ICertObjectX::Subject), "CN=Velmora Test CA,O=Velmora Test,C=CN");
  Bstr signature;
  EXPECT_EQ(foreign->Pkcs1Sign(Variant::fromAnsi("abc").get(), signature.out()), S_OK);
  EXPECT_TRUE(signature.empty());
  EXPECT_EQ(code(foreign), kErrNoPrivateKey);
  int32_t r = 0;
  EXPECT_EQ(foreign->VerifyPIN(Bstr::fromAnsi(kPin).get(), &r), S_OK);
  EXPECT_EQ(r, kErrNoPrivateKey);

  for (const std::string& bad : {std::string("not base64!"), std::string("YWJj"),
                                 text(rsa, &ICertObjectX::Content) + "AAAA", std::string()}) {
    EXPECT_EQ(collection->CreateFromBase64(Bstr::fromAnsi(bad).get(), broken.put()), S_OK);
    EXPECT_FALSE(broken) << bad;
    EXPECT_EQ(code(collection), kErrInvalidCertificate);
  }
}

TEST_F(Collection, DialogTakesTheQueuedAnswerThenTheStandingOne) {
  auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
  EXPECT_EQ(collection->KeyUsage(32), S_OK);
  ASSERT_EQ(load(collection), 2);
  ComPtr<ICertObjectX> second, chosen;
  EXPECT_EQ(collection->GetAt(1, second.put()), S_OK);
  const std::string secondFinger = text(second, &ICertObjectX::ThumbprintSHA1);

  namespace dialog = platform::dialog;
  ASSERT_TRUE(tokendialogs::queueAnswer(secondFinger));
  ASSERT_TRUE(dialog::queueCancel());
  ASSERT_TRUE(tokendialogs::queueAnswer(std::string(40, 'F')));  // not among those shown
  EXPECT_EQ(collection->SelectCertificateDialog(chosen.put()), S_OK);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(text(chosen, &ICertObjectX::ThumbprintSHA1), secondFinger);
  for (int i = 0; i < 3; ++i) {  // cancelled, unknown, and nothing queued nor standing
    EXPECT_EQ(collection->SelectCertificateDialog(chosen.put()), S_OK);
    EXPECT_FALSE(chosen);
    EXPECT_EQ(code(collection), 0);
  }
  ASSERT_TRUE(tokendialogs::setStandingCertificateChoice(tokendialogs::StandingChoice::First));
  EXPECT_EQ(collection->SelectCertificateDialog(chosen.put()), S_OK);
  ASSERT_TRUE(chosen);
  ComPtr<ICertObjectX> first;
  EXPECT_EQ(collection->GetAt(0, first.put()), S_OK);
  EXPECT_EQ(text(chosen, &ICertObjectX::ThumbprintSHA1),
            text(first, &ICertObjectX::ThumbprintSHA1));

  // The standing answer cannot choose from an empty dialog.
  auto empty = make<ICertCollectionX>(CLSID_CertCollectionX);
  EXPECT_EQ(empty->SubjectContains(Bstr::fromAnsi("nobody").get()), S_OK);
  EXPECT_EQ(empty->SelectCertificateDialog(chosen.put()), S_OK);
  EXPECT_FALSE(chosen);
}

}  // namespace quenlida::test
