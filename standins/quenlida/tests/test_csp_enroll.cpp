#include <functional>

#include "enrol_fixture.h"

namespace quenlida::test {

namespace {

class CspEnroll : public EnrolTest {
 protected:
  using EnrolTest::errorText;
  using EnrolTest::generate;

  ComPtr<ICSPEnrollX> csp(const std::string& token, const std::string& container,
                          const std::string& pin = kPin) {
    auto e = make<ICSPEnrollX>(CLSID_CSPEnrollX);
    EXPECT_EQ(e->TokenName(b(token).get()), S_OK);
    EXPECT_EQ(e->ContainerName(b(container).get()), S_OK);
    EXPECT_EQ(e->UserPIN(b(pin).get()), S_OK);
    return e;
  }
  static std::string errorText(const ComPtr<ICSPEnrollX>& e) {
    Bstr t;
    EXPECT_EQ(e->LastErrorText(t.out()), S_OK);
    return t.toAnsi();
  }
  static int32_t generate(const ComPtr<ICSPEnrollX>& e, int32_t type, int32_t bits) {
    int32_t r = 12345;
    EXPECT_EQ(e->GenerateKeyPair(type, bits, &r), S_OK);
    return r;
  }
  static int32_t csr(const ComPtr<ICSPEnrollX>& e, const std::string& data) {
    int32_t r = 12345;
    EXPECT_EQ(e->GenerateCSR(b(data).get(), &r), S_OK);
    return r;
  }
  static int32_t p10(const ComPtr<ICSPEnrollX>& e, const std::string& xml) {
    int32_t r = 12345;
    EXPECT_EQ(e->GenerateP10(b(xml).get(), &r), S_OK);
    return r;
  }
  static std::string request(const ComPtr<ICSPEnrollX>& e) {
    Bstr r;
    EXPECT_EQ(e->Request(r.out()), S_OK);
    return r.toAnsi();
  }
  static int32_t install(const ComPtr<ICSPEnrollX>& e, const std::string& certa,
                         const std::string& blob, const std::string& certe) {
    int32_t r = 12345;
    EXPECT_EQ(e->InstallCert(b(certa).get(), b(blob).get(), b(certe).get(), &r), S_OK);
    return r;
  }
  static int32_t renew(const ComPtr<ICSPEnrollX>& e, const std::string& certa,
                       const std::string& certe) {
    int32_t r = 12345;
    EXPECT_EQ(e->RenewCertificate(b(certa).get(), b(certe).get(), &r), S_OK);
    return r;
  }
  static bool keyExists(const ComPtr<ICSPEnrollX>& e, int32_t signFlag) {
    VARIANT_BOOL v = 7;
    EXPECT_EQ(e->KeyExists(signFlag, &v), S_OK);
    EXPECT_TRUE(v == platform::com::VARIANT_TRUE || v == platform::com::VARIANT_FALSE);
    return v == platform::com::VARIANT_TRUE;
  }

  // An encryption key pair made by the openssl tool, its certificate from the test CA, and the
  // key sealed to a signing certificate (Base64 DER) in the blob's documented form, by openssl
  // alone.
  struct OutsidePair {
    std::string encCert, blob;  // Base64
  };
  OutsidePair outsidePair(const std::string& signCert, bool sm2) {
    const std::string dir = machine_.scratch() + "/";
    const std::string key = dir + "enc.pem", p8 = dir + "enc.p8", req = dir + "enc.req";
    shell("openssl genpkey -algorithm " +
          std::string(sm2 ? "SM2" : "RSA -pkeyopt rsa_keygen_bits:2048") + " -out '" + key +
          "' 2>/dev/null");
    shell("openssl pkcs8 -topk8 -nocrypt -in '" + key + "' -outform DER -out '" + p8 + "'");
    shell("openssl req -new -key '" + key + "' -subj /CN=outside -outform DER -out '" + req + "'" +
          (sm2 ? " -sm3 -sigopt distid:1234567812345678" : ""));
    OutsidePair pair;
    pair.encCert =
        issued(platform::testing::TempMachine::readFile(req), tokenstore::Usage::Encryption);
    const std::string sign = decodedFile(signCert, "sign.der");
    std::string blobFile = dir + "blob.der";
    if (!sm2) {
      shell("openssl x509 -inform DER -in '" + sign + "' -out '" + dir + "sign.pem'");
      shell("openssl cms -encrypt -binary -aes256 -recip '" + dir + "sign.pem' -outform DER -in '" +
            p8 + "' -out '" + blobFile + "'");
    } else {
      const std::string pub = dir + "sign.pub", k = dir + "sm4.key", wrapped = dir + "wrapped";
      shell("openssl x509 -inform DER -in '" + sign + "' -noout -pubkey -out '" + pub + "'");
      shell("openssl rand -out '" + k + "' 16");
      shell("openssl pkeyutl -encrypt -pubin -inkey '" + pub + "' -in '" + k + "' -out '" +
            wrapped + "'");
      const std::string keyHex = shell("od -An -v -tx1 '" + k + "' | tr -d ' \\n'");
      const std::string iv = "00112233445566778899aabbccddeeff";
      shell("openssl enc -sm4-cbc -K " + keyHex + " -iv " + iv + " -in '" + p8 + "' -out '" + dir +
            "body'");
      const std::string conf =
          "asn1=SEQUENCE:blob\n[blob]\nversion=INTEGER:1\nkey=FORMAT:HEX,OCTETSTRING:" +
          shell("od -An -v -tx1 '" + wrapped + "' | tr -d ' \\n'") +
          "\niv=FORMAT:HEX,OCTETSTRING:" + iv + "\nbody=FORMAT:HEX,OCTETSTRING:" +
          shell("od -An -v -tx1 '" + dir + "body' | tr -d ' \\n'") + "\n";
      shell("openssl asn1parse -genconf '" + scratchFile("blob.cnf", conf) + "' -noout -out '" +
            blobFile + "'");
    }
    pair.blob = platform::base64Encode(platform::testing::TempMachine::readFile(blobFile));
    return pair;
  }
};

}  // namespace

TEST_F(CspEnroll, KeyPairRequestAndInstallWithTheKeyBlob) {
  const struct {
    const char* serial;
    const char* tokenName;
    int32_t keyType, keyBits;
    bool sm2;
  } cases[] = {{kRsaSerial, "Label RSA-TOKEN", 1, 2048, false},
               {kSm2Serial, kSm2Serial, 2, 256, true},
               {kSm2Serial, "Label SM2-TOKEN", 2, 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokenName);
    const std::string container = "{CSP-" + std::to_string(c.keyBits) + "}";
    auto e = csp(c.tokenName, container);
    EXPECT_FALSE(keyExists(e, 1));
    EXPECT_EQ(code(e), kErrNoContainer);
    ASSERT_EQ(generate(e, c.keyType, c.keyBits), 0) << errorText(e);
    EXPECT_TRUE(keyExists(e, 1));
    EXPECT_FALSE(keyExists(e, 0));
    EXPECT_EQ(code(e), kErrNoPrivateKey);

    ASSERT_EQ(csr(e, "CN=赵六,OU=CSP,O=Velmora Test,C=CN"), 0) << errorText(e);
    const std::string req = request(e);
    ASSERT_FALSE(req.empty());
    EXPECT_TRUE(opensslVerifies(req, c.sm2));
    EXPECT_EQ(shell("openssl req -inform DER -in '" + requestFile(req, "r") +
                    "' -noout -subject -nameopt RFC2253,-esc_msb"),
              "subject=CN=赵六,OU=CSP,O=Velmora Test,C=CN\n");

    tokenstore::IssuedPair pair;
    std::string error;
    ASSERT_TRUE(tokenstore::issuePairForRequest(req, &pair, &error)) << error;
    ASSERT_EQ(install(e, pair.signCertPem, pair.keyBlobBase64, pair.encCertPem), 0) << errorText(e);
    EXPECT_TRUE(keyExists(e, 0));
    auto g = genreq();
    EXPECT_EQ(publicKeyDigest(publicKey(g, c.serial, container, 0), "enc.pub"),
              certKeyDigest(pemToBase64(pair.encCertPem), "enc.der"));
    // Both certificates are the token's now.
    for (const std::string& cert : {pair.signCertPem, pair.encCertPem}) {
      auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
      ComPtr<ICertObjectX> found;
      EXPECT_EQ(collection->CreateFromBase64(b(pemToBase64(cert)).get(), found.put()), S_OK);
      ASSERT_TRUE(found);
      ComPtr<ICertObjectX> onToken;
      EXPECT_EQ(collection->FindByFinger(b(text(found, &ICertObjectX::ThumbprintSHA1)).get(),
                                         onToken.put()),
                S_OK);
      ASSERT_TRUE(onToken);
      EXPECT_EQ(text(onToken, &ICertObjectX::DeviceSN), c.serial);
    }

    // A key blob and certificate made by the openssl tool alone, in the blob's documented form.
    auto outside = csp(c.tokenName, "OUTSIDE");
    ASSERT_EQ(generate(outside, c.keyType, 0), 0);
    ASSERT_EQ(csr(outside, "CN=outside"), 0);
    const std::string signCert = issued(request(outside));
    const OutsidePair made = outsidePair(signCert, c.sm2);
    ASSERT_EQ(install(outside, signCert, made.blob, made.encCert), 0) << errorText(outside);
    EXPECT_EQ(publicKeyDigest(publicKey(g, c.serial, "OUTSIDE", 0), "outside.pub"),
              certKeyDigest(made.encCert, "outside.der"));
  }
}

TEST_F(CspEnroll, RefusalsSayWhy) {
  auto setup = csp(kRsaSerial, "CSP");
  ASSERT_EQ(generate(setup, 1, 2048), 0);
  ASSERT_EQ(csr(setup, "CN=a"), 0);
  const std::string own = issued(request(setup));
  auto other = csp(kRsaSerial, "CSP-OTHER");
  ASSERT_EQ(generate(other, 1, 0), 0);
  ASSERT_EQ(csr(other, "CN=b"), 0);
  const std::string foreign = issued(request(other));
  tokenstore::IssuedPair foreignPair;
  std::string error;
  ASSERT_TRUE(tokenstore::issuePairForRequest(request(other), &foreignPair, &error));

  const struct {
    const char* name;
    std::function<int32_t()> call;
    int32_t code;
  } cases[] = {
      {"unknown token", [&] { return csr(csp("NO-SUCH", "CSP"), "CN=a"); }, kErrNoToken},
      {"no token name", [&] { return csr(csp("", "CSP"), "CN=a"); }, kErrNoToken},
      {"no container name", [&] { return csr(csp(kRsaSerial, ""), "CN=a"); }, kErrInvalidName},
      {"RSA of 1024 bits", [&] { return generate(csp(kRsaSerial, "CSP"), 1, 1024); },
       kErrUnsupportedAlgorithm},
      {"SM2 of 2048 bits", [&] { return generate(csp(kRsaSerial, "NEW"), 2, 2048); },
       kErrUnsupportedAlgorithm},
      {"key type 3", [&] { return generate(csp(kRsaSerial, "NEW"), 3, 0); },
       kErrUnsupportedAlgorithm},
      {"unreadable subject", [&] { return csr(csp(kRsaSerial, "CSP"), "CN"); }, kErrInvalidDn},
      {"no such container", [&] { return csr(csp(kRsaSerial, "MISSING"), "CN=a"); },
       kErrNoContainer},
      {"certificate of another key",
       [&] { return install(csp(kRsaSerial, "CSP"), foreign, "", ""); }, kErrKeyMismatch},
      {"key blob sealed to another key",
       [&] {
         return install(csp(kRsaSerial, "CSP"), own, foreignPair.keyBlobBase64,
                        foreignPair.encCertPem);
       },
       kErrInvalidKeyBlob},
      {"key blob without its certificate",
       [&] { return install(csp(kRsaSerial, "CSP"), own, foreignPair.keyBlobBase64, ""); },
       kErrInvalidArgument},
      {"no signing certificate", [&] { return install(csp(kRsaSerial, "CSP"), "", "", own); },
       kErrInvalidArgument},
      {"renewal without certificates", [&] { return renew(csp(kRsaSerial, "CSP"), "", ""); },
       kErrInvalidArgument},
      {"renewal with another key's certificate",
       [&] { return renew(csp(kRsaSerial, "CSP"), foreign, ""); }, kErrKeyMismatch},
      {"P10 of no XML", [&] { return p10(csp(kRsaSerial, "CSP"), ""); }, kErrInvalidXml},
      {"P10 of broken XML", [&] { return p10(csp(kRsaSerial, "CSP"), "<P10Request><Subject>"); },
       kErrInvalidXml},
      {"P10 without a subject", [&] { return p10(csp(kRsaSerial, "CSP"), "<P10Request/>"); },
       kErrInvalidXml},
      {"P10 of an unknown key pair",
       [&] {
         return p10(csp(kRsaSerial, "CSP"),
                    "<P10Request><Subject>CN=a</Subject><KeyPair>both</KeyPair></P10Request>");
       },
       kErrInvalidXml},
      {"P10 of a missing key pair",
       [&] {
         return p10(csp(kRsaSerial, "CSP"),
                    "<P10Request><Subject>CN=a</Subject><KeyPair>enc</KeyPair></P10Request>");
       },
       kErrNoPrivateKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.code);
  }
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);  // none of these spent a try

  // A wrong PIN is a try spent, and the call's result says so.
  auto wrong = csp(kRsaSerial, "CSP", "000000");
  EXPECT_EQ(csr(wrong, "CN=a"), kErrPinWrong);
  EXPECT_EQ(code(wrong), kErrPinWrong);
  EXPECT_TRUE(request(wrong).empty());
  EXPECT_EQ(retriesLeft(kRsaSerial), 2);
  EXPECT_EQ(generate(wrong, 1, 2048), kErrPinWrong);
  EXPECT_EQ(retriesLeft(kRsaSerial), 1);
  // The properties belong to their object: a new one has none.
  auto bare = make<ICSPEnrollX>(CLSID_CSPEnrollX);
  EXPECT_EQ(csr(bare, "CN=a"), kErrNoToken);
  EXPECT_FALSE(keyExists(bare, 1));
  EXPECT_EQ(code(bare), kErrNoToken);
  EXPECT_EQ(retriesLeft(kRsaSerial), 1);
  auto flag = csp(kRsaSerial, "CSP");
  EXPECT_FALSE(keyExists(flag, 2));
  EXPECT_EQ(code(flag), kErrInvalidArgument);
}

TEST_F(CspEnroll, TheTokenNameIsASerialALabelOrTheManufacturer) {
  auto g = genreq();
  ASSERT_EQ(verifyUserPin(g, kSm2Serial, kPin), 1);
  ASSERT_EQ(generate(g, kSm2Serial, "ONLY-SM2", 2, 1), 1);
  const struct {
    const char* name;
    bool picksSm2;
  } names[] = {{kSm2Serial, true},
               {"Label SM2-TOKEN", true},
               {kRsaSerial, false},
               {"Label RSA-TOKEN", false},
               {"Velmora Test", false}};  // both are its; the first by serial
  for (const auto& n : names)
    EXPECT_EQ(keyExists(csp(n.name, "ONLY-SM2"), 1), n.picksSm2) << n.name;
}

TEST_F(CspEnroll, RequestsFromXmlAndRenewals) {
  auto e = csp(kSm2Serial, "CONTAINER1");
  ASSERT_EQ(p10(e,
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                "<P10Request>\n  <Subject>CN=钱九,O=Velmora Test,C=CN</Subject>\n</P10Request>"),
            0)
      << errorText(e);
  const std::string signReq = request(e);
  EXPECT_TRUE(opensslVerifies(signReq, true));
  ASSERT_EQ(p10(e, "<r><DN>CN=钱九</DN><KeyPair>enc</KeyPair></r>"), 0) << errorText(e);
  const std::string encReq = request(e);
  EXPECT_TRUE(opensslVerifies(encReq, true, "enc.req"));
  auto g = genreq();
  EXPECT_EQ(
      keyDigest("openssl req -inform DER -in '" + requestFile(encReq, "e") + "' -noout -pubkey"),
      publicKeyDigest(publicKey(g, kSm2Serial, "CONTAINER1", 0), "p"));

  // New certificates for the key pairs that are there, one or both.
  const std::string sign = issued(signReq), enc = issued(encReq, tokenstore::Usage::Encryption);
  EXPECT_EQ(renew(e, sign, ""), 0) << errorText(e);
  EXPECT_EQ(renew(e, "", enc), 0) << errorText(e);
  EXPECT_EQ(renew(e, enc, ""), kErrKeyMismatch);  // each certificate to its own key pair
  EXPECT_EQ(renew(e, sign, enc), 0);
  Bstr dn;
  EXPECT_EQ(genreq()->GetCertDn(b(kSm2Serial).get(), dn.out()), S_OK);
  EXPECT_EQ(dn.toAnsi(), "CN=钱九,O=Velmora Test,C=CN");
}

}  // namespace quenlida::test
