// What a process keeps of a plugged-in token between operations: its parsed keys and the proof
// of the user PIN it accepted, and every way that memory ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/testing/temp_machine.h"
#include "store_paths.h"
#include "token_memory.h"
#include "tokenstore/containers.h"
#include "tokenstore/key_session.h"
#include "tokenstore/token_pins.h"
#include "tokenstore/token_store.h"

using namespace tokenstore;
using platform::testing::TempMachine;

namespace {

const char kPin[] = "111111";

// Dates the token's files and its device file `seconds` from now.
void dateTokenFiles(const std::string& serial, int seconds) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec then[2] = {{now.tv_sec + seconds, now.tv_nsec},
                            {now.tv_sec + seconds, now.tv_nsec}};
  auto age = [&](const std::string& path) { utimensat(AT_FDCWD, path.c_str(), then, 0); };
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(tokenDir(serial), ec))
    age(e.path().string());
  age(tokenDir(serial));
  age(tokensDir());
  TokenInfo info;
  if (tokenInfo(serial, &info)) age(usbDeviceFile(info.vid, info.pid, info.serial));
}

// As if the files had been there a while: what the store reads of a file only just changed is
// read again at its next use.
void settle(const std::string& serial) { dateTokenFiles(serial, -2); }

// Keeps the files "only just changed" for as long as a step of a test on a slow machine may take
// (a sanitized build on a loaded one takes more than the store's few milliseconds).
void keepFresh(const std::string& serial) { dateTokenFiles(serial, 60); }

void addPlugged(const std::string& serial, KeyType type) {
  NewToken s;
  s.serial = serial;
  s.keyType = type;
  s.userPin = kPin;
  s.adminPin = "22222222";
  s.maxRetries = 3;
  std::string error;
  ASSERT_TRUE(addToken(s, &error)) << error;
  ASSERT_TRUE(plug(serial, &error)) << error;
  settle(serial);
}

bool holdsPin(const std::string& serial) { return memory::holdsPin(tokenIni(serial)); }
size_t heldKeys(const std::string& serial) { return memory::heldKeys(tokenIni(serial)); }

int userTries(const std::string& serial) {
  TokenInfo info;
  return tokenInfo(serial, &info) ? info.userRetriesLeft : -1;
}

// Runs `step` in a process of its own, as another program of the machine would.
void inOtherProcess(const std::function<bool()>& step) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(step() ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

std::string publicPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, size_t(n));
  BIO_free(bio);
  return pem;
}

// The public key of the signing key, as the session lends it; empty when refused.
std::string signingPublicKey(const KeySession& session, KeyResult* result = nullptr) {
  std::string pem;
  const KeyResult r =
      session.withKey({session.serial(), "APP1", "CONTAINER1", Usage::Signing}, [&](EVP_PKEY* key) {
        pem = publicPem(key);
        return true;
      });
  if (result) *result = r;
  return pem;
}

// Kilobytes of the process locked into memory.
long lockedKilobytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool mayLockTheSecureHeap() {
  rlimit limit{};
  return getrlimit(RLIMIT_MEMLOCK, &limit) == 0 &&
         (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= (rlim_t(2) << 20));
}

}  // namespace

// Each way the remembered PIN ends in the process that remembers it, and a PIN that is not the
// remembered one never passes for it.
TEST(TokenMemory, TheAcceptedPinIsForgottenOnUnplugAWrongPinAndANewPin) {
  TempMachine machine;
  addPlugged("MEM-1", KeyType::Sm2);
  struct Case {
    const char* what;
    std::function<void()> end;
    const char* newPin;  // the user PIN it set, if any
  };
  std::string error;
  const Case cases[] = {
      {"pulled out and plugged in again",
       [&] {
         ASSERT_TRUE(unplug("MEM-1", &error));
         EXPECT_FALSE(holdsPin("MEM-1"));  // at once, not at the next use
         ASSERT_TRUE(plug("MEM-1", &error));
         settle("MEM-1");
       },
       nullptr},
      {"a wrong PIN",
       [&] {
         int left = -1;
         EXPECT_EQ(verifyPin("MEM-1", PinKind::User, "000000", &left), PinResult::Wrong);
         EXPECT_EQ(left, 2);
       },
       nullptr},
      {"the PIN changed",
       [&] {
         int left = -1;
         EXPECT_EQ(changePin("MEM-1", PinKind::User, kPin, "333333", &left), PinResult::Ok);
       },
       "333333"},
      {"the PIN set anew by its own command",
       [&] {
         int left = -1;
         EXPECT_EQ(changeTokenPin("MEM-1", PinKind::User, "333333", kPin, &left), PinResult::Ok);
       },
       kPin},
      {"the PIN unlocked by the administrator",
       [&] {
         int left = -1;
         EXPECT_EQ(unlockUserPin("MEM-1", "22222222", "444444", &left), PinResult::Ok);
       },
       "444444"},
  };
  std::string pin = kPin;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int left = -1;
    ASSERT_EQ(verifyPin("MEM-1", PinKind::User, pin, &left), PinResult::Ok);
    EXPECT_TRUE(holdsPin("MEM-1"));
    // Another PIN is checked in full, and counted.
    EXPECT_EQ(verifyPin("MEM-1", PinKind::User, pin + "0", &left), PinResult::Wrong);
    EXPECT_FALSE(holdsPin("MEM-1"));
    ASSERT_EQ(verifyPin("MEM-1", PinKind::User, pin, &left), PinResult::Ok);
    EXPECT_EQ(left, 3);
    ASSERT_TRUE(holdsPin("MEM-1"));
    c.end();
    EXPECT_FALSE(holdsPin("MEM-1"));
    if (c.newPin) {
      EXPECT_EQ(verifyPin("MEM-1", PinKind::User, pin, &left), PinResult::Wrong);  // the old one
      EXPECT_FALSE(holdsPin("MEM-1"));
      pin = c.newPin;
    }
    ASSERT_EQ(verifyPin("MEM-1", PinKind::User, pin, &left), PinResult::Ok);
    EXPECT_EQ(left, 3);
  }
  // The administrator PIN is never remembered.
  int left = -1;
  ASSERT_EQ(verifyPin("MEM-1", PinKind::Admin, "22222222", &left), PinResult::Ok);
  ASSERT_TRUE(unplug("MEM-1", &error));
  ASSERT_EQ(verifyPin("MEM-1", PinKind::Admin, "22222222", &left), PinResult::Ok);
  EXPECT_FALSE(holdsPin("MEM-1"));
}

// The proof of the accepted PIN matches that PIN for that record alone, at every comparison and
// in every thread, however many comparisons went before.
TEST(TokenMemory, ThePinProofMatchesOnlyItsOwnPinAndRecordEveryTime) {
  TempMachine machine;
  addPlugged("MEM-9", KeyType::Sm2);
  TokenInfo info;
  memory::PlugIn plugIn;
  ASSERT_TRUE(presentToken("MEM-9", &info, &plugIn));
  const std::string ini = tokenIni("MEM-9");
  const memory::PinRecord record{"salt", "hash", 1000};
  memory::rememberPin(ini, plugIn, record, kPin);
  memory::PinRecord otherCount = record, otherSalt = record;
  otherCount.iterations = 1001;
  otherSalt.salt = "salT";
  const struct {
    const char* what;
    const memory::PinRecord& record;
    std::string pin;
    bool accepted;
  } cases[] = {
      {"its PIN", record, kPin, true},
      {"another PIN", record, "111112", false},
      {"its PIN and more", record, std::string(kPin) + "1", false},
      {"a part of its PIN", record, "11111", false},
      {"another count", otherCount, kPin, false},
      {"another salt", otherSalt, kPin, false},
  };
  auto checkAll = [&](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(memory::pinAccepted(ini, plugIn, c.record, c.pin), c.accepted);
      }
    }
  };
  checkAll(3);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back(checkAll, 50);
  for (std::thread& t : threads) t.join();
  memory::forgetPin(ini);
  EXPECT_FALSE(memory::pinAccepted(ini, plugIn, record, kPin));
}

// Another process shares the store: what it does to the token ends what this one remembers, and
// the remembered PIN is then never taken for the token's state.
TEST(TokenMemory, WhatAnotherProcessDoesToTheTokenEndsTheRememberedPin) {
  TempMachine machine;
  addPlugged("MEM-2", KeyType::Rsa2048);
  int left = -1;

  // A wrong PIN there: the next right PIN here restores the tries it used up.
  ASSERT_EQ(verifyPin("MEM-2", PinKind::User, kPin, &left), PinResult::Ok);
  inOtherProcess([] {
    int n = -1;
    return verifyPin("MEM-2", PinKind::User, "000000", &n) == PinResult::Wrong && n == 2;
  });
  EXPECT_EQ(userTries("MEM-2"), 2);
  EXPECT_EQ(verifyPin("MEM-2", PinKind::User, kPin, &left), PinResult::Ok);
  EXPECT_EQ(left, 3);
  EXPECT_EQ(userTries("MEM-2"), 3);

  // A new PIN there: the PIN remembered here is wrong now, and counted as wrong.
  ASSERT_TRUE(holdsPin("MEM-2"));
  inOtherProcess([] {
    int n = -1;
    return changePin("MEM-2", PinKind::User, kPin, "333333", &n) == PinResult::Ok;
  });
  EXPECT_EQ(verifyPin("MEM-2", PinKind::User, kPin, &left), PinResult::Wrong);
  EXPECT_EQ(left, 2);
  EXPECT_FALSE(holdsPin("MEM-2"));
  ASSERT_EQ(verifyPin("MEM-2", PinKind::User, "333333", &left), PinResult::Ok);

  // Pulled out and plugged in again there: the memory of the earlier plug-in ends here at the
  // next look at the token, and the PIN is checked in full.
  ASSERT_TRUE(holdsPin("MEM-2"));
  inOtherProcess([] {
    std::string error;
    return unplug("MEM-2", &error) && plug("MEM-2", &error);
  });
  EXPECT_EQ(verifyPin("MEM-2", PinKind::User, "000000", &left), PinResult::Wrong);
  EXPECT_FALSE(holdsPin("MEM-2"));
  ASSERT_EQ(verifyPin("MEM-2", PinKind::User, "333333", &left), PinResult::Ok);
  // Pulled out there: a session here is refused and the memory goes.
  inOtherProcess([] {
    std::string error;
    return unplug("MEM-2", &error);
  });
  PinResult r = PinResult::Ok;
  EXPECT_FALSE(KeySession::open("MEM-2", "333333", &r, &left));
  EXPECT_EQ(r, PinResult::NoToken);
  EXPECT_FALSE(holdsPin("MEM-2"));
}

// Keys are parsed once per plug-in into the secure heap, locked into memory, and freed with the
// plug-in; a key pair made anew is read anew.
TEST(TokenMemory, KeysAreKeptInLockedMemoryForOnePlugIn) {
  if (!mayLockTheSecureHeap()) GTEST_SKIP() << "the process may not lock 2 MiB into memory";
  TempMachine machine;
  addPlugged("KEY-1", KeyType::Rsa2048);
  addPlugged("KEY-2", KeyType::Sm2);
  PinResult r = PinResult::NoToken;
  int left = -1;
  auto session = KeySession::open("KEY-1", kPin, &r, &left);
  ASSERT_TRUE(session);
  const std::string first = signingPublicKey(*session);
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(heldKeys("KEY-1"), 1u);
  ASSERT_TRUE(CRYPTO_secure_malloc_initialized());
  EXPECT_GT(lockedKilobytes(), 0);
  const size_t withOneKey = CRYPTO_secure_used();
  EXPECT_GT(withOneKey, 0u);
  EXPECT_EQ(signingPublicKey(*session), first);
  EXPECT_EQ(CRYPTO_secure_used(), withOneKey);  // not parsed again

  // A key pair made anew in the container is the one lent from then on.
  ASSERT_EQ(generateKeyPair({"KEY-1", "APP1", "CONTAINER1", Usage::Signing}, KeyType::Rsa2048),
            StoreResult::Ok);
  settle("KEY-1");
  const std::string second = signingPublicKey(*session);
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second, first);
  EXPECT_EQ(heldKeys("KEY-1"), 1u);
  EXPECT_EQ(CRYPTO_secure_used(), withOneKey);  // the old key was freed

  // Another token's key is its own; pulling one token out frees only its keys.
  auto sm2 = KeySession::open("KEY-2", kPin, &r, &left);
  ASSERT_TRUE(sm2);
  ASSERT_FALSE(signingPublicKey(*sm2).empty());
  EXPECT_GT(CRYPTO_secure_used(), withOneKey);
  std::string error;
  ASSERT_TRUE(unplug("KEY-2", &error));
  EXPECT_EQ(heldKeys("KEY-2"), 0u);
  EXPECT_EQ(CRYPTO_secure_used(), withOneKey);
  KeyResult used = KeyResult::Ok;
  EXPECT_TRUE(signingPublicKey(*sm2, &used).empty());
  EXPECT_EQ(used, KeyResult::NotPresent);

  // Pulled out by another process: the keys go at this process's next look at the store.
  inOtherProcess([] {
    std::string e;
    return unplug("KEY-1", &e);
  });
  EXPECT_TRUE(signingPublicKey(*session, &used).empty());
  EXPECT_EQ(used, KeyResult::NotPresent);
  EXPECT_EQ(heldKeys("KEY-1"), 0u);
  // Plugged in again, the token's key is parsed anew.
  ASSERT_TRUE(plug("KEY-1", &error));
  settle("KEY-1");
  EXPECT_EQ(signingPublicKey(*session), second);  // the session of the store stays valid
  EXPECT_EQ(heldKeys("KEY-1"), 1u);
  ASSERT_TRUE(plug("KEY-2", &error));
  ASSERT_TRUE(unplug("KEY-1", &error));
  EXPECT_LT(CRYPTO_secure_used(), withOneKey);
}

// Signers at once each sign with a copy of the key of their own (an RSA key's blinding is locked
// for each of its signatures, so one shared key made them wait on one another); the copies are
// kept for the next signers, hold the same key, and go with the plug-in.
TEST(TokenMemory, SignersAtOnceEachUseACopyOfTheirOwn) {
  if (!mayLockTheSecureHeap()) GTEST_SKIP() << "the process may not lock 2 MiB into memory";
  TempMachine machine;
  addPlugged("COPY-1", KeyType::Rsa2048);
  PinResult r = PinResult::NoToken;
  int left = -1;
  auto session = KeySession::open("COPY-1", kPin, &r, &left);
  ASSERT_TRUE(session);
  // The heap the store would make at its first key, so that what it holds can be counted before.
  if (!CRYPTO_secure_malloc_initialized()) {
    ASSERT_EQ(CRYPTO_secure_malloc_init(1 << 20, 32), 1);
  }
  const size_t before = CRYPTO_secure_used();
  const std::string pem = signingPublicKey(*session);
  ASSERT_FALSE(pem.empty());

  constexpr int kSigners = 6;
  auto signAtOnce = [&] {
    std::mutex mutex;
    std::condition_variable allIn;
    int inside = 0;
    std::set<EVP_PKEY*> keys;
    std::vector<std::string> pems(kSigners);
    std::vector<std::thread> signers;
    for (int i = 0; i < kSigners; ++i) {
      signers.emplace_back([&, i] {
        session->withKey({"COPY-1", "APP1", "CONTAINER1", Usage::Signing}, [&](EVP_PKEY* key) {
          pems[i] = publicPem(key);
          std::unique_lock<std::mutex> lock(mutex);
          keys.insert(key);
          ++inside;
          allIn.notify_all();
          // Every signer holds its key until all hold one.
          allIn.wait_for(lock, std::chrono::seconds(10), [&] { return inside == kSigners; });
          return true;
        });
      });
    }
    for (std::thread& t : signers) t.join();
    EXPECT_EQ(inside, kSigners);
    for (const std::string& p : pems) EXPECT_EQ(p, pem);
    return keys;
  };
  const std::set<EVP_PKEY*> first = signAtOnce();
  EXPECT_EQ(first.size(), size_t(kSigners));
  EXPECT_EQ(heldKeys("COPY-1"), 1u);
  // The next signers take the copies kept: none is made anew.
  const size_t kept = CRYPTO_secure_used();
  EXPECT_GT(kept, before);
  EXPECT_EQ(signAtOnce(), first);
  EXPECT_EQ(CRYPTO_secure_used(), kept);

  // Pulled out, the key and every copy of it are wiped, and a copy lent at that moment is wiped
  // when it is given back.
  std::string error;
  std::string during;
  ASSERT_EQ(session->withKey({"COPY-1", "APP1", "CONTAINER1", Usage::Signing},
                             [&](EVP_PKEY*) {
                               EXPECT_TRUE(unplug("COPY-1", &error)) << error;
                               during = signingPublicKey(*session);
                               return true;
                             }),
            KeyResult::Ok);
  EXPECT_TRUE(during.empty());
  EXPECT_EQ(heldKeys("COPY-1"), 0u);
  EXPECT_EQ(CRYPTO_secure_used(), before);
}

// A key pair or plug-in only just made is lent, and read again at each use until it is settled:
// a file changed twice within one step of the file clock would not show the second change.
TEST(TokenMemory, WhatOnlyJustChangedIsReadAgain) {
  TempMachine machine;
  addPlugged("NEW-1", KeyType::Sm2);
  std::string error;
  ASSERT_TRUE(unplug("NEW-1", &error));
  ASSERT_TRUE(plug("NEW-1", &error));  // not settled
  keepFresh("NEW-1");
  PinResult r = PinResult::NoToken;
  int left = -1;
  auto session = KeySession::open("NEW-1", kPin, &r, &left);
  ASSERT_TRUE(session);
  EXPECT_FALSE(holdsPin("NEW-1"));
  const std::string key = signingPublicKey(*session);
  EXPECT_FALSE(key.empty());
  EXPECT_EQ(heldKeys("NEW-1"), 0u);
  settle("NEW-1");
  ASSERT_TRUE(KeySession::open("NEW-1", kPin, &r, &left));
  EXPECT_TRUE(holdsPin("NEW-1"));
  EXPECT_EQ(signingPublicKey(*session), key);
  EXPECT_EQ(heldKeys("NEW-1"), 1u);
}

// What the certificate list read is read again as soon as the store changes, however soon.
TEST(PresentCertificates, FollowEveryChangeOfTheStore) {
  TempMachine machine;
  addPlugged("LIST-A", KeyType::Rsa2048);
  addPlugged("LIST-B", KeyType::Sm2);
  auto listed = [] {
    std::vector<std::string> names;
    for (const StoredCertificate& c : presentCertificates())
      names.push_back(c.ref.serial + "/" + c.ref.container +
                      (c.ref.usage == Usage::Signing ? "/sign" : "/enc"));
    return names;
  };
  using Names = std::vector<std::string>;
  EXPECT_EQ(listed(), (Names{"LIST-A/CONTAINER1/sign", "LIST-A/CONTAINER1/enc",
                             "LIST-B/CONTAINER1/sign", "LIST-B/CONTAINER1/enc"}));
  // A new key pair takes its certificate along.
  ASSERT_EQ(generateKeyPair({"LIST-B", "APP1", "CONTAINER1", Usage::Signing}, KeyType::Sm2),
            StoreResult::Ok);
  EXPECT_EQ(listed(),
            (Names{"LIST-A/CONTAINER1/sign", "LIST-A/CONTAINER1/enc", "LIST-B/CONTAINER1/enc"}));
  settle("LIST-B");
  listed();
  ASSERT_EQ(deleteContainer({"LIST-A", "APP1", "CONTAINER1", Usage::Signing}), StoreResult::Ok);
  EXPECT_EQ(listed(), (Names{"LIST-B/CONTAINER1/enc"}));
  settle("LIST-A");
  listed();
  addPlugged("LIST-C", KeyType::Rsa2048);
  EXPECT_EQ(listed(),
            (Names{"LIST-B/CONTAINER1/enc", "LIST-C/CONTAINER1/sign", "LIST-C/CONTAINER1/enc"}));
  std::string error;
  ASSERT_TRUE(unplug("LIST-C", &error));
  EXPECT_EQ(listed(), (Names{"LIST-B/CONTAINER1/enc"}));
  ASSERT_TRUE(removeToken("LIST-B", &error));
  EXPECT_TRUE(listed().empty());
}

namespace {

// Sets the user PIN's counter of token.ini to `tries` in place, keeping the file's inode, size
// and times: nothing that a look at the file's version could tell.
bool rewriteTriesUnseen(const std::string& serial, char tries) {
  const std::string ini = tokenIni(serial);
  struct stat before {};
  if (stat(ini.c_str(), &before) != 0) return false;
  std::fstream file(ini, std::ios::in | std::ios::out | std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t user = text.find("[user]");
  const size_t at = text.find("retries=", user);
  if (user == std::string::npos || at == std::string::npos) return false;
  file.seekp(std::streamoff(at + 8));
  file.put(tries);
  file.close();
  const timespec times[2] = {before.st_atim, before.st_mtim};
  return utimensat(AT_FDCWD, ini.c_str(), times, 0) == 0;
}

}  // namespace

// What the store keeps of what it read (token.ini, the device file, the folders) ends with any
// change another process makes, seen by the very next look, even a change that leaves every
// file's version as it was. A process forked from this one, which reads the store as well, takes
// none of this process's news of changes.
TEST(StoreWatch, EveryChangeByAnotherProcessIsSeenAtTheNextLook) {
  TempMachine machine;
  addPlugged("SEEN-1", KeyType::Rsa2048);
  struct Case {
    const char* what;
    std::function<bool()> change;  // in another process
    bool present;
    int tries;
  };
  const Case cases[] = {
      {"a counter rewritten in place, times kept", [] { return rewriteTriesUnseen("SEEN-1", '2'); },
       true, 2},
      {"the same by a process that reads the store after its change",
       [] {
         TokenInfo seen;
         return rewriteTriesUnseen("SEEN-1", '1') && presentToken("SEEN-1", &seen) &&
                seen.userRetriesLeft == 1;
       },
       true, 1},
      {"pulled out",
       [] {
         std::string error;
         return unplug("SEEN-1", &error);
       },
       false, 0},
      {"plugged in again",
       [] {
         std::string error;
         return plug("SEEN-1", &error);
       },
       true, 1},
      {"the right PIN restores the tries",
       [] {
         int left = 0;
         return verifyPin("SEEN-1", PinKind::User, kPin, &left) == PinResult::Ok && left == 3;
       },
       true, 3},
      {"the token's folder moved away",
       [] {
         std::error_code ec;
         std::filesystem::rename(tokenDir("SEEN-1"), tokensDir() + "/.away", ec);
         return !ec;
       },
       false, 0},
      {"and back",
       [] {
         std::error_code ec;
         std::filesystem::rename(tokensDir() + "/.away", tokenDir("SEEN-1"), ec);
         return !ec;
       },
       true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TokenInfo info;
    // Looked at twice before the change, so that the second look is what was kept.
    presentToken("SEEN-1", &info);
    presentToken("SEEN-1", &info);
    inOtherProcess(c.change);
    info = TokenInfo();
    EXPECT_EQ(presentToken("SEEN-1", &info), c.present);
    if (c.present) {
      EXPECT_EQ(info.userRetriesLeft, c.tries);
    }
    int left = -1;
    // The PIN check reads the same state, and spends no try on a token that is not there.
    const PinResult r = checkPin("SEEN-1", PinKind::User, "000000", &left, true);
    if (!c.present) {
      EXPECT_EQ(r, PinResult::NoToken);
    } else {
      EXPECT_EQ(r, c.tries > 1 ? PinResult::Wrong : PinResult::Locked);
      EXPECT_EQ(left, c.tries - 1);
      // The counter back where the case left it, for the next case.
      ASSERT_TRUE(rewriteTriesUnseen("SEEN-1", char('0' + c.tries)));
    }
  }
}
