// A token folder exactly as the store's first version laid it out keeps serving every operation.
#include <filesystem>

#include "enrol_fixture.h"

namespace quenlida::test {

namespace {

constexpr char kOldSerial[] = "OLD-0001";

class EarlierToken : public EnrolTest {
 protected:
  void SetUp() override {
    EnrolTest::SetUp();
    const std::string dir = tokenstore::tokensDir() + "/" + kOldSerial;
    // The PINs 123456 and 12345678: PBKDF2-HMAC-SHA256 of the PIN with the salt's hexadecimal
    // text, 2000 rounds.
    machine_.writeFile(dir + "/token.ini",
                       "[token]\n"
                       "serial=OLD-0001\n"
                       "label=Old Token\n"
                       "vid=096E\n"
                       "pid=0311\n"
                       "manufacturer=Velmora Test\n"
                       "hardwareVersion=1.0\n"
                       "firmwareVersion=1.0\n"
                       "keyType=RSA\n"
                       "maxRetries=6\n"
                       "plugged=0\n"
                       "[user]\n"
                       "salt=5f1d2c3b4a5968778695a4b3c2d1e0f1\n"
                       "hash=7a9119a0d3af9cf94e993ecac5f27771a23085a9c19e673138d8390867404f25\n"
                       "iterations=2000\n"
                       "retries=6\n"
                       "[admin]\n"
                       "salt=0a1b2c3d4e5f60718293a4b5c6d7e8f9\n"
                       "hash=9ff45c5128cccb5f9babd89089ecfec663c9170407427a70c3f2dfe0d16001d9\n"
                       "iterations=2000\n"
                       "retries=6\n");
    const std::string container = dir + "/applications/APP1/containers/CONTAINER1";
    std::filesystem::create_directories(container);
    std::filesystem::create_directories(dir + "/applications/APP1/files");
    machine_.writeFile(container + "/container.ini", "[container]\nkeyType=RSA\n");
    for (const char* use : {"sign", "enc"}) {
      const std::string key = container + "/" + use + ".key";
      shell("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out '" + key +
            "' 2>/dev/null");
      shell("openssl req -new -x509 -days 30 -key '" + key +
            "' -subj '/C=CN/O=Velmora Test/CN=Old Token' -out '" + container + "/" + use + ".pem'");
    }
    std::string error;
    ASSERT_TRUE(tokenstore::plug(kOldSerial, &error)) << error;
  }
};

}  // namespace

TEST_F(EarlierToken, ServesTheDeviceAndEnrolmentOperations) {
  auto g = genreq();
  Bstr t;
  EXPECT_EQ(g->GetAllContainerName(b(kOldSerial).get(), t.out()), S_OK);
  EXPECT_EQ(t.toAnsi(), "CONTAINER1");
  EXPECT_EQ(g->GetCertDn(b(kOldSerial).get(), t.out()), S_OK);
  EXPECT_EQ(t.toAnsi(), "CN=Old Token,O=Velmora Test,C=CN");
  EXPECT_EQ(g->GetDeviceInfo(b(kOldSerial).get(), 6, t.out()), S_OK);
  EXPECT_EQ(t.toAnsi(), "096E:0311");

  EXPECT_EQ(verifyUserPin(g, kOldSerial, "123456"), 1) << errorText(g);
  int32_t r = -1;
  EXPECT_EQ(g->ChangeAdminPass(b(kOldSerial).get(), b("12345678").get(), b("87654321").get(), &r),
            S_OK);
  EXPECT_EQ(r, 1) << errorText(g);

  // Its key pairs are what their certificates hold, and sign requests.
  const std::string container =
      tokenstore::tokensDir() + "/OLD-0001/applications/APP1/containers/CONTAINER1";
  EXPECT_EQ(publicKeyDigest(publicKey(g, kOldSerial, "CONTAINER1", 1), "sign.pub"),
            keyDigest("openssl x509 -in '" + container + "/sign.pem' -noout -pubkey"));
  const std::string request = pkcs10(g, kOldSerial, "CONTAINER1", "CN=Old Token", 0);
  EXPECT_TRUE(opensslVerifies(request, false));

  // Files and containers are added beside what was there.
  EXPECT_EQ(g->WriteFile(b(kOldSerial).get(), b("f").get(), b("内容").get(), 1, &r), S_OK);
  EXPECT_EQ(r, 1) << errorText(g);
  EXPECT_EQ(g->ReadFile(b(kOldSerial).get(), b("f").get(), t.out()), S_OK);
  EXPECT_EQ(t.toAnsi(), "内容");
  EXPECT_EQ(generate(g, kOldSerial, "NEW", 2, 1), 1) << errorText(g);
  EXPECT_EQ(g->GetAllContainerName(b(kOldSerial).get(), t.out()), S_OK);
  EXPECT_EQ(t.toAnsi(), "CONTAINER1|NEW");

  // And its certificate still signs through the certificate objects.
  auto collection = make<ICertCollectionX>(CLSID_CertCollectionX);
  const std::string finger =
      shell("openssl x509 -in '" + container +
            "/sign.pem' -noout -fingerprint -sha1 | cut -d= -f2 | tr -d '\\n'");
  ComPtr<ICertObjectX> cert;
  EXPECT_EQ(collection->FindByFinger(b(finger).get(), cert.put()), S_OK);
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->VerifyPIN(b("123456").get(), &r), S_OK);
  EXPECT_EQ(r, 0);
  Bstr signature;
  EXPECT_EQ(cert->Pkcs1Sign(Variant::fromAnsi("old").get(), signature.out()), S_OK);
  EXPECT_TRUE(succeeds("openssl dgst -sha256 -verify '" + publicKeyFile(cert, "old") +
                       "' -signature '" + decodedFile(signature.toAnsi(), "sig") + "' '" +
                       scratchFile("data", "old") + "'"));
}

}  // namespace quenlida::test
