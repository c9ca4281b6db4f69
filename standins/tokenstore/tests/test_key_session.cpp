#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "platform/testing/temp_machine.h"
#include "tokenstore/key_session.h"
#include "tokenstore/token_store.h"

namespace fs = std::filesystem;
using namespace tokenstore;
using platform::testing::TempMachine;

namespace {

void addPlugged(const std::string& serial, KeyType type, bool plugIn = true) {
  NewToken s;
  s.serial = serial;
  s.label = "Label " + serial;
  s.keyType = type;
  s.userPin = "111111";
  s.adminPin = "22222222";
  s.maxRetries = 2;
  std::string error;
  ASSERT_TRUE(addToken(s, &error)) << error;
  if (plugIn) {
    ASSERT_TRUE(plug(serial, &error)) << error;
  }
}

// The public key of a key or a certificate, as PEM text.
std::string publicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, size_t(n));
  BIO_free(bio);
  return pem;
}

std::string certificatePublicPem(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, long(der.size()));
  if (!cert) return std::string();
  std::string pem = publicPem(X509_get0_pubkey(cert));
  X509_free(cert);
  return pem;
}

}  // namespace

TEST(PresentCertificates, AreThoseOfTokensWhoseDeviceIsThere) {
  TempMachine machine;
  addPlugged("B-SM2", KeyType::Sm2);
  addPlugged("A-RSA", KeyType::Rsa2048);
  addPlugged("C-OFF", KeyType::Rsa2048, false);
  std::vector<StoredCertificate> all = presentCertificates();
  ASSERT_EQ(all.size(), 4u);
  const char* order[] = {"A-RSA", "A-RSA", "B-SM2", "B-SM2"};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].ref.serial, order[i]);
    EXPECT_EQ(all[i].ref.usage, i % 2 ? Usage::Encryption : Usage::Signing);
    EXPECT_EQ(all[i].keyType, i < 2 ? KeyType::Rsa2048 : KeyType::Sm2);
    EXPECT_EQ(all[i].ref.application, "APP1");
    EXPECT_EQ(all[i].ref.container, "CONTAINER1");
  }
  EXPECT_TRUE(isPresent("A-RSA"));
  EXPECT_FALSE(isPresent("C-OFF"));
  EXPECT_FALSE(isPresent("NONE"));
  // The device file decides, not what token.ini last recorded.
  fs::remove(usbDeviceFile("096E", "0309", "A-RSA"));
  EXPECT_FALSE(isPresent("A-RSA"));
  all = presentCertificates();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].ref.serial, "B-SM2");
}

TEST(KeySession, LendsTheContainersKeysOnlyAfterTheRightPin) {
  TempMachine machine;
  addPlugged("RSA-1", KeyType::Rsa2048);
  addPlugged("SM2-1", KeyType::Sm2);
  PinResult r = PinResult::Ok;
  int left = -1;
  EXPECT_FALSE(KeySession::open("RSA-1", "000000", &r, &left));
  EXPECT_EQ(r, PinResult::Wrong);
  EXPECT_EQ(left, 1);
  auto session = KeySession::open("RSA-1", "111111", &r, &left);
  ASSERT_TRUE(session);
  EXPECT_EQ(left, 2);

  // Each key is the private half of its own certificate.
  for (const StoredCertificate& c : presentCertificates()) {
    if (c.ref.serial != "RSA-1") continue;
    std::string pub;
    EXPECT_EQ(session->withKey(c.ref,
                               [&](EVP_PKEY* key) {
                                 pub = publicPem(key);
                                 return true;
                               }),
              KeyResult::Ok);
    EXPECT_EQ(pub, certificatePublicPem(c.der));
  }
  const KeyRef sign{"RSA-1", "APP1", "CONTAINER1", Usage::Signing};
  auto use = [](EVP_PKEY*) { return true; };
  EXPECT_EQ(session->withKey(sign, [](EVP_PKEY*) { return false; }), KeyResult::Failed);
  // Only keys of its own token, and only of containers that exist.
  EXPECT_EQ(session->withKey({"SM2-1", "APP1", "CONTAINER1", Usage::Signing}, use),
            KeyResult::NoKey);
  EXPECT_EQ(session->withKey({"RSA-1", "APP1", "../../SM2-1", Usage::Signing}, use),
            KeyResult::NoKey);
  EXPECT_EQ(session->withKey({"RSA-1", "APP1", "OTHER", Usage::Signing}, use), KeyResult::NoKey);

  // Another process that uses up the tries locks the open session out too.
  EXPECT_EQ(verifyPin("RSA-1", PinKind::User, "x", &left), PinResult::Wrong);
  EXPECT_EQ(verifyPin("RSA-1", PinKind::User, "x", &left), PinResult::Locked);
  EXPECT_EQ(session->withKey(sign, use), KeyResult::Locked);
  EXPECT_FALSE(KeySession::open("RSA-1", "111111", &r, &left));
  EXPECT_EQ(r, PinResult::Locked);

  // A token that is pulled out lends nothing and spends no try.
  auto sm2 = KeySession::open("SM2-1", "111111", &r, &left);
  ASSERT_TRUE(sm2);
  std::string error;
  ASSERT_TRUE(unplug("SM2-1", &error));
  EXPECT_EQ(sm2->withKey({"SM2-1", "APP1", "CONTAINER1", Usage::Encryption}, use),
            KeyResult::NotPresent);
  EXPECT_FALSE(KeySession::open("SM2-1", "000000", &r, &left));
  EXPECT_EQ(r, PinResult::NoToken);
  TokenInfo info;
  ASSERT_TRUE(tokenInfo("SM2-1", &info));
  EXPECT_EQ(info.userRetriesLeft, 2);
}

// A signer that gives the right PIN to a token with all its tries writes nothing, so it never
// needs the store to itself: it goes on while another process holds the store's shared lock, as
// a reader of the store would. Only the hang guard below is timed.
TEST(KeySession, TheRightPinAndTheKeyOfAFullCounterNeedOnlyTheSharedLock) {
  TempMachine machine;
  addPlugged("RSA-1", KeyType::Rsa2048);
  const KeyRef sign{"RSA-1", "APP1", "CONTAINER1", Usage::Signing};
  const int other = ::open((tokensDir() + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_SH), 0);
  auto signer = std::async(std::launch::async, [&] {
    int signatures = 0;
    // The first opening works the PIN's hash out; the second takes the accepted PIN's memory.
    for (int i = 0; i < 2; ++i) {
      PinResult r = PinResult::NoToken;
      int left = -1;
      auto session = KeySession::open("RSA-1", "111111", &r, &left);
      if (session && left == 2 &&
          session->withKey(sign, [](EVP_PKEY* key) { return key != nullptr; }) == KeyResult::Ok)
        ++signatures;
    }
    return signatures;
  });
  const bool done = signer.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::close(other);
  EXPECT_TRUE(done) << "the signer waited for the store to itself";
  EXPECT_EQ(signer.get(), 2);
}
