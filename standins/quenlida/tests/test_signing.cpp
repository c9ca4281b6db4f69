#include "asn1_lines.h"
#include "token_fixture.h"

namespace quenlida::test {

namespace {

class Signing : public TokenTest {
 protected:
  // Opens the token's session, so that signing asks for no PIN.
  static void login(const ComPtr<ICertObjectX>& cert) {
    int32_t r = -1;
    EXPECT_EQ(cert->VerifyPIN(Bstr::fromAnsi(kPin).get(), &r), S_OK);
    EXPECT_EQ(r, 0);
  }
  static std::string pkcs1(const ComPtr<ICertObjectX>& cert, const std::string& data) {
    Bstr signature;
    EXPECT_EQ(cert->Pkcs1Sign(Variant::fromAnsi(data).get(), signature.out()), S_OK);
    return signature.toAnsi();
  }
  static std::string pkcs7(const ComPtr<ICertObjectX>& cert, const std::string& data,
                           int32_t detach) {
    Bstr signature;
    EXPECT_EQ(cert->Pkcs7Sign(Variant::fromAnsi(data).get(), detach, signature.out()), S_OK);
    return signature.toAnsi();
  }
  static int32_t verify(const ComPtr<ICertObjectX>& cert, const std::string& signature,
                        const std::string& base64Data) {
    int32_t r = 0;
    EXPECT_EQ(cert->Pkcs1Verify(Variant::fromAnsi(signature).get(),
                                Variant::fromAnsi(base64Data).get(), &r),
              S_OK);
    return r;
  }
  static std::string sm2Option(const std::string& serial) {
    return serial == kSm2Serial ? " -sigopt distid:1234567812345678" : "";
  }
};

class Pkcs7 : public Signing {
 protected:
  // The verifier's verdict on a signature (and the data of a detached one).
  int32_t verify7(const std::string& signature, const std::string* detached,
                  ComPtr<IPkcs7VerifyX>* keep = nullptr) {
    auto verifier = make<IPkcs7VerifyX>(CLSID_Pkcs7VerifyX);
    VARIANT_BOOL loaded = platform::com::VARIANT_FALSE;
    EXPECT_EQ(verifier->LoadSignedData(Variant::fromAnsi(signature).get(), &loaded), S_OK);
    if (!loaded) return code(verifier);
    if (detached) {
      EXPECT_EQ(verifier->DetachedData(Bstr::fromAnsi(*detached).get()), S_OK);
    }
    int32_t r = 0;
    EXPECT_EQ(verifier->Verify(&r), S_OK);
    if (r != 0) {
      EXPECT_NE(code(verifier), 0);
    }
    if (keep) *keep = verifier;
    return r;
  }
  bool opensslCmsVerifies(const std::string& signature, const std::string* detached,
                          const std::string& expectedContent) {
    const std::string sig = decodedFile(signature, "sig.p7");
    const std::string out = machine_.scratch() + "/content.out";
    std::string command = "openssl cms -verify -binary -inform DER -in '" + sig + "' -CAfile '" +
                          tokenstore::caCertificatePath() + "' -out '" + out + "'";
    if (detached) command += " -content '" + scratchFile("content.in", *detached) + "'";
    return succeeds(command) && platform::testing::TempMachine::readFile(out) == expectedContent;
  }
};

const char kData[] = "签名数据: pay 100.00 to 张三";

}  // namespace

TEST_F(Signing, Pkcs1SignaturesVerifyWithOpensslDgst) {
  struct Case {
    const char* serial;
    const char* alg;        // set on the certificate ("" leaves the default)
    const char* opensslMd;  // what openssl dgst is told
  } cases[] = {{kRsaSerial, "", "sha256"},        {kRsaSerial, "SHA1", "sha1"},
               {kRsaSerial, "sha-256", "sha256"}, {kRsaSerial, "MD5", "md5"},
               {kSm2Serial, "", "sm3"},           {kSm2Serial, "SM3", "sm3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " " + c.alg);
    auto cert = signingCert(c.serial);
    ASSERT_TRUE(cert);
    login(cert);
    EXPECT_EQ(cert->Pkcs1Alg(Bstr::fromAnsi(c.alg).get()), S_OK);
    const std::string signature = pkcs1(cert, kData);
    ASSERT_FALSE(signature.empty()) << errorText(cert);
    EXPECT_EQ(code(cert), 0);
    const std::string pub = publicKeyFile(cert, "signer");
    const std::string dataFile = scratchFile("data.txt", kData);
    const std::string sig = decodedFile(signature, "sig.bin");
    const std::string check = "openssl dgst -" + std::string(c.opensslMd) + " -verify '" + pub +
                              "'" + sm2Option(c.serial) + " -signature '" + sig + "' ";
    EXPECT_TRUE(succeeds(check + "'" + dataFile + "'"));
    EXPECT_FALSE(
        succeeds(check + "'" + scratchFile("changed.txt", std::string(kData) + " ") + "'"));

    // The control's own verification takes the data back as Base64.
    EXPECT_EQ(verify(cert, signature, platform::base64Encode(kData)), 0);
    EXPECT_NE(verify(cert, signature, platform::base64Encode(std::string(kData) + " ")), 0);
    EXPECT_EQ(code(cert), kErrSignatureMismatch);
  }
}

TEST_F(Signing, Utf8AndBase64FormsSignTheBytesTheyName) {
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    auto cert = signingCert(serial);
    login(cert);
    const std::string bytes("\x00\x01\xff binary", 10);
    Bstr fromBase64, fromUtf8;
    EXPECT_EQ(cert->Pkcs1SignBase64(Bstr::fromAnsi(platform::base64Encode(bytes)).get(),
                                    fromBase64.out()),
              S_OK);
    EXPECT_EQ(verify(cert, fromBase64.toAnsi(), platform::base64Encode(bytes)), 0);
    EXPECT_EQ(cert->Pkcs1SignUtf8(Variant::fromAnsi(kData).get(), fromUtf8.out()), S_OK);
    EXPECT_EQ(verify(cert, fromUtf8.toAnsi(), platform::base64Encode(kData)), 0);

    EXPECT_EQ(cert->Pkcs1SignBase64(Bstr::fromAnsi("%%").get(), fromBase64.out()), S_OK);
    EXPECT_TRUE(fromBase64.empty());
    EXPECT_EQ(code(cert), kErrInvalidBase64);
  }
}

TEST_F(Signing, UnreadableOrForeignSignaturesNeverVerify) {
  auto rsa = signingCert(kRsaSerial), sm2 = signingCert(kSm2Serial);
  login(rsa);
  login(sm2);
  const std::string good = pkcs1(rsa, kData);
  struct Case {
    ComPtr<ICertObjectX> cert;
    std::string signature;
    int32_t code;
  } cases[] = {
      {rsa, "", kErrInvalidSignature},
      {rsa, "not base64 at all!", kErrInvalidSignature},
      {rsa, platform::base64Encode("short"), kErrSignatureMismatch},
      {sm2, good, kErrSignatureMismatch},  // another key's signature
      {sm2, platform::base64Encode(std::string(72, '\x30')), kErrSignatureMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signature);
    EXPECT_EQ(verify(c.cert, c.signature, platform::base64Encode(kData)), c.code);
    EXPECT_EQ(code(c.cert), c.code);
  }
  EXPECT_EQ(verify(rsa, good, "%%%"), kErrInvalidBase64);

  // SM2 signs with SM3 only; a name the control does not know is refused, not replaced.
  for (const char* alg : {"SHA256", "SHA512"}) {
    EXPECT_EQ(sm2->Pkcs1Alg(Bstr::fromAnsi(alg).get()), S_OK);
    EXPECT_EQ(pkcs1(sm2, kData), "");
    EXPECT_EQ(code(sm2), kErrUnsupportedAlgorithm);
  }
  // RSA does not sign over SM3 (there is no PKCS#1 encoding of it).
  for (const char* alg : {"SHA512", "SM3"}) {
    EXPECT_EQ(rsa->Pkcs1Alg(Bstr::fromAnsi(alg).get()), S_OK);
    EXPECT_EQ(pkcs1(rsa, kData), "");
    EXPECT_EQ(code(rsa), kErrUnsupportedAlgorithm);
    EXPECT_EQ(rsa->Pkcs7Alg(Bstr::fromAnsi(alg).get()), S_OK);
    Bstr p7;
    EXPECT_EQ(rsa->Pkcs7Sign(Variant::fromAnsi(kData).get(), 0, p7.out()), S_OK);
    EXPECT_TRUE(p7.empty());
    EXPECT_EQ(code(rsa), kErrUnsupportedAlgorithm);
  }
}

TEST_F(Signing, DigestSignaturesVerifyWithOpensslPkeyutl) {
  const std::string dataFile = scratchFile("data.bin", kData);
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    const bool rsa = std::string(serial) == kRsaSerial;
    for (const char* alg : {"", rsa ? "SHA256" : "SM3"}) {
      SCOPED_TRACE(std::string(serial) + " " + alg);
      auto cert = signingCert(serial);
      login(cert);
      const std::string md = rsa ? "sha256" : "sm3";
      const std::string digestFile = machine_.scratch() + "/digest.bin";
      shell("openssl dgst -" + md + " -binary -out '" + digestFile + "' '" + dataFile + "'");
      const std::string digest = platform::testing::TempMachine::readFile(digestFile);
      ASSERT_EQ(digest.size(), 32u);
      Bstr signature;
      EXPECT_EQ(cert->Pkcs1SignDigest(Variant::fromAnsi(platform::hexEncode(digest)).get(),
                                      Bstr::fromAnsi(alg).get(), signature.out()),
                S_OK);
      ASSERT_FALSE(signature.empty()) << errorText(cert);
      const std::string check = "openssl pkeyutl -verify -pubin -inkey '" +
                                publicKeyFile(cert, "signer") + "' -sigfile '" +
                                decodedFile(signature.toAnsi(), "sig.bin") + "'" +
                                (rsa ? " -pkeyopt digest:sha256" : "") + " -in ";
      EXPECT_TRUE(succeeds(check + "'" + digestFile + "'"));
      std::string other = digest;
      other[0] = char(other[0] ^ 1);
      EXPECT_FALSE(succeeds(check + "'" + scratchFile("other.bin", other) + "'"));

      // Verified by the control from the hexadecimal digest or from the Base64 of that text
      // (what the signing answered as base64Data).
      for (const std::string& form :
           {platform::hexEncode(digest), platform::base64Encode(platform::hexEncode(digest))}) {
        int32_t r = -1;
        EXPECT_EQ(cert->Pkcs1VerifyDigest(Variant::fromAnsi(signature.toAnsi()).get(),
                                          Variant::fromAnsi(form).get(), &r),
                  S_OK);
        EXPECT_EQ(r, 0) << form;
      }
      int32_t r = 0;
      EXPECT_EQ(cert->Pkcs1VerifyDigest(Variant::fromAnsi(signature.toAnsi()).get(),
                                        Variant::fromAnsi(platform::hexEncode(other)).get(), &r),
                S_OK);
      EXPECT_EQ(r, kErrSignatureMismatch);
    }
  }
  auto rsa = signingCert(kRsaSerial);
  login(rsa);
  Bstr signature;
  struct Bad {
    const char* digest;
    const char* alg;
  } bad[] = {{"abcd", "SHA256"}, {"xyz", ""}, {"00112233", ""}};
  for (const Bad& b : bad) {
    EXPECT_EQ(rsa->Pkcs1SignDigest(Variant::fromAnsi(b.digest).get(), Bstr::fromAnsi(b.alg).get(),
                                   signature.out()),
              S_OK);
    EXPECT_TRUE(signature.empty()) << b.digest;
    EXPECT_EQ(code(rsa), kErrInvalidArgument);
  }
}

TEST_F(Pkcs7, AttachedAndDetachedSignaturesVerifyWithOpensslCms) {
  auto cert = signingCert(kRsaSerial);
  login(cert);
  const std::string data = kData;
  for (const char* alg : {"", "SHA1", "SHA-256"}) {
    for (int32_t detach : {0, 1}) {
      SCOPED_TRACE(std::string(alg) + " detach " + std::to_string(detach));
      EXPECT_EQ(cert->Pkcs7Alg(Bstr::fromAnsi(alg).get()), S_OK);
      const std::string signature = pkcs7(cert, data, detach);
      ASSERT_FALSE(signature.empty()) << errorText(cert);
      const std::string* detached = detach ? &data : nullptr;
      EXPECT_TRUE(opensslCmsVerifies(signature, detached, data));

      ComPtr<IPkcs7VerifyX> verifier;
      EXPECT_EQ(verify7(signature, detached, &verifier), 0);
      ASSERT_TRUE(verifier);
      Bstr content, content64;
      EXPECT_EQ(verifier->SignedContent(content.out()), S_OK);
      EXPECT_EQ(content.toAnsi(), data);
      EXPECT_EQ(verifier->SignedContentBase64(content64.out()), S_OK);
      EXPECT_EQ(content64.toAnsi(), platform::base64Encode(data));
      ComPtr<ICertObjectX> signer, none;
      EXPECT_EQ(verifier->SignerCert(0, signer.put()), S_OK);
      ASSERT_TRUE(signer);
      EXPECT_EQ(text(signer, &ICertObjectX::Content), text(cert, &ICertObjectX::Content));
      EXPECT_EQ(verifier->SignerCert(1, none.put()), S_OK);
      EXPECT_FALSE(none);

      // One changed byte of the data fails both checks.
      std::string changed = data;
      changed[3] = char(changed[3] ^ 0x20);
      if (detach) {
        EXPECT_FALSE(opensslCmsVerifies(signature, &changed, changed));
        EXPECT_EQ(verify7(signature, &changed), kErrSignatureMismatch);
      } else {
        std::string der;
        ASSERT_TRUE(platform::base64Decode(signature, &der));
        const size_t at = der.find(data);
        ASSERT_NE(at, std::string::npos);
        der[at + 3] = char(der[at + 3] ^ 0x20);
        EXPECT_FALSE(opensslCmsVerifies(platform::base64Encode(der), nullptr, changed));
        EXPECT_EQ(verify7(platform::base64Encode(der), nullptr), kErrSignatureMismatch);
      }
    }
  }
}

TEST_F(Pkcs7, VerifierRefusesWhatItCannotCheck) {
  auto cert = signingCert(kRsaSerial);
  login(cert);
  const std::string detachedSig = pkcs7(cert, kData, 1);

  auto verifier = make<IPkcs7VerifyX>(CLSID_Pkcs7VerifyX);
  int32_t r = 0;
  EXPECT_EQ(verifier->Verify(&r), S_OK);  // nothing loaded
  EXPECT_EQ(r, kErrNoSignedData);
  Bstr content;
  EXPECT_EQ(verifier->SignedContent(content.out()), S_OK);
  EXPECT_TRUE(content.empty());
  EXPECT_EQ(verify7(detachedSig, nullptr), kErrDetachedDataMissing);
  // A PKCS#1 signature, a certificate, a broken text: none is signed data.
  // Signed data of the SM2 syntax nested far deeper than any signature nests.
  std::string nested = std::string("\x30\x80\x06\x0a", 4) +
                       "\x2a\x81\x1c\xcf\x55\x06\x01\x04\x02\x02" + std::string("\xa0\x80", 2);
  for (int i = 0; i < 100000; ++i) nested += std::string("\x30\x80", 2);
  for (const std::string& bad :
       {pkcs1(cert, kData), text(cert, &ICertObjectX::Content), std::string("%%%"),
        detachedSig.substr(0, detachedSig.size() / 2), platform::base64Encode(nested)}) {
    VARIANT_BOOL loaded = platform::com::VARIANT_TRUE;
    EXPECT_EQ(verifier->LoadSignedData(Variant::fromAnsi(bad).get(), &loaded), S_OK);
    EXPECT_EQ(loaded, platform::com::VARIANT_FALSE);
    EXPECT_EQ(code(verifier), kErrInvalidSignature);
    EXPECT_EQ(verifier->Verify(&r), S_OK);
    EXPECT_NE(r, 0);
  }

  // A signer from outside the machine's trust is refused, though the signature itself holds.
  const std::string dir = machine_.scratch();
  shell("cd '" + dir + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout k.pem -out c.pem " +
        "-subj /CN=Stranger -days 1 2>/dev/null && printf abc > d.txt && openssl cms -sign " +
        "-binary -nodetach -in d.txt -signer c.pem -inkey k.pem -outform DER -out s.der");
  const std::string stranger =
      platform::base64Encode(platform::testing::TempMachine::readFile(dir + "/s.der"));
  EXPECT_EQ(verify7(stranger, nullptr), kErrUntrustedSigner);
}

TEST_F(Pkcs7, GivenDataMustBeWhatAnAttachedSignatureSigns) {
  const std::string signedText = "hello 世界";
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    auto cert = signingCert(serial);
    login(cert);
    const std::string attached = pkcs7(cert, signedText, 0);
    ASSERT_FALSE(attached.empty()) << errorText(cert);
    const std::string other = "other text";
    if (std::string(serial) == kRsaSerial) {
      EXPECT_FALSE(opensslCmsVerifies(attached, &other, other));
    }
    ComPtr<IPkcs7VerifyX> verifier;
    EXPECT_EQ(verify7(attached, &other, &verifier), kErrSignatureMismatch);
    Bstr content;
    EXPECT_EQ(verifier->SignedContent(content.out()), S_OK);
    EXPECT_TRUE(content.empty());  // nothing verified, nothing to give
    EXPECT_EQ(verify7(attached, &signedText), 0);
    EXPECT_EQ(verify7(attached, nullptr), 0);
  }
}

TEST_F(Pkcs7, Sm2SignaturesFollowTheNationalSyntaxAndVerifyWithOpenssl) {
  auto cert = signingCert(kSm2Serial);
  login(cert);
  const std::string data = kData;
  const std::string pub = publicKeyFile(cert, "signer");
  const std::string sm3 = platform::testing::Shell(
      "openssl dgst -sm3 -r " + platform::testing::Quoted(scratchFile("data.txt", data)) +
      " | cut -d' ' -f1");
  for (const char* alg : {"", "SM3"}) {
    for (int32_t detach : {0, 1}) {
      SCOPED_TRACE(std::string(alg) + " detach " + std::to_string(detach));
      EXPECT_EQ(cert->Pkcs7Alg(Bstr::fromAnsi(alg).get()), S_OK);
      const std::string signature = pkcs7(cert, data, detach);
      ASSERT_FALSE(signature.empty()) << errorText(cert);
      EXPECT_EQ(code(cert), 0);
      std::string der;
      ASSERT_TRUE(platform::base64Decode(signature, &der));
      const auto lines = asn1Lines(scratchFile("sm2.p7", der));

      // The national content types and algorithms, where the syntax puts them.
      ASSERT_FALSE(asn1Find(lines, 1, "OBJECT").empty());
      EXPECT_EQ(asn1Find(lines, 1, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.2");
      ASSERT_FALSE(asn1Find(lines, 4, "OBJECT").empty());
      EXPECT_EQ(asn1Find(lines, 4, "OBJECT")[0].value, "1.2.156.10197.6.1.4.2.1");
      ASSERT_EQ(asn1Find(lines, 3, "SET").size(), 2u);  // digest algorithms, signer infos
      const auto signerInfo = asn1After(lines, asn1Find(lines, 3, "SET")[1].offset);
      const auto algorithms = asn1Find(signerInfo, 6, "OBJECT");
      ASSERT_EQ(algorithms.size(), 2u);
      EXPECT_EQ(algorithms[0].value, "sm3");
      EXPECT_EQ(algorithms[1].value, "SM2-with-SM3");
      EXPECT_EQ(der.find(data) != std::string::npos, detach == 0);

      // The signature is SM2 over the DER of the signed attributes (as a SET OF), which carry
      // the SM3 digest of the content.
      const auto attributes = asn1Find(signerInfo, 5, "cont [ 0 ]");
      const auto octets = asn1Find(signerInfo, 5, "OCTET STRING");
      ASSERT_EQ(attributes.size(), 1u);
      ASSERT_EQ(octets.size(), 1u);
      std::string signedAttributes = attributes[0].whole(der);
      signedAttributes[0] = '\x31';
      const std::string attributesFile = scratchFile("attributes.der", signedAttributes);
      const auto attributeLines = asn1Lines(attributesFile);
      const auto digests = asn1Find(attributeLines, 3, "OCTET STRING");
      ASSERT_EQ(digests.size(), 1u);
      EXPECT_EQ(platform::testing::Hex(digests[0].content(signedAttributes)), sm3);
      const std::string check =
          "openssl pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin "
          "-inkey '" +
          pub + "' -sigfile '" + scratchFile("sig.bin", octets[0].content(der)) + "' -in ";
      EXPECT_TRUE(succeeds(check + "'" + attributesFile + "'"));
      std::string changed = signedAttributes;
      changed[changed.size() - 1] = char(changed[changed.size() - 1] ^ 1);
      EXPECT_FALSE(succeeds(check + "'" + scratchFile("changed.der", changed) + "'"));

      // The control's own verifier accepts it, gives the content and the signer.
      const std::string* detached = detach ? &data : nullptr;
      ComPtr<IPkcs7VerifyX> verifier;
      EXPECT_EQ(verify7(signature, detached, &verifier), 0);
      ASSERT_TRUE(verifier);
      Bstr content;
      EXPECT_EQ(verifier->SignedContent(content.out()), S_OK);
      EXPECT_EQ(content.toAnsi(), data);
      ComPtr<ICertObjectX> signer;
      EXPECT_EQ(verifier->SignerCert(0, signer.put()), S_OK);
      ASSERT_TRUE(signer);
      EXPECT_EQ(text(signer, &ICertObjectX::Content), text(cert, &ICertObjectX::Content));

      // One changed byte of the content, of the signed attributes or of the signature fails.
      std::string otherData = data;
      otherData[3] = char(otherData[3] ^ 0x20);
      std::vector<std::string> broken;
      std::string d = der;
      d[attributes[0].offset + attributes[0].header + attributes[0].length - 1] ^= 1;
      broken.push_back(d);
      d = der;
      d[octets[0].offset + octets[0].header + 10] ^= 1;
      broken.push_back(d);
      if (detach) {
        EXPECT_EQ(verify7(signature, &otherData), kErrSignatureMismatch);
      } else {
        d = der;
        d[der.find(data) + 3] ^= 0x20;
        broken.push_back(d);
      }
      for (const std::string& b : broken)
        EXPECT_EQ(verify7(platform::base64Encode(b), detached), kErrSignatureMismatch);
    }
  }
  // SM2 signs with SM3 only.
  EXPECT_EQ(cert->Pkcs7Alg(Bstr::fromAnsi("SHA256").get()), S_OK);
  EXPECT_EQ(pkcs7(cert, data, 0), "");
  EXPECT_EQ(code(cert), kErrUnsupportedAlgorithm);
}

TEST_F(Pkcs7, Sm2SignerOutsideTheMachinesTrustIsRefused) {
  auto cert = signingCert(kSm2Serial);
  login(cert);
  const std::string signature = pkcs7(cert, kData, 0);
  ASSERT_FALSE(signature.empty());
  ASSERT_EQ(verify7(signature, nullptr), 0);
  // The machine now trusts another CA than the one that issued the token's certificate.
  shell("cd '" + machine_.scratch() + "' && openssl req -x509 -newkey rsa:2048 -nodes " +
        "-keyout other.key -out '" + tokenstore::caCertificatePath() +
        "' -subj /CN=Other -days 1 2>/dev/null");
  EXPECT_EQ(verify7(signature, nullptr), kErrUntrustedSigner);
}

TEST_F(Signing, FileSignaturesVerifyWithOpensslDgst) {
  std::string content(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char((i * 131) ^ (i >> 9));
  content += kData;
  const std::string file = scratchFile("document.bin", content);
  struct Case {
    const char* serial;
    const char* alg;
    const char* opensslMd;
  } cases[] = {{kRsaSerial, "", "sha256"}, {kRsaSerial, "SHA1", "sha1"}, {kSm2Serial, "", "sm3"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " " + c.alg);
    auto cert = signingCert(c.serial);
    login(cert);
    EXPECT_EQ(cert->Pkcs1Alg(Bstr::fromAnsi(c.alg).get()), S_OK);
    Bstr signature;
    EXPECT_EQ(cert->Pkcs1SignFile(Bstr::fromAnsi(file).get(), signature.out()), S_OK);
    ASSERT_FALSE(signature.empty()) << errorText(cert);
    EXPECT_EQ(code(cert), 0);
    const std::string check = "openssl dgst -" + std::string(c.opensslMd) + " -verify '" +
                              publicKeyFile(cert, "signer") + "'" + sm2Option(c.serial) +
                              " -signature '" + decodedFile(signature.toAnsi(), "sig.bin") + "' ";
    EXPECT_TRUE(succeeds(check + "'" + file + "'"));

    auto verifyFile = [&](const std::string& path) {
      int32_t r = -1;
      EXPECT_EQ(cert->Pkcs1VerifyFile(Variant::fromAnsi(signature.toAnsi()).get(),
                                      Bstr::fromAnsi(path).get(), &r),
                S_OK);
      return r;
    };
    EXPECT_EQ(verifyFile(file), 0);
    for (size_t at : {size_t(0), content.size() / 2, content.size() - 1}) {
      std::string changed = content;
      changed[at] = char(changed[at] ^ 1);
      EXPECT_EQ(verifyFile(scratchFile("changed.bin", changed)), kErrSignatureMismatch) << at;
      EXPECT_FALSE(succeeds(check + "'" + machine_.scratch() + "/changed.bin'"));
    }
    EXPECT_EQ(verifyFile(machine_.scratch() + "/missing.bin"), kErrReadFile);
    EXPECT_EQ(verifyFile(machine_.scratch()), kErrReadFile);  // a folder is no file
    EXPECT_EQ(cert->Pkcs1SignFile(Bstr::fromAnsi(machine_.scratch() + "/missing.bin").get(),
                                  signature.out()),
              S_OK);
    EXPECT_TRUE(signature.empty());
    EXPECT_EQ(code(cert), kErrReadFile);
  }
}

}  // namespace quenlida::test
