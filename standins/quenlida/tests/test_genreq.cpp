/*
 * Drives the Igenreq COM interface against plugged test tokens and checks the results with the
 * openssl command line and with direct tokenstore calls. A call answers in two ways: the HRESULT
 * is expected to be S_OK even when a request is refused, while the out value tells success or
 * refusal and code(g) gives the reason. The enrolment path runs from the user PIN login through
 * key generation and a PKCS#10 request to a certificate issued by the test CA and imported into
 * the container that holds its key. The login belongs to the token and not to the calling object,
 * so the order of verifying, pulling out and plugging in decides what each later step may do.
 */
#include <filesystem>

#include "enrol_fixture.h"
#include "tokenstore/containers.h"

namespace quenlida::test {

namespace {

using tokenstore::Usage;

// The static helpers turn each COM call into a plain value, so that a test can compare it in one
// line and then read code(g) for that same call. Their out variables start with values the tests
// do not expect as results, so an out parameter left unwritten shows up as a failure.
class Genreq : public EnrolTest {
 protected:
  using EnrolTest::text;
  // The member pointer selects the getter, which can be any Igenreq method that takes a serial and
  // returns text. Declaring text here would hide the inherited overloads, so the using-declaration
  // above has to stay: the tests also call text with ICertObjectX getters.
  static std::string text(const ComPtr<Igenreq>& g, HRESULT (Igenreq::*get)(BSTR, BSTR*),
                          const std::string& serial) {
    Bstr r;
    EXPECT_EQ((g.get()->*get)(b(serial).get(), r.out()), S_OK);
    return r.toAnsi();
  }
  static int32_t count(const ComPtr<Igenreq>& g, const std::string& serial) {
    // Not -1 as in the other helpers, because -1 is itself a result here: it is the count expected
    // for an absent token.
    int32_t n = 12345;
    EXPECT_EQ(g->GetContainerCount(b(serial).get(), &n), S_OK);
    return n;
  }
  static int32_t exists(const ComPtr<Igenreq>& g, const std::string& serial,
                        const std::string& container) {
    int32_t r = -1;
    EXPECT_EQ(g->IsContainerExist(b(serial).get(), b(container).get(), &r), S_OK);
    return r;
  }
  static int32_t remove(const ComPtr<Igenreq>& g, const std::string& serial,
                        const std::string& container) {
    int32_t r = -1;
    EXPECT_EQ(g->DeleteContainer(b(serial).get(), b(container).get(), &r), S_OK);
    return r;
  }
  // A priv of 0 stores a public file; any other value stores a private one, which can be read only
  // during a login.
  static int32_t writeFile(const ComPtr<Igenreq>& g, const std::string& serial,
                           const std::string& name, const std::string& content, int32_t priv) {
    int32_t r = -1;
    EXPECT_EQ(g->WriteFile(b(serial).get(), b(name).get(), b(content).get(), priv, &r), S_OK);
    return r;
  }
  static std::string readFile(const ComPtr<Igenreq>& g, const std::string& serial,
                              const std::string& name) {
    Bstr r;
    EXPECT_EQ(g->ReadFile(b(serial).get(), b(name).get(), r.out()), S_OK);
    return r.toAnsi();
  }
  static int32_t changeAdmin(const ComPtr<Igenreq>& g, const std::string& serial,
                             const std::string& oldPin, const std::string& newPin) {
    int32_t r = -1;
    EXPECT_EQ(g->ChangeAdminPass(b(serial).get(), b(oldPin).get(), b(newPin).get(), &r), S_OK);
    return r;
  }
  static int32_t unlock(const ComPtr<Igenreq>& g, const std::string& serial,
                        const std::string& adminPin, const std::string& newUserPin) {
    int32_t r = -1;
    EXPECT_EQ(g->UnlockUserPass(b(serial).get(), b(adminPin).get(), b(newUserPin).get(), &r), S_OK);
    return r;
  }
  // Asks the store directly instead of going through the COM object, so the count is checked
  // independently of what the interface reports.
  static int adminRetriesLeft(const std::string& serial) {
    tokenstore::TokenInfo info;
    EXPECT_TRUE(tokenstore::tokenInfo(serial, &info));
    return info.adminRetriesLeft;
  }
  // The certificate of the store with this thumbprint, bound to its token.
  ComPtr<ICertObjectX> byThumbprint(const std::string& base64Cert) {
    // FindByFinger takes a SHA-1 fingerprint as text. It is obtained by decoding the Base64 to a
    // DER file and letting openssl print the fingerprint of that file.
    const std::string der = decodedFile(base64Cert, "find.der");
    std::string finger =
        shell("openssl x509 -inform DER -in '" + der + "' -noout -fingerprint -sha1");
    // openssl prints a label, an equals sign and the hex pairs; only the part after the sign is
    // kept, colons included. If there were no sign, find would give npos, npos + 1 wraps to 0, and
    // the whole text would stay.
    finger = finger.substr(finger.find('=') + 1);
    while (!finger.empty() && (finger.back() == '\n')) finger.pop_back();
    auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
    ComPtr<ICertObjectX> found;
    EXPECT_EQ(collection->FindByFinger(b(finger).get(), found.put()), S_OK);
    return found;
  }
};

}  // namespace

// Starts with both tokens plugged in and pulls them out one after the other, so the later
// expectations depend on the earlier unplug calls.
TEST_F(Genreq, DevicesAndTheirInformation) {
  auto g = genreq();
  int32_t n = -1;
  EXPECT_EQ(g->GetDeviceCount(&n), S_OK);
  EXPECT_EQ(n, 2);
  Bstr all;
  EXPECT_EQ(g->GetAllDeviceSN(all.out()), S_OK);
  EXPECT_EQ(all.toAnsi(), "RSA-TOKEN|SM2-TOKEN");

  const struct {
    int32_t type;
    std::string expected;
  } infos[] = {{1, "Label RSA-TOKEN"},
               {2, "Velmora Test"},
               {3, "RSA-TOKEN"},
               {4, "1.0"},
               {5, "1.0"},
               {6, "096E:0309"},
               {7, "3"},
               {8, "3"},
               {9, "3"}};
  for (const auto& c : infos) {
    Bstr info;
    EXPECT_EQ(g->GetDeviceInfo(b(kRsaSerial).get(), c.type, info.out()), S_OK);
    EXPECT_EQ(info.toAnsi(), c.expected) << c.type;
    EXPECT_EQ(code(g), 0);
  }
  // 0 and 10 lie just outside the valid types 1 to 9. An unknown type still returns S_OK; the
  // empty text and the code carry the refusal.
  for (int32_t type : {0, 10, -1}) {
    Bstr info;
    EXPECT_EQ(g->GetDeviceInfo(b(kRsaSerial).get(), type, info.out()), S_OK);
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(code(g), kErrInvalidArgument);
  }
  EXPECT_EQ(text(g, &Igenreq::GetCertDn, kRsaSerial), "CN=张三 RSA,O=Velmora Test,C=CN");
  EXPECT_EQ(text(g, &Igenreq::GetCertDn, kSm2Serial), "CN=李四 SM2,O=Velmora Test,C=CN");

  // A token that is pulled out is no device any more, whatever is asked of it.
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kSm2Serial, &error));
  EXPECT_EQ(g->GetDeviceCount(&n), S_OK);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(g->GetAllDeviceSN(all.out()), S_OK);
  EXPECT_EQ(all.toAnsi(), "RSA-TOKEN");
  // A token just pulled out, a serial that never existed and one shaped like a path all get the
  // same answer, so a caller cannot tell these cases apart by the code.
  for (const std::string& serial :
       {std::string(kSm2Serial), std::string("NO-SUCH"), std::string("../x")}) {
    EXPECT_TRUE(text(g, &Igenreq::GetCertDn, serial).empty());
    EXPECT_EQ(code(g), kErrTokenAbsent);
    Bstr info;
    EXPECT_EQ(g->GetDeviceInfo(b(serial).get(), 1, info.out()), S_OK);
    EXPECT_TRUE(info.empty());
    EXPECT_EQ(code(g), kErrTokenAbsent);
    // -1 keeps a failed count apart from a token that is present but has no containers, which
    // gives 0 with code 0.
    EXPECT_EQ(count(g, serial), -1);
    EXPECT_EQ(code(g), kErrTokenAbsent);
  }
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error));
  EXPECT_EQ(g->GetDeviceCount(&n), S_OK);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(code(g), 0);  // no token is no failure of the count
  EXPECT_EQ(g->GetAllDeviceSN(all.out()), S_OK);
  EXPECT_TRUE(all.empty());
  // The list differs from the count here: with no token plugged in, the count succeeds with 0
  // while the list of serials reports an absent token.
  EXPECT_EQ(code(g), kErrTokenAbsent);
}

// Runs the same checks for each pairing of token and key type, and within each for the signing
// pair (flag 1) and the encryption pair (flag 0).
TEST_F(Genreq, KeyPairsGiveRequestsThatOpensslAccepts) {
  const struct {
    const char* serial;
    int32_t keyType;
    bool sm2;
    const char* signatureAlgorithm;
  } cases[] = {{kRsaSerial, 1, false, "sha256WithRSAEncryption"},
               {kSm2Serial, 2, true, "SM2-with-SM3"},
               // Either type on either token: the container holds what it is given.
               {kRsaSerial, 2, true, "SM2-with-SM3"}};
  const std::string dn = "CN=王五,OU=Enrolment,O=Velmora Test,C=CN";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.serial) + " type " + std::to_string(c.keyType));
    auto g = genreq();
    // The key type is part of the name because the first and third case share the RSA token. In
    // one common container the SM2 pair would meet the RSA pair and be refused with
    // kErrKeyTypeMismatch.
    const std::string container = "{ENROL-" + std::to_string(c.keyType) + "}";
    ASSERT_EQ(verifyUserPin(g, c.serial, kPin), 1);
    // Both pairs go into the same container, and each request is signed by the pair it is for.
    // After the two rounds the container holds both, which the comparison after the loop needs.
    for (int32_t signFlag : {1, 0}) {
      ASSERT_EQ(generate(g, c.serial, container, c.keyType, signFlag), 1) << errorText(g);
      const std::string p10 = pkcs10(g, c.serial, container, dn, signFlag);
      ASSERT_FALSE(p10.empty()) << errorText(g);
      EXPECT_EQ(p10.find_first_of("\r\n"), std::string::npos);  // Base64 in one line
      EXPECT_TRUE(opensslVerifies(p10, c.sm2));
      if (c.sm2) {  // the signer identity is part of the signature
        EXPECT_EQ(requestVerdict(p10, ""), "verify failure");
      }
      const std::string file = requestFile(p10, "req");
      // RFC2253 output prints the last encoded part first, so a match with dn also shows that the
      // request stores C first and CN last. The -esc_msb option leaves the UTF-8 bytes of the
      // Chinese name unescaped, so they compare as plain text.
      EXPECT_EQ(shell("openssl req -inform DER -in '" + file +
                      "' -noout -subject -nameopt RFC2253,-esc_msb"),
                "subject=" + dn + "\n");
      EXPECT_NE(shell("openssl req -inform DER -in '" + file + "' -noout -text")
                    .find(c.signatureAlgorithm),
                std::string::npos);
      // The request holds the public key that ExportPubKey gives.
      const std::string pub = publicKey(g, c.serial, container, signFlag);
      ASSERT_FALSE(pub.empty()) << errorText(g);
      EXPECT_EQ(publicKeyDigest(pub, "pub.der"),
                keyDigest("openssl req -inform DER -in '" + file + "' -noout -pubkey"));

      // The second form is the same kind of request as PEM text.
      Bstr pem;
      EXPECT_EQ(g->ExportCFCAPKCS10(b(c.serial).get(), b(container).get(), b(dn).get(), signFlag,
                                    pem.out()),
                S_OK);
      // rfind with position 0 can match only at the very start, so this checks the prefix without
      // searching the rest of the text.
      ASSERT_EQ(pem.toAnsi().rfind("-----BEGIN CERTIFICATE REQUEST-----\n", 0), 0u) << pem.toAnsi();
      EXPECT_TRUE(opensslVerifies(pem.toAnsi(), c.sm2, "req.pem"));
    }
    // The two key pairs differ.
    EXPECT_NE(publicKey(g, c.serial, container, 1), publicKey(g, c.serial, container, 0));
  }
}

// Covers the refusals of generate and pkcs10: first the missing login, then unfit arguments, then
// a key pair that the container lacks.
TEST_F(Genreq, KeyGenerationAndRequestsRefuseWhatDoesNotFit) {
  auto g = genreq();
  // Without the user's login nothing is made or signed.
  EXPECT_EQ(generate(g, kRsaSerial, "NEW", 1, 1), 0);
  EXPECT_EQ(code(g), kErrLoginRequired);
  EXPECT_TRUE(pkcs10(g, kRsaSerial, "CONTAINER1", "CN=x", 1).empty());
  EXPECT_EQ(code(g), kErrLoginRequired);
  // From here on the login is in place, so the codes in the two tables come from the arguments
  // alone.
  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);

  const struct {
    const char* container;
    int32_t keyType, signFlag;
    int32_t code;
  } generation[] = {
      {"NEW", 3, 1, kErrUnsupportedAlgorithm},
      {"NEW", 0, 1, kErrUnsupportedAlgorithm},
      {"NEW", 1, 2, kErrInvalidArgument},
      {"NEW", 1, -1, kErrInvalidArgument},
      {"", 1, 1, kErrInvalidName},
      {"../x", 1, 1, kErrInvalidName},
      {".hidden", 1, 1, kErrInvalidName},
      {"a/b", 1, 1, kErrInvalidName},
      // The token's own container holds RSA key pairs: an SM2 one does not join them.
      {"CONTAINER1", 2, 1, kErrKeyTypeMismatch},
  };
  for (const auto& c : generation) {
    EXPECT_EQ(generate(g, kRsaSerial, c.container, c.keyType, c.signFlag), 0) << c.container;
    EXPECT_EQ(code(g), c.code) << c.container << " " << c.keyType << " " << c.signFlag;
    EXPECT_FALSE(errorText(g).empty());
  }
  // An error code does not prove that nothing was written, so the disk is checked for a trace of
  // the name "../x".
  EXPECT_FALSE(std::filesystem::exists(tokenstore::tokenDir(kRsaSerial) + "/x"));

  const struct {
    const char* container;
    const char* dn;
    int32_t signFlag;
    int32_t code;
  } requests[] = {
      {"CONTAINER1", "", 1, kErrInvalidDn},
      {"CONTAINER1", "CN", 1, kErrInvalidDn},
      {"CONTAINER1", "C=China,CN=x", 1, kErrInvalidDn},  // a country is two letters
      {"CONTAINER1", "XX=1", 1, kErrInvalidDn},
      {"NO-SUCH", "CN=x", 1, kErrNoContainer},
      {"CONTAINER1", "CN=x", 5, kErrInvalidArgument},
  };
  for (const auto& c : requests) {
    EXPECT_TRUE(pkcs10(g, kRsaSerial, c.container, c.dn, c.signFlag).empty()) << c.dn;
    EXPECT_EQ(code(g), c.code) << c.container << " " << c.dn;
  }
  // A container with one key pair only has no other to sign with.
  ASSERT_EQ(generate(g, kRsaSerial, "SIGN-ONLY", 1, 1), 1);
  // SIGN-ONLY was generated with flag 1 only, so flag 0 finds no pair. The container itself
  // exists, hence kErrNoPrivateKey and not kErrNoContainer.
  EXPECT_TRUE(pkcs10(g, kRsaSerial, "SIGN-ONLY", "CN=x", 0).empty());
  EXPECT_EQ(code(g), kErrNoPrivateKey);
  EXPECT_TRUE(publicKey(g, kRsaSerial, "SIGN-ONLY", 0).empty());
  EXPECT_EQ(code(g), kErrNoPrivateKey);
  // The two forms of a name give the same subject.
  const std::string slash = pkcs10(g, kRsaSerial, "CONTAINER1", "/C=CN/O=Velmora Test/CN=A\\/B", 1);
  // The slash form lists C first, and a backslash before a slash makes it part of the value, so CN
  // becomes A/B. openssl prints the parts in reverse, which puts CN in front.
  EXPECT_EQ(shell("openssl req -inform DER -in '" + requestFile(slash, "r") +
                  "' -noout -subject -nameopt RFC2253"),
            "subject=CN=A/B,O=Velmora Test,C=CN\n");
  // The comma form lists CN first. An escaped comma and a comma inside quotes both belong to the
  // value, the enclosing quotes are dropped, and blanks around the separators do not count.
  // openssl escapes both commas again when it prints them.
  const std::string escaped =
      pkcs10(g, kRsaSerial, "CONTAINER1", "CN=Zhang\\, San, O=\"Velmora, Test\" ,C=CN", 1);
  EXPECT_EQ(shell("openssl req -inform DER -in '" + requestFile(escaped, "r") +
                  "' -noout -subject -nameopt RFC2253"),
            "subject=CN=Zhang\\, San,O=Velmora\\, Test,C=CN\n");
  // A quote inside a value is a character of it.
  const std::string inner = pkcs10(g, kRsaSerial, "CONTAINER1", "CN=O\"Brien, C=CN", 1);
  // The backslash before the quote in the expected text is added by openssl's RFC2253 output; the
  // stored value has only the quote.
  EXPECT_EQ(shell("openssl req -inform DER -in '" + requestFile(inner, "r") +
                  "' -noout -subject -nameopt RFC2253"),
            "subject=CN=O\\\"Brien,C=CN\n");
}

// Enrols once per token, with RSA keys on one and SM2 keys on the other. The refused imports come
// before the good one, so the container can be seen to stay without a certificate.
TEST_F(Genreq, CertificatesOfTheTestCaGoOnTheTokenWhenTheirKeyIsTheContainers) {
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    const bool sm2 = std::string(serial) == kSm2Serial;
    auto g = genreq();
    ASSERT_EQ(verifyUserPin(g, serial, kPin), 1);
    ASSERT_EQ(generate(g, serial, "ENROL", sm2 ? 2 : 1, 1), 1) << errorText(g);
    const std::string request = pkcs10(g, serial, "ENROL", "CN=孙七,O=Velmora Test,C=CN", 1);
    const std::string cert = issued(request);
    ASSERT_FALSE(cert.empty());

    // A certificate of another key is refused, and nothing changes.
    ASSERT_EQ(generate(g, serial, "OTHER", sm2 ? 2 : 1, 1), 1);
    const std::string other = issued(pkcs10(g, serial, "OTHER", "CN=x", 1));
    EXPECT_EQ(importSign(g, serial, "ENROL", other), 0);
    EXPECT_EQ(code(g), kErrKeyMismatch);
    // The state is read from the store itself, addressed by serial, application and container, to
    // confirm that the refused import left no signing certificate behind.
    tokenstore::ContainerState state;
    ASSERT_EQ(tokenstore::containerState({serial, "APP1", "ENROL"}, &state),
              tokenstore::StoreResult::Ok);
    EXPECT_FALSE(state.signCert);
    for (const auto& [bad, expected] :
         {std::pair{std::string("not a certificate"), kErrInvalidCertificate},
          std::pair{std::string(), kErrInvalidCertificate}}) {
      EXPECT_EQ(importSign(g, serial, "ENROL", bad), 0);
      EXPECT_EQ(code(g), expected);
    }
    // The certificate is a good one, so the missing container is the only reason for the refusal.
    EXPECT_EQ(importSign(g, serial, "NO-SUCH", cert), 0);
    EXPECT_EQ(code(g), kErrNoContainer);

    // The right one goes on the token, as PEM or as Base64, and the token signs with it.
    const std::string pem =
        shell("openssl x509 -inform DER -in '" + decodedFile(cert, "c.der") + "'");
    // The SM2 round imports PEM and the RSA round Base64, so both forms are covered without a
    // further loop.
    ASSERT_EQ(importSign(g, serial, "ENROL", sm2 ? pem : cert), 1) << errorText(g);
    auto onToken = byThumbprint(cert);
    ASSERT_TRUE(onToken);
    EXPECT_EQ(text(onToken, &ICertObjectX::DeviceSN), serial);
    EXPECT_EQ(text(onToken, &ICertObjectX::Subject), "CN=孙七,O=Velmora Test,C=CN");
    int32_t r = -1;
    ASSERT_EQ(onToken->VerifyPIN(b(kPin).get(), &r), S_OK);
    // Success is 0 for VerifyPIN on the certificate object, whereas verifyUserPin on the request
    // object gives 1.
    ASSERT_EQ(r, 0);
    Bstr signature;
    ASSERT_EQ(onToken->Pkcs1Sign(Variant::fromAnsi("enrolled").get(), signature.out()), S_OK);
    ASSERT_FALSE(signature.empty()) << errorText(onToken);
    // openssl hashes the same text itself, so the digest has to match the one the token used: SM3
    // for SM2 and SHA-256 for RSA. For SM2 the signer identity enters the hash as well, and a
    // different distid would make the check fail.
    EXPECT_TRUE(succeeds("openssl dgst -" + std::string(sm2 ? "sm3" : "sha256") + " -verify '" +
                         publicKeyFile(onToken, "signer") + "'" +
                         (sm2 ? " -sigopt distid:1234567812345678" : "") + " -signature '" +
                         decodedFile(signature.toAnsi(), "sig") + "' '" +
                         scratchFile("data", "enrolled") + "'"));

    // Without the login nothing is imported.
    std::string error;
    // Pulling the token out and plugging it in again ends the login even though the object g is
    // the same, so a certificate accepted before is now refused.
    ASSERT_TRUE(tokenstore::unplug(serial, &error));
    ASSERT_TRUE(tokenstore::plug(serial, &error));
    EXPECT_EQ(importSign(g, serial, "ENROL", cert), 0);
    EXPECT_EQ(code(g), kErrLoginRequired);
  }
}

// An encryption certificate can arrive in two ways: with a key blob sealed to the container's
// signing key, or without a blob for a pair the token generated itself. Both are tried on each
// token.
TEST_F(Genreq, EncryptionCertificatesComeWithTheirKeyOrForTheTokensOwn) {
  for (const char* serial : {kRsaSerial, kSm2Serial}) {
    SCOPED_TRACE(serial);
    const bool sm2 = std::string(serial) == kSm2Serial;
    auto g = genreq();
    ASSERT_EQ(verifyUserPin(g, serial, kPin), 1);
    ASSERT_EQ(generate(g, serial, "PAIR", sm2 ? 2 : 1, 1), 1);
    const std::string request = pkcs10(g, serial, "PAIR", "CN=周八,O=Velmora Test,C=CN", 1);
    tokenstore::IssuedPair pair;
    std::string error;
    // One request yields two certificates and a blob: the signing certificate for the key in the
    // request, and an encryption certificate whose private key travels in the blob, sealed to that
    // signing key.
    ASSERT_TRUE(tokenstore::issuePairForRequest(request, &pair, &error)) << error;
    ASSERT_EQ(importSign(g, serial, "PAIR", pemToBase64(pair.signCertPem)), 1) << errorText(g);

    // A blob sealed to another token's signing key does not open here.
    ASSERT_EQ(generate(g, serial, "ELSEWHERE", sm2 ? 2 : 1, 1), 1);
    tokenstore::IssuedPair foreign;
    ASSERT_TRUE(tokenstore::issuePairForRequest(pkcs10(g, serial, "ELSEWHERE", "CN=x", 1), &foreign,
                                                &error));
    // Certificate and blob belong together here, so only the sealing is wrong: the blob was made
    // for the key in ELSEWHERE and not for the one in PAIR.
    EXPECT_EQ(importEnc(g, serial, "PAIR", pemToBase64(foreign.encCertPem), foreign.keyBlobBase64),
              0);
    EXPECT_EQ(code(g), kErrInvalidKeyBlob);
    // The right blob with a certificate of another key is refused.
    EXPECT_EQ(importEnc(g, serial, "PAIR", pemToBase64(foreign.encCertPem), pair.keyBlobBase64), 0);
    EXPECT_EQ(code(g), kErrKeyMismatch);
    // The certificate is the right one and the blob is not Base64. It gets the same code as a blob
    // that cannot be opened.
    EXPECT_EQ(importEnc(g, serial, "PAIR", pemToBase64(pair.encCertPem), "@@@"), 0);
    EXPECT_EQ(code(g), kErrInvalidKeyBlob);
    // Nothing of these reached the container.
    EXPECT_TRUE(publicKey(g, serial, "PAIR", 0).empty());

    ASSERT_EQ(importEnc(g, serial, "PAIR", pemToBase64(pair.encCertPem), pair.keyBlobBase64), 1)
        << errorText(g);
    // The public key now read with flag 0 is the one in the certificate, although generate was
    // never called with flag 0 for this container. The import itself brought the key pair.
    EXPECT_EQ(publicKeyDigest(publicKey(g, serial, "PAIR", 0), "enc.pub"),
              certKeyDigest(pemToBase64(pair.encCertPem), "enc.der"));
    EXPECT_TRUE(byThumbprint(pemToBase64(pair.encCertPem)));
    // A blob sealed to another certificate of the same signing key opens too.
    tokenstore::IssuedPair again;
    ASSERT_TRUE(tokenstore::issuePairForRequest(request, &again, &error)) << error;
    // This signing certificate is issued apart from the one in again, yet that blob opens below,
    // because opening needs the signing key and not a particular certificate. The import also
    // succeeds over the encryption pair already in place.
    ASSERT_EQ(importSign(g, serial, "PAIR", issued(request)), 1);
    EXPECT_EQ(importEnc(g, serial, "PAIR", pemToBase64(again.encCertPem), again.keyBlobBase64), 1)
        << errorText(g);

    // Without a blob the certificate must be one of the encryption key pair made on the token.
    ASSERT_EQ(generate(g, serial, "PAIR", sm2 ? 2 : 1, 0), 1);
    // The pair just generated takes the place of the imported one. The certificate for it is
    // requested with flag 0, so it carries the token's own encryption key; the earlier pair
    // certificate does not fit that key and is refused without a blob.
    const std::string own =
        issued(pkcs10(g, serial, "PAIR", "CN=周八,O=Velmora Test,C=CN", 0), Usage::Encryption);
    EXPECT_EQ(importEnc(g, serial, "PAIR", pemToBase64(pair.encCertPem), ""), 0);
    EXPECT_EQ(code(g), kErrKeyMismatch);
    EXPECT_EQ(importEnc(g, serial, "PAIR", own, ""), 1) << errorText(g);
  }
}

// The steps build on each other: the administrator PIN is changed first, the user PIN is then
// locked and released with the new administrator PIN, and at last the administrator PIN is locked
// too.
TEST_F(Genreq, AdminPinChangesAndUnlocksTheUserPin) {
  auto g = genreq();
  // A new PIN of the wrong length costs no try.
  for (const std::string& unfit : {std::string(), std::string("12345"), std::string(17, '1')}) {
    // The current PIN is right each time, so the new one, with 0, 5 or 17 characters, is the only
    // reason for the refusal.
    EXPECT_EQ(changeAdmin(g, kRsaSerial, kAdminPin, unfit), 0);
    EXPECT_EQ(code(g), kErrInvalidNewPin);
  }
  EXPECT_EQ(adminRetriesLeft(kRsaSerial), 3);
  // This wrong try takes the count from 3 to 2. The successful change that follows sets it back to
  // 3.
  EXPECT_EQ(changeAdmin(g, kRsaSerial, "00000000", "11223344"), 0);
  EXPECT_EQ(code(g), kErrAdminPinWrong);
  EXPECT_EQ(errorText(g), "the administrator PIN is wrong, 2 tries left");
  EXPECT_EQ(changeAdmin(g, kRsaSerial, kAdminPin, "11223344"), 1) << errorText(g);
  EXPECT_EQ(adminRetriesLeft(kRsaSerial), 3);
  EXPECT_EQ(changeAdmin(g, kRsaSerial, kAdminPin, "99999999"), 0);  // the old one is gone
  EXPECT_EQ(code(g), kErrAdminPinWrong);

  // The user PIN counts down to locked, and stays locked for the right PIN.
  const struct {
    const char* pin;
    int32_t result;
    int32_t code;
    // Tries left after this row. The count runs 3, 2, 1, 0: an empty PIN costs a try like any
    // wrong one, and the third failure already reports locked, not wrong. The last row offers the
    // right PIN in vain.
    int left;
  } tries[] = {{"000000", 0, kErrPinWrong, 2},
               {"", 0, kErrPinWrong, 1},
               {"111111", 0, kErrPinLocked, 0},
               {kPin, 0, kErrPinLocked, 0}};
  for (const auto& t : tries) {
    EXPECT_EQ(verifyUserPin(g, kRsaSerial, t.pin), t.result) << t.pin;
    EXPECT_EQ(code(g), t.code) << t.pin;
    EXPECT_EQ(retriesLeft(kRsaSerial), t.left) << t.pin;
  }
  EXPECT_EQ(unlock(g, kRsaSerial, kAdminPin, "135790"), 0);  // the changed admin PIN holds
  EXPECT_EQ(code(g), kErrAdminPinWrong);
  // The administrator PIN is right but the new user PIN has only four characters. The refusal
  // leaves the user PIN locked, so the next call still has something to unlock.
  EXPECT_EQ(unlock(g, kRsaSerial, "11223344", "1234"), 0);
  EXPECT_EQ(code(g), kErrInvalidNewPin);
  EXPECT_EQ(unlock(g, kRsaSerial, "11223344", "135790"), 1) << errorText(g);
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);
  // The old PIN now counts as a wrong try and takes one off. The right PIN after it restores the
  // count, which is why 3 is expected again.
  EXPECT_EQ(verifyUserPin(g, kRsaSerial, kPin), 0);
  EXPECT_EQ(verifyUserPin(g, kRsaSerial, "135790"), 1);
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);

  // The administrator PIN locks as well; then it unlocks nothing.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(changeAdmin(g, kRsaSerial, "00000000", "11111111"), 0);
  // This is the code of the last of the three tries, the one that locks. From then on even the
  // right administrator PIN is refused.
  EXPECT_EQ(code(g), kErrAdminPinLocked);
  EXPECT_EQ(unlock(g, kRsaSerial, "11223344", "246810"), 0);
  EXPECT_EQ(code(g), kErrAdminPinLocked);
  EXPECT_EQ(verifyUserPin(g, kRsaSerial, "135790"), 1);  // the user PIN is not touched
  // The other token keeps its own PINs.
  EXPECT_EQ(changeAdmin(g, kSm2Serial, kAdminPin, "11223344"), 1);
  EXPECT_EQ(verifyUserPin(g, kSm2Serial, kPin), 1);
}

// Reading a public file needs no login, reading a private one does, and writing needs it for both
// kinds. The test moves the token in and out of the login to show each rule.
TEST_F(Genreq, FilesArePrivateOrPublicAndWritingNeedsTheLogin) {
  auto g = genreq();
  EXPECT_EQ(writeFile(g, kRsaSerial, "notes.txt", "x", 0), 0);
  EXPECT_EQ(code(g), kErrLoginRequired);
  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);
  ASSERT_EQ(writeFile(g, kRsaSerial, "notes.txt", "公开的内容\nline 2", 0), 1) << errorText(g);
  ASSERT_EQ(writeFile(g, kRsaSerial, "secret", "私密 123", 7), 1);  // any flag but 0: private
  EXPECT_EQ(readFile(g, kRsaSerial, "notes.txt"), "公开的内容\nline 2");
  EXPECT_EQ(readFile(g, kRsaSerial, "secret"), "私密 123");
  // The other token has files of its own.
  EXPECT_TRUE(readFile(g, kSm2Serial, "notes.txt").empty());
  // Nobody has logged in to this token in the test, yet the answer is kErrNoFile and not
  // kErrLoginRequired.
  EXPECT_EQ(code(g), kErrNoFile);

  // A new object shares the token's login; pulled out and in again, the token forgets it.
  auto other = genreq();
  // No PIN was verified through this object; the login made through g is enough to read the
  // private file.
  EXPECT_EQ(readFile(other, kRsaSerial, "secret"), "私密 123");
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error));
  EXPECT_TRUE(readFile(g, kRsaSerial, "notes.txt").empty());
  EXPECT_EQ(code(g), kErrTokenAbsent);
  ASSERT_TRUE(tokenstore::plug(kRsaSerial, &error));
  EXPECT_EQ(readFile(g, kRsaSerial, "notes.txt"), "公开的内容\nline 2");
  EXPECT_TRUE(readFile(g, kRsaSerial, "secret").empty());
  EXPECT_EQ(code(g), kErrLoginRequired);
  EXPECT_EQ(writeFile(g, kRsaSerial, "notes.txt", "changed", 0), 0);
  EXPECT_EQ(code(g), kErrLoginRequired);
  // A wrong PIN ends a login too.
  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);
  EXPECT_EQ(readFile(g, kRsaSerial, "secret"), "私密 123");
  // The failed try drops the login that was valid one step before, so the private file is closed
  // until the PIN is verified again.
  EXPECT_EQ(verifyUserPin(g, kRsaSerial, "000000"), 0);
  EXPECT_TRUE(readFile(g, kRsaSerial, "secret").empty());
  EXPECT_EQ(code(g), kErrLoginRequired);

  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);
  // Rewriting a file sets its flag anew.
  ASSERT_EQ(writeFile(g, kRsaSerial, "secret", "now public", 0), 1);
  // Unplugging ends the login. Reading the text afterwards without a PIN shows that the file is
  // public now, although it was first written as private.
  ASSERT_TRUE(tokenstore::unplug(kRsaSerial, &error));
  ASSERT_TRUE(tokenstore::plug(kRsaSerial, &error));
  EXPECT_EQ(readFile(g, kRsaSerial, "secret"), "now public");

  // The login was lost on replugging and is needed again, so that the refusals below come from the
  // name or the size.
  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);
  const struct {
    std::string name;
    std::string content;
    int32_t code;
  } refused[] = {{"../escape", "x", kErrInvalidName},
                 {".hidden", "x", kErrInvalidName},
                 {"", "x", kErrInvalidName},
                 {std::string(33, 'a'), "x", kErrInvalidName},
                 {"big", std::string(64 * 1024 + 1, 'x'), kErrFileTooLarge}};
  for (const auto& c : refused) {
    EXPECT_EQ(writeFile(g, kRsaSerial, c.name, c.content, 0), 0) << c.name;
    EXPECT_EQ(code(g), c.code) << c.name;
    // Reading back the refused name confirms that nothing was stored, not even part of the
    // oversized content.
    EXPECT_TRUE(readFile(g, kRsaSerial, c.name).empty());
  }
  // This is where "../escape" would end up if it were joined to a directory directly below APP1.
  EXPECT_FALSE(
      std::filesystem::exists(tokenstore::tokenDir(kRsaSerial) + "/applications/APP1/escape"));
  // 64 * 1024 characters, 65536 in all, are the largest content taken; the table above was refused
  // with one more.
  EXPECT_EQ(writeFile(g, kRsaSerial, "big", std::string(64 * 1024, 'x'), 0), 1);
  EXPECT_EQ(readFile(g, kRsaSerial, "big").size(), 64u * 1024);
  EXPECT_TRUE(readFile(g, kRsaSerial, "missing").empty());
  EXPECT_EQ(code(g), kErrNoFile);
}

// Counting, listing and looking up containers work without a login, while deleting one needs it.
TEST_F(Genreq, ContainersAreCountedListedAndDeleted) {
  auto g = genreq();
  EXPECT_EQ(count(g, kRsaSerial), 1);
  EXPECT_EQ(text(g, &Igenreq::GetAllContainerName, kRsaSerial), "CONTAINER1");
  EXPECT_EQ(exists(g, kRsaSerial, "CONTAINER1"), 1);
  EXPECT_EQ(exists(g, kRsaSerial, "OTHER"), 0);
  // A missing container gives 0 and also sets an error code, so a plain "no" leaves code(g)
  // non-zero.
  EXPECT_EQ(code(g), kErrNoContainer);
  EXPECT_EQ(remove(g, kRsaSerial, "CONTAINER1"), 0);
  EXPECT_EQ(code(g), kErrLoginRequired);

  ASSERT_EQ(verifyUserPin(g, kRsaSerial, kPin), 1);
  ASSERT_EQ(generate(g, kRsaSerial, "{0B1E-77}", 2, 1), 1);
  EXPECT_EQ(count(g, kRsaSerial), 2);
  EXPECT_EQ(text(g, &Igenreq::GetAllContainerName, kRsaSerial), "CONTAINER1|{0B1E-77}");
  // With the login in place an unknown name is reported as a missing container, where the earlier
  // removal failed for want of the login.
  EXPECT_EQ(remove(g, kRsaSerial, "NOPE"), 0);
  EXPECT_EQ(code(g), kErrNoContainer);
  for (const char* container : {"CONTAINER1", "{0B1E-77}"}) {
    EXPECT_EQ(remove(g, kRsaSerial, container), 1) << errorText(g);
    EXPECT_EQ(exists(g, kRsaSerial, container), 0);
    EXPECT_EQ(code(g), kErrNoContainer);
  }
  // The token's certificates went with their container.
  EXPECT_TRUE(text(g, &Igenreq::GetCertDn, kRsaSerial).empty());
  // The token is still plugged in, so the empty name is explained by kErrNoCertificate and not by
  // kErrTokenAbsent.
  EXPECT_EQ(code(g), kErrNoCertificate);
  EXPECT_EQ(count(g, kRsaSerial), 0);
  EXPECT_EQ(code(g), 0);
  // A token without containers is read as such, as the count reads it: an empty list, no error.
  EXPECT_TRUE(text(g, &Igenreq::GetAllContainerName, kRsaSerial).empty());
  EXPECT_EQ(code(g), 0);
  EXPECT_TRUE(text(g, &Igenreq::GetAllContainerName, "NO-SUCH").empty());
  EXPECT_EQ(code(g), kErrTokenAbsent);
  // Emptying one token leaves the container of the other in place.
  EXPECT_EQ(count(g, kSm2Serial), 1);
}

}  // namespace quenlida::test
