#include "token_fixture.h"

namespace quenlida::test {

namespace {

class Pin : public TokenTest {
 protected:
  static int32_t verifyPin(const ComPtr<ICertObjectX>& cert, const std::string& pin) {
    int32_t r = 12345;
    EXPECT_EQ(cert->VerifyPIN(Bstr::fromAnsi(pin).get(), &r), S_OK);
    return r;
  }
  // The results of the three kinds of signing call, empty when refused, with their codes.
  static std::vector<std::pair<std::string, int32_t>> signAll(const ComPtr<ICertObjectX>& cert) {
    std::vector<std::pair<std::string, int32_t>> results;
    Bstr s;
    EXPECT_EQ(cert->Pkcs1Sign(Variant::fromAnsi("abc").get(), s.out()), S_OK);
    results.push_back({s.toAnsi(), code(cert)});
    EXPECT_EQ(cert->Pkcs1SignDigest(Variant::fromAnsi(std::string(64, 'a')).get(),
                                    Bstr::fromAnsi("SHA256").get(), s.out()),
              S_OK);
    results.push_back({s.toAnsi(), code(cert)});
    EXPECT_EQ(cert->Pkcs7Sign(Variant::fromAnsi("abc").get(), 0, s.out()), S_OK);
    results.push_back({s.toAnsi(), code(cert)});
    return results;
  }
};

}  // namespace

TEST_F(Pin, WrongPinsCountDownAndTheLastLocksTheToken) {
  auto cert = signingCert(kRsaSerial);
  EXPECT_EQ(verifyPin(cert, "000000"), 2);  // the tries left
  EXPECT_EQ(code(cert), kErrPinWrong);
  EXPECT_EQ(errorText(cert), "the user PIN is wrong");
  EXPECT_EQ(retriesLeft(kRsaSerial), 2);
  EXPECT_EQ(verifyPin(cert, kPin), 0);  // the right PIN restores the tries
  EXPECT_EQ(retriesLeft(kRsaSerial), 3);
  for (auto [result, signed_] : signAll(cert)) {
    EXPECT_FALSE(result.empty());  // the session needs no PIN prompt
    EXPECT_EQ(signed_, 0);
  }

  EXPECT_EQ(verifyPin(cert, "1"), 2);
  EXPECT_EQ(verifyPin(cert, ""), 1);               // an empty PIN is a wrong one too
  EXPECT_EQ(verifyPin(cert, "2"), kErrPinLocked);  // never 0, never a count
  EXPECT_EQ(errorText(cert), "the user PIN of token RSA-TOKEN is locked");
  EXPECT_EQ(retriesLeft(kRsaSerial), 0);
  EXPECT_EQ(verifyPin(cert, kPin), kErrPinLocked);

  // Every signing call refuses, from this object and from a new one, and asks for no PIN.
  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));
  for (const auto& c : {cert, signingCert(kRsaSerial)}) {
    for (auto [result, code] : signAll(c)) {
      EXPECT_TRUE(result.empty());
      EXPECT_EQ(code, kErrPinLocked);
    }
  }
  EXPECT_EQ(platform::dialog::pendingAnswers(), 1u);
  // The other token is not touched.
  EXPECT_EQ(verifyPin(signingCert(kSm2Serial), kPin), 0);
}

TEST_F(Pin, SigningWithoutASessionAsksForThePin) {
  namespace dialog = platform::dialog;
  auto cert = signingCert(kSm2Serial);
  Bstr s;
  auto sign = [&] {
    EXPECT_EQ(cert->Pkcs1Sign(Variant::fromAnsi("abc").get(), s.out()), S_OK);
    return !s.empty();
  };
  EXPECT_FALSE(sign());  // no answer queued nor standing: cancelled
  EXPECT_EQ(code(cert), kErrPinCancelled);
  ASSERT_TRUE(dialog::queueCancel());
  EXPECT_FALSE(sign());
  EXPECT_EQ(code(cert), kErrPinCancelled);
  EXPECT_EQ(retriesLeft(kSm2Serial), 3);

  ASSERT_TRUE(tokendialogs::queueAnswer("000000"));
  EXPECT_FALSE(sign());
  EXPECT_EQ(code(cert), kErrPinWrong);
  EXPECT_EQ(errorText(cert), "the user PIN is wrong, 2 tries left");
  EXPECT_EQ(retriesLeft(kSm2Serial), 2);

  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));
  EXPECT_TRUE(sign());
  EXPECT_TRUE(sign());  // the session stays open: nothing more is asked
  EXPECT_EQ(dialog::pendingAnswers(), 0u);

  // A standing PIN answers a new object; one for another token does not.
  auto other = signingCert(kRsaSerial);
  ASSERT_TRUE(tokendialogs::setStandingPin(kSm2Serial, kPin));
  EXPECT_EQ(other->Pkcs1Sign(Variant::fromAnsi("abc").get(), s.out()), S_OK);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(code(other), kErrPinCancelled);
  cert = signingCert(kSm2Serial);
  EXPECT_TRUE(sign());

  // Pulled out, the token signs no more, session or not.
  std::string error;
  ASSERT_TRUE(tokenstore::unplug(kSm2Serial, &error));
  EXPECT_FALSE(sign());
  EXPECT_EQ(code(cert), kErrTokenAbsent);
  EXPECT_EQ(verifyPin(cert, kPin), kErrTokenAbsent);
  EXPECT_EQ(retriesLeft(kSm2Serial), 3);  // no try spent on an absent token
}

TEST_F(Pin, NoPinReachesTheLogs) {
  auto cert = signingCert(kRsaSerial);
  ::testing::internal::CaptureStderr();
  verifyPin(cert, "000000");
  ASSERT_TRUE(tokendialogs::queueAnswer(kPin));
  Bstr s;
  EXPECT_EQ(signingCert(kRsaSerial)->Pkcs1Sign(Variant::fromAnsi("abc").get(), s.out()), S_OK);
  ASSERT_TRUE(tokendialogs::setStandingPin(kRsaSerial, kPin));
  EXPECT_EQ(signingCert(kRsaSerial)->Pkcs1Sign(Variant::fromAnsi("abc").get(), s.out()), S_OK);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(s.empty());
  EXPECT_NE(log.find("RSA-TOKEN"), std::string::npos);  // the prompts were logged...
  EXPECT_EQ(log.find(kPin), std::string::npos);         // ...without the PIN
  EXPECT_EQ(log.find("000000"), std::string::npos);
  EXPECT_EQ(log.find("PRIVATE KEY"), std::string::npos);
}

}  // namespace quenlida::test
