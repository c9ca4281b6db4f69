// What an adapter that keeps per thread shares between operations, against the recording fake:
// one collection and the certificates found by thumbprint, while the PC's tokens do not change,
// and only where what an earlier operation left in the object cannot change the outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fake_fixture.h"
#include "platform/registry.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_store.h"

using namespace fake;

namespace {

// Compares whole lines, arguments included, so a lookup of "F2" does not count as one of "F1".
bool Has(const Calls& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

class KeptTest : public FakeControlTest {
 protected:
  // The kept objects belong to the thread and not to an adapter, so they would outlive the test's
  // adapter. They are released before the base fixture tears down, and the next test starts with
  // nothing kept.
  void TearDown() override {
    CQuenlidaNew::ReleaseThreadObjects();
    FakeControlTest::TearDown();
  }
  // A certificate found by the thumbprint "F1" that signs and accepts every PIN.
  void certificate() {
    on("ICertCollectionX:8", Object());
    on("ICertObjectX:5", Text("MIIcontent"));
    // Differs from the "F1" used for the lookup, so a test can tell the thumbprint read from the
    // certificate from the one the caller gave.
    on("ICertObjectX:2", Text("F1-THUMB"));
    on("ICertObjectX:41", Text("SIG"));
    on("ICertObjectX:63", Int(0));
    on("ICertObjectX:51", Int(0));
    on("IBase64X:2", Text("ZA=="));
  }
  // Signs by the thumbprint "F1" and checks the outputs on success. A signature served from what
  // was kept must therefore give the same texts as the first one, although the control is not
  // asked for them again.
  int silent(const std::string& pwd, const std::string& alg = "") {
    std::string cert, finger = "F1", signData, base64Data, errText;
    const int code =
        keeping_.Pkcs1Silent("d", cert, finger, pwd, signData, alg, base64Data, errText, 0);
    if (code == 0) {
      EXPECT_EQ(cert, "MIIcontent");
      EXPECT_EQ(finger, "F1-THUMB");
      EXPECT_EQ(signData, "SIG");
    }
    return code;
  }

  // The base fixture's adapter_ keeps nothing, so a test can compare the two.
  CQuenlidaNew keeping_{CQuenlidaNew::Keeping::kPerThread};
};

}  // namespace

TEST_F(KeptTest, SignaturesByOneThumbprintShareTheLookupAndTheCertificatesTexts) {
  certificate();
  // The first signature fills what is kept. The live count stays at 2, the collection and the
  // certificate, and returns to 2 once the Base64 object is gone.
  ASSERT_EQ(silent("123456"), 0);
  EXPECT_EQ(calls(),
            (Calls{"new ICertCollectionX", "ICertCollectionX:8 FindByFinger \"F1\"",
                   "new ICertObjectX", "ICertObjectX:69 DeviceSN",
                   "ICertObjectX:63 VerifyPIN \"123456\"", "ICertObjectX:41 Pkcs1Sign v\"d\"",
                   "ICertObjectX:5 Content", "ICertObjectX:2 ThumbprintSHA1", "unload? live=2",
                   "new IBase64X", "IBase64X:2 EncodeString \"d\"", "unload? live=2"}));
  // The next one verifies its own PIN and signs: nothing else reaches the control.
  control().clear();
  // The replies are put again after each clear, so a call that should not happen would still
  // succeed and be seen in the record.
  certificate();
  ASSERT_EQ(silent("654321"), 0);
  EXPECT_EQ(calls(), (Calls{"ICertObjectX:63 VerifyPIN \"654321\"",
                            "ICertObjectX:41 Pkcs1Sign v\"d\"", "unload? live=2", "new IBase64X",
                            "IBase64X:2 EncodeString \"d\"", "unload? live=2"}));
  // A description by the same thumbprint reads only what was not read yet.
  control().clear();
  certificate();
  CertInfo info;
  std::string errText;
  // Content and the thumbprint were read by the signatures and come from what was kept. Subject
  // was not read yet, so it is asked for now.
  ASSERT_EQ(keeping_.GetCertInfo(0, "", "F1", info, errText, 0, 0, "", "", 0), 0);
  EXPECT_EQ(info.Content, "MIIcontent");
  EXPECT_EQ(info.ThumbprintSHA1, "F1-THUMB");
  EXPECT_FALSE(Has(calls(), "ICertCollectionX:8 FindByFinger \"F1\""));
  EXPECT_FALSE(Has(calls(), "ICertObjectX:5 Content"));
  EXPECT_TRUE(Has(calls(), "ICertObjectX:1 Subject"));
  // Another thumbprint is looked up in the kept collection.
  control().clear();
  certificate();
  ASSERT_EQ(keeping_.GetCertInfo(0, "", "F2", info, errText, 0, 0, "", "", 0), 0);
  // The first call is the lookup itself and not "new ICertCollectionX", so the collection is
  // shared between thumbprints while certificates are not.
  EXPECT_EQ(at(calls(), 0), "ICertCollectionX:8 FindByFinger \"F2\"");
}

TEST_F(KeptTest, AKeptCertificateServesOnlyWhereNothingLeftInItChangesTheOutcome) {
  using Op = std::function<void(CQuenlidaNew&)>;
  // The lambdas hold plain pointers, which is enough because the arguments are string literals.
  auto silentWith = [](const char* pwd, const char* alg) -> Op {
    return [pwd, alg](CQuenlidaNew& a) {
      std::string cert, finger = "F1", signData, base64Data, errText;
      a.Pkcs1Silent("d", cert, finger, pwd, signData, alg, base64Data, errText, 0);
    };
  };
  // Signs through Pkcs1, which takes no PIN. A login left in the object by an earlier operation
  // would therefore decide whether it succeeds.
  const Op pkcs1WithoutPin = [](CQuenlidaNew& a) {
    std::string cert, finger = "F1", signData, base64Data, errText;
    a.Pkcs1("d", cert, finger, signData, "", base64Data, errText, 0, 0, 0);
  };
  auto verifyWith = [](const char* alg) -> Op {
    return [alg](CQuenlidaNew& a) {
      std::string cert, finger = "F1", errText;
      a.Pkcs1Verify("ZA==", cert, finger, "SIG", alg, errText, 0);
    };
  };
  auto infoWith = [](int keyUsage) -> Op {
    return [keyUsage](CQuenlidaNew& a) {
      CertInfo info;
      std::string errText;
      a.GetCertInfo(keyUsage, "", "F1", info, errText, 0, 0, "", "", 0);
    };
  };
  // Each case runs two operations on the same thumbprint and says whether the second may use the
  // first one's certificate object. After "SHA256" a call without an algorithm needs a new object,
  // since the old algorithm would still apply, while a call with "SM3" may share because it puts
  // its own.
  const struct {
    const char* name;
    Op first, second;
    bool shared;
  } cases[] = {
      {"an algorithm put earlier would stay", silentWith("1", "SHA256"), silentWith("1", ""),
       false},
      {"an algorithm put again replaces it", silentWith("1", "SHA256"), silentWith("1", "SM3"),
       true},
      {"a PIN verified first ends an earlier login", pkcs1WithoutPin, silentWith("1", ""), true},
      {"a login would sign without the caller's PIN", silentWith("1", ""), pkcs1WithoutPin, false},
      {"an empty PIN verifies nothing", silentWith("1", ""), silentWith("", ""), false},
      {"a verification uses no key", silentWith("1", ""), verifyWith(""), true},
      {"a verification's algorithm would stay", verifyWith("SHA1"), silentWith("1", ""), false},
      {"a description uses nothing of the object", silentWith("1", "SHA256"), infoWith(0), true},
      {"a key usage filter goes to a collection of its own", silentWith("1", ""), infoWith(32),
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with nothing kept, otherwise the certificate left by the case before could
    // serve its first operation.
    CQuenlidaNew::ReleaseThreadObjects();
    control().clear();
    certificate();
    c.first(keeping_);
    // Drops the first operation's calls, so a lookup found below belongs to the second.
    control().clear();
    certificate();
    c.second(keeping_);
    // Sharing shows as the absence of a lookup by "F1".
    EXPECT_EQ(!Has(calls(), "ICertCollectionX:8 FindByFinger \"F1\""), c.shared);
  }
}

TEST_F(KeptTest, NothingIsKeptByAnAdapterThatDoesNotKeepOrForAChoiceByDialog) {
  certificate();
  ASSERT_EQ(silent("123456"), 0);
  control().clear();
  certificate();
  std::string cert, finger = "F1", signData, base64Data, errText;
  // The thread already holds a certificate for "F1", yet this adapter makes a collection and looks
  // it up again.
  ASSERT_EQ(adapter_.Pkcs1Silent("d", cert, finger, "1", signData, "", base64Data, errText, 0), 0);
  EXPECT_EQ(at(calls(), 0), "new ICertCollectionX");
  EXPECT_EQ(at(calls(), 1), "ICertCollectionX:8 FindByFinger \"F1\"");
  // Without a thumbprint the certificate is chosen afresh, in a collection of its own.
  control().clear();
  certificate();
  on("ICertCollectionX:10", Object());
  // The call above filled both outputs. Left as they are, they would name a certificate and no
  // dialog would be shown.
  cert.clear();
  finger.clear();
  ASSERT_EQ(keeping_.Pkcs1Silent("d", cert, finger, "1", signData, "", base64Data, errText, 0), 0);
  EXPECT_EQ(at(calls(), 0), "new ICertCollectionX");
  EXPECT_TRUE(Has(calls(), "ICertCollectionX:10 SelectCertificateDialog"));
}

// Each change the token store makes drops what is kept: the next signature looks its
// certificate up again. A PIN accepted on a token that has all its tries changes nothing.
TEST_F(KeptTest, EveryChangeOfThePcsTokensDropsWhatIsKept) {
  std::string error;
  tokenstore::NewToken wanted;
  wanted.serial = "KEPT-1";
  wanted.userPin = "123456";
  wanted.adminPin = "12345678";
  ASSERT_TRUE(tokenstore::addToken(wanted, &error)) << error;
  ASSERT_TRUE(tokenstore::plug("KEPT-1", &error)) << error;
  const tokenstore::KeyRef signing{"KEPT-1", wanted.application, wanted.container,
                                   tokenstore::Usage::Signing};
  int left = 0;
  // The cases run in this order on one token and build on each other. The right PIN comes first,
  // while the token still has all its tries, the PIN is changed after both checks of the old one,
  // and the token is plugged in again before its key pair and container are touched.
  const struct {
    const char* name;
    std::function<bool()> change;
    bool drops;
  } cases[] = {
      {"the right PIN",
       [&] {
         return tokenstore::verifyPin("KEPT-1", tokenstore::PinKind::User, "123456", &left) ==
                tokenstore::PinResult::Ok;
       },
       false},
      {"a wrong PIN",
       [&] {
         return tokenstore::verifyPin("KEPT-1", tokenstore::PinKind::User, "000000", &left) ==
                tokenstore::PinResult::Wrong;
       },
       true},
      {"a new user PIN",
       [&] {
         return tokenstore::changePin("KEPT-1", tokenstore::PinKind::User, "123456", "654321",
                                      &left) == tokenstore::PinResult::Ok;
       },
       true},
      {"pulled out", [&] { return tokenstore::unplug("KEPT-1", &error); }, true},
      {"plugged in", [&] { return tokenstore::plug("KEPT-1", &error); }, true},
      {"a new key pair, which takes its certificate",
       [&] {
         return tokenstore::generateKeyPair(signing, tokenstore::KeyType::Rsa2048) ==
                tokenstore::StoreResult::Ok;
       },
       true},
      {"the container deleted",
       [&] { return tokenstore::deleteContainer(signing) == tokenstore::StoreResult::Ok; }, true},
      {"another token added",
       [&] {
         // A copy with another serial. Even a token that has nothing to do with the kept
         // certificate drops what is kept.
         tokenstore::NewToken other = wanted;
         other.serial = "KEPT-2";
         return tokenstore::addToken(other, &error);
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    control().clear();
    certificate();
    // Makes sure that something is kept before the change. The PIN "1" goes to the fake control,
    // which accepts it, and not to the token store.
    ASSERT_EQ(silent("1"), 0);
    ASSERT_TRUE(c.change()) << error;
    control().clear();
    certificate();
    ASSERT_EQ(silent("1"), 0);
    // The collection goes together with the certificate: after a change both are made anew, and
    // after the right PIN neither is.
    EXPECT_EQ(Has(calls(), "ICertCollectionX:8 FindByFinger \"F1\""), c.drops);
    EXPECT_EQ(Has(calls(), "new ICertCollectionX"), c.drops);
  }
}

TEST_F(KeptTest, AControlThatIsNoLongerRegisteredIsNotUsedThroughWhatWasKept) {
  certificate();
  ASSERT_EQ(silent("1"), 0);
  unregister(kCertCollection);
  control().clear();
  certificate();
  // The kept objects could still answer, but the registration is checked first and the result is
  // 8002, as for an adapter that keeps nothing.
  EXPECT_EQ(silent("1"), 8002);
  // At most the question about unloading may be recorded, with no object alive, so what was kept
  // has been released by then.
  EXPECT_TRUE(calls().empty() || calls() == Calls{"unload? live=0"});
  // Registers the fake control's library again under the same class.
  ASSERT_EQ(
      platform::reg::writeString(platform::reg::Root::ClassesRoot,
                                 std::string("CLSID\\") + kCertCollection + "\\InprocServer32", "",
                                 FAKE_CONTROL_DLL),
      0);
  control().clear();
  certificate();
  ASSERT_EQ(silent("1"), 0);
  // Objects from before the gap are not taken up again; a new collection is made.
  EXPECT_EQ(at(calls(), 0), "new ICertCollectionX");
}
