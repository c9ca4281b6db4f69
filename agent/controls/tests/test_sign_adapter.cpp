// Certificate choice, signing, verification and certificate information against the recording
// fake control.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "fake_fixture.h"
#include "support/log.h"

using namespace fake;

namespace {

// Runs the adapter against scripted control replies and compares its return code, its reference
// outputs and the exact order of recorded calls. A test scripts replies with on(), keyed by
// interface and position, calls the adapter and then reads the record through calls() or
// callsFrom(). Scenarios shared by the signing family loop over kMembers, whose lambdas level out
// the different parameter lists. Replies and the record are shared state, so a loop clears the
// control before scripting its next case. LogText() serves the check that a PIN does not end up in
// the log.
std::string LogText() {
  std::ifstream in(tarnwick::CLog::GetInstance()->filePath(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What a signing operation leaves in its reference parameters.
struct Outputs {
  // The marker texts tell an output that was left alone from one that was emptied. cert and finger
  // start empty because they are inputs too: a non-empty value names a certificate and bypasses
  // the choice.
  std::string cert, finger, signData = "sig before", base64Data = "b64 before", errText;
};

// One member of the signing family, called with the same request values.
struct Member {
  // Also decides the PIN tests, since TakesPin() compares this text with "Pkcs1" and "Pkcs7";
  // renaming an entry can change which tests cover it.
  const char* name;
  // The part before the first space doubles as the reply key: "ICertObjectX:58 Pkcs1SignBase64
  // ..." gives "ICertObjectX:58". Interface and position must therefore stay in front, with a
  // single space after them.
  const char* signCall;  // the line the signing call records, data "d"
  const char* algCall;   // the line of the algorithm put, alg "ALG"; null: none
  // The result for an empty signature when the control reports error code 0; any other control
  // code is returned in its place.
  int ownCode;
  const char* ownText;
  // False for the PKCS#7 members, which have no such parameter, so the marker in Outputs must
  // survive their call.
  bool base64Data;
  // True where one loaded certificate is taken without asking when defaultSelect is 1; false where
  // the dialog is shown even then.
  bool fullRule;
  // Carries both pwd and defaultSelect for a uniform call. A lambda whose member lacks one of them
  // leaves that parameter unnamed and drops it.
  std::function<int(CQuenlidaNew&, Outputs&, const std::string& pwd, int defaultSelect)> call;
};

// The recorded lines depend on the literals in the lambdas: data "d", algorithm "ALG" and, for
// PKCS#7, the flag 1 that ends the signing line. Change a literal and its line together.
// Pkcs1Digest has no algorithm put because it hands "ALG" to the signing call as a second
// argument.
const Member kMembers[] = {
    {"Pkcs1", "ICertObjectX:41 Pkcs1Sign v\"d\"", "ICertObjectX:32 Pkcs1Alg \"ALG\"", 8009,
     "pkcs1 empty", true, true,
     [](CQuenlidaNew& a, Outputs& o, const std::string&, int ds) {
       return a.Pkcs1("d", o.cert, o.finger, o.signData, "ALG", o.base64Data, o.errText, 0, ds, 0);
     }},
    {"Pkcs1Silent", "ICertObjectX:41 Pkcs1Sign v\"d\"", "ICertObjectX:32 Pkcs1Alg \"ALG\"", 8009,
     "pkcs1 empty", true, false,
     [](CQuenlidaNew& a, Outputs& o, const std::string& pwd, int) {
       // The silent form has a single trailing number and no defaultSelect or noCertErr, which is
       // why the lambda ignores its last parameter and fullRule is false.
       return a.Pkcs1Silent("d", o.cert, o.finger, pwd, o.signData, "ALG", o.base64Data, o.errText,
                            0);
     }},
    {"Pkcs1Digest", "ICertObjectX:45 Pkcs1SignDigest v\"d\" \"ALG\"", nullptr, 8009, "pkcs1 empty",
     true, true,
     [](CQuenlidaNew& a, Outputs& o, const std::string& pwd, int ds) {
       return a.Pkcs1Digest("d", o.cert, o.finger, pwd, o.signData, "ALG", o.base64Data, o.errText,
                            0, ds, 0);
     }},
    {"Pkcs1Base64", "ICertObjectX:58 Pkcs1SignBase64 \"d\"", "ICertObjectX:32 Pkcs1Alg \"ALG\"",
     8009, "PKCS1Base64 empty", true, true,
     [](CQuenlidaNew& a, Outputs& o, const std::string& pwd, int ds) {
       return a.Pkcs1Base64("d", o.cert, o.finger, pwd, o.signData, "ALG", o.base64Data, o.errText,
                            0, ds, 0);
     }},
    {"Pkcs1Utf8String", "ICertObjectX:42 Pkcs1SignUtf8 v\"d\"", "ICertObjectX:32 Pkcs1Alg \"ALG\"",
     8009, "PKCS1Base64 empty", true, true,
     [](CQuenlidaNew& a, Outputs& o, const std::string& pwd, int ds) {
       return a.Pkcs1Utf8String("d", o.cert, o.finger, pwd, o.signData, "ALG", o.base64Data,
                                o.errText, 0, ds, 0);
     }},
    {"Pkcs7", "ICertObjectX:46 Pkcs7Sign v\"d\" 1", "ICertObjectX:40 Pkcs7Alg \"ALG\"", 8011,
     "pkcs7 empty", false, true,
     [](CQuenlidaNew& a, Outputs& o, const std::string&, int ds) {
       return a.Pkcs7("d", o.cert, o.finger, 1, o.signData, "ALG", o.errText, 0, ds, 0);
     }},
    {"Pkcs7Silent", "ICertObjectX:46 Pkcs7Sign v\"d\" 1", "ICertObjectX:40 Pkcs7Alg \"ALG\"", 8011,
     "pkcs7 empty", false, false,
     [](CQuenlidaNew& a, Outputs& o, const std::string& pwd, int) {
       return a.Pkcs7Silent("d", o.cert, o.finger, pwd, 1, o.signData, "ALG", o.errText, 0);
     }},
};

// Pkcs1 and Pkcs7 have no PIN parameter, so the PIN tests must skip them: their lambdas would drop
// the PIN and no VerifyPIN call would be recorded.
bool TakesPin(const Member& m) {
  return std::string(m.name) != "Pkcs1" && std::string(m.name) != "Pkcs7";
}

// VerifyTest and CertInfoTest are aliases of this class, so a change here reaches those tests as
// well.
class SignTest : public FakeControlTest {
 protected:
  // A certificate found by the thumbprint "F1", with its content and thumbprint.
  void certificateByFinger() {
    // The reply is keyed by position and not by argument, so the test itself has to pass a
    // non-empty thumbprint to send the adapter to FindByFinger. The thumbprint read back differs
    // from "F1" on purpose, which shows whether the output was rewritten.
    on("ICertCollectionX:8", Object());
    on("ICertObjectX:5", Text("MIIcontent"));
    on("ICertObjectX:2", Text("F1-THUMB"));
  }
};

}  // namespace

TEST_F(SignTest, Pkcs1ChoosesLoadsSignsAndEncodesTheData) {
  on("ICertCollectionX:16", Int(1));
  on("ICertCollectionX:9", Object());
  on("ICertObjectX:41", Text("SIG"));
  on("ICertObjectX:5", Text("MIIcontent"));
  on("ICertObjectX:2", Text("THUMB"));
  // The real Base64 of the UTF-8 data: the bytes E6 95 B0 give "5pWw" and E6 8D AE give "5o2u".
  on("IBase64X:2", Text("5pWw5o2u"));
  Outputs o;
  // The three trailing numbers are the crypto interface, defaultSelect and noCertErr. With one
  // certificate loaded and defaultSelect 1, the adapter takes index 0 and shows no dialog.
  EXPECT_EQ(adapter_.Pkcs1("数据", o.cert, o.finger, o.signData, "SHA256", o.base64Data, o.errText,
                           3, 1, 0),
            0);
  EXPECT_EQ(o.signData, "SIG");
  EXPECT_EQ(o.cert, "MIIcontent");
  EXPECT_EQ(o.finger, "THUMB");
  EXPECT_EQ(o.base64Data, "5pWw5o2u");
  // The whole record is compared, so order counts: filters before Load, the algorithm before
  // signing, and the certificate's details only after the signature. The unload question comes
  // twice, once after the certificate objects and once after the Base64 object, each time with no
  // object alive.
  EXPECT_EQ(calls(),
            (Calls{"new ICertCollectionX", "ICertCollectionX:15 CryptoInterface 3",
                   "ICertCollectionX:2 KeyUsage 32", "ICertCollectionX:16 Load",
                   "ICertCollectionX:9 GetAt 0", "new ICertObjectX",
                   "ICertObjectX:32 Pkcs1Alg \"SHA256\"", "ICertObjectX:41 Pkcs1Sign v\"数据\"",
                   "ICertObjectX:5 Content", "ICertObjectX:2 ThumbprintSHA1", "unload? live=0",
                   "new IBase64X", "IBase64X:2 EncodeString \"数据\"", "unload? live=0"}));
}

TEST_F(SignTest, FullRuleOfTheCertificateChoice) {
  struct {
    int loaded, defaultSelect, noCertErr;
    bool getAtGives, dialogGives;
    int expectedCode;
    // For a successful row this list stops at the creation of the certificate object; the signing
    // calls that follow are cut off before the comparison.
    Calls choiceCalls;  // after Load
  } cases[] = {
      {0, 0, 1, false, false, 8007, {}},
      {0, 0, 0, false, false, 8004, {"ICertCollectionX:10 SelectCertificateDialog"}},
      {1, 1, 0, true, false, 0, {"ICertCollectionX:9 GetAt 0", "new ICertObjectX"}},
      {1, 1, 0, false, false, 8010, {"ICertCollectionX:9 GetAt 0"}},
      {2,
       1,
       0,
       false,
       true,
       0,
       {"ICertCollectionX:10 SelectCertificateDialog", "new ICertObjectX"}},
      {1,
       0,
       1,
       false,
       true,
       0,
       {"ICertCollectionX:10 SelectCertificateDialog", "new ICertObjectX"}},
  };
  // The rows separate four outcomes. Nothing loaded with noCertErr 1 gives 8007 without a dialog;
  // a dialog that returns no certificate gives 8004; exactly one loaded with defaultSelect 1 goes
  // to GetAt, where a null gives 8010; two loaded, or defaultSelect 0, ask the user.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.loaded << " loaded, defaultSelect " << c.defaultSelect
                                      << ", noCertErr " << c.noCertErr);
    control().clear();
    on("ICertCollectionX:16", Int(c.loaded));
    on("ICertCollectionX:9", c.getAtGives ? Object() : Null());
    on("ICertCollectionX:10", c.dialogGives ? Object() : Null());
    on("ICertObjectX:41", Text("SIG"));
    Outputs o;
    EXPECT_EQ(adapter_.Pkcs1("d", o.cert, o.finger, o.signData, "", o.base64Data, o.errText, 0,
                             c.defaultSelect, c.noCertErr),
              c.expectedCode);
    Calls expected = c.choiceCalls;
    if (c.expectedCode != 0) {
      // An early return fills nothing and makes no Base64 text.
      EXPECT_EQ(o.signData, "sig before");
      EXPECT_EQ(o.base64Data, "b64 before");
      EXPECT_EQ(o.errText, "");
      expected.push_back("unload? live=0");
    }
    Calls after = callsFrom("ICertCollectionX:16");
    // Drops the Load call itself and then trims the record to the expected length. For one
    // certificate with defaultSelect 1, the two entries left are GetAt and the new certificate
    // object.
    after.erase(after.begin());
    after.resize(std::min(after.size(), expected.size()));
    EXPECT_EQ(after, expected);
  }
}

// One certificate is loaded, which the full rule could take by itself with defaultSelect 1, yet
// the dialog is still called. Its null reply ends the operation with 8004 before a certificate
// object is made.
TEST_F(SignTest, PlainRuleAlwaysAsksTheUser) {
  on("ICertCollectionX:16", Int(1));
  on("ICertCollectionX:10", Null());
  Outputs o;
  EXPECT_EQ(
      adapter_.Pkcs1Silent("d", o.cert, o.finger, "", o.signData, "", o.base64Data, o.errText, 0),
      8004);
  EXPECT_EQ(calls(), (Calls{"new ICertCollectionX", "ICertCollectionX:2 KeyUsage 32",
                            "ICertCollectionX:16 Load",
                            "ICertCollectionX:10 SelectCertificateDialog", "unload? live=0"}));
}

TEST_F(SignTest, ACertificateNamedByContentWinsOverTheThumbprint) {
  on("ICertCollectionX:11", Object());
  on("ICertObjectX:41", Text("SIG"));
  on("ICertObjectX:2", Text("THUMB"));
  Outputs o;
  o.cert = "MIIgiven";
  o.finger = "OTHER";
  // The filter, defaultSelect and noCertErr are all non-zero to show that none of them matters
  // once a certificate is named. The given content is kept and not read back, while the thumbprint
  // "OTHER" is replaced by the one the certificate reports.
  EXPECT_EQ(adapter_.Pkcs1("d", o.cert, o.finger, o.signData, "", o.base64Data, o.errText, 5, 1, 1),
            0);
  EXPECT_EQ(o.cert, "MIIgiven");
  EXPECT_EQ(o.finger, "THUMB");
  // No filters, no load: the page named its certificate.
  EXPECT_EQ(calls(),
            (Calls{"new ICertCollectionX", "ICertCollectionX:11 CreateFromBase64 \"MIIgiven\"",
                   "new ICertObjectX", "ICertObjectX:41 Pkcs1Sign v\"d\"",
                   "ICertObjectX:2 ThumbprintSHA1", "unload? live=0", "new IBase64X",
                   "IBase64X:2 EncodeString \"d\"", "unload? live=0"}));
}

// With control code 0 the adapter answers 8010, otherwise with the control's code. The control's
// text is passed on in both cases, so code 0 with "not found" gives 8010 and "not found".
TEST_F(SignTest, ANamedCertificateThatIsMissingIsExplainedByTheCollection) {
  struct {
    bool byContent;
    int32_t controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {true, 0, "", 8010, ""},
      {true, 10201, "bad certificate", 10201, "bad certificate"},
      {false, 0, "not found", 8010, "not found"},
  };
  for (const auto& c : cases) {
    control().clear();
    on("ICertCollectionX:17", Int(c.controlCode));
    on("ICertCollectionX:19", Text(c.controlText));
    Outputs o;
    (c.byContent ? o.cert : o.finger) = "X";
    // Neither lookup has a scripted reply, and that stands for a certificate that was not found.
    // The adapter must not fall back to Load or the dialog, which the exact record below confirms.
    EXPECT_EQ(
        adapter_.Pkcs1("d", o.cert, o.finger, o.signData, "", o.base64Data, o.errText, 0, 0, 0),
        c.expectedCode);
    EXPECT_EQ(o.errText, c.expectedText);
    EXPECT_EQ(o.signData, "sig before");
    EXPECT_EQ(calls(), (Calls{"new ICertCollectionX",
                              c.byContent ? "ICertCollectionX:11 CreateFromBase64 \"X\""
                                          : "ICertCollectionX:8 FindByFinger \"X\"",
                              "ICertCollectionX:17 LastErrorCode",
                              "ICertCollectionX:19 LastErrorText", "unload? live=0"}));
  }
}

TEST_F(SignTest, EachMemberPutsItsAlgorithmAndCallsItsSigningPosition) {
  for (const Member& m : kMembers) {
    SCOPED_TRACE(m.name);
    control().clear();
    // Both GetAt and the dialog get a certificate, because members with the plain rule reach the
    // second and the others the first.
    on("ICertCollectionX:16", Int(1));
    on("ICertCollectionX:9", Object());
    on("ICertCollectionX:10", Object());
    on(std::string(m.signCall).substr(0, std::string(m.signCall).find(' ')), Text("SIG"));
    on("ICertObjectX:5", Text("MII"));
    on("ICertObjectX:2", Text("TH"));
    Outputs o;
    EXPECT_EQ(m.call(adapter_, o, "", 1), 0);
    EXPECT_EQ(o.signData, "SIG");
    EXPECT_EQ(o.cert, "MII");
    EXPECT_EQ(o.finger, "TH");
    // The data "d" is the single byte 0x64, whose bits 011001 and 00 padded to 000000 select "Z"
    // and "A", followed by two padding signs.
    EXPECT_EQ(o.base64Data, m.base64Data ? "ZA==" : "b64 before");  // the local codec: no reply
    Calls expected = callsFrom("new ICertObjectX");
    Calls wanted{"new ICertObjectX"};
    if (m.algCall) wanted.push_back(m.algCall);
    wanted.push_back(m.signCall);
    wanted.push_back("ICertObjectX:5 Content");
    wanted.push_back("ICertObjectX:2 ThumbprintSHA1");
    wanted.push_back("unload? live=0");
    // The comparison ends at the first unload question, since members that make Base64 text go on
    // to use another object after it.
    expected.resize(std::min(expected.size(), wanted.size()));
    EXPECT_EQ(expected, wanted);
    // The full rule takes the single certificate; the plain rule shows the dialog.
    EXPECT_EQ(
        at(callsFrom("ICertCollectionX:16"), 1),
        m.fullRule ? "ICertCollectionX:9 GetAt 0" : "ICertCollectionX:10 SelectCertificateDialog");
  }
}

// No signing reply is scripted, so the signature comes back empty. Unlike an early return, this
// path writes its outputs: signData becomes empty, the thumbprint is filled in and the Base64 text
// is still made. Control code 10010 is returned as it is, while code 0 falls back to the member's
// own code and text.
TEST_F(SignTest, AnEmptySignatureFailsButStillNamesTheCertificate) {
  for (const Member& m : kMembers) {
    for (int32_t controlCode : {0, 10010}) {
      SCOPED_TRACE(::testing::Message() << m.name << " control code " << controlCode);
      control().clear();
      on("ICertCollectionX:8", Object());
      on("ICertObjectX:33", Int(controlCode));
      on("ICertObjectX:35", Text(controlCode ? "token error" : ""));
      on("ICertObjectX:2", Text("TH"));
      Outputs o;
      o.finger = "F1";
      EXPECT_EQ(m.call(adapter_, o, "", 0), controlCode ? controlCode : m.ownCode);
      EXPECT_EQ(o.errText, controlCode ? "token error" : m.ownText);
      EXPECT_EQ(o.signData, "");
      EXPECT_EQ(o.finger, "TH");
      EXPECT_EQ(o.base64Data, m.base64Data ? "ZA==" : "b64 before");
    }
  }
}

TEST_F(SignTest, ARefusedPinStopsBeforeSigning) {
  // The VerifyPIN result is returned unchanged. A positive one is the number of tries left and is
  // appended to the control's text, even an empty one, so 2 with "" gives a text that starts with
  // a comma. A negative one gives the control's text alone, or ERR_VERIFY_USERPIN if that is
  // empty.
  struct {
    int32_t tries;
    const char* controlText;
    const char* expectedText;
  } cases[] = {
      {3, "PIN码错误", "PIN码错误,剩余尝试次数：3"},
      {2, "", ",剩余尝试次数：2"},
      {-5, "", "ERR_VERIFY_USERPIN"},
      {-5, "locked", "locked"},
  };
  for (const Member& m : kMembers) {
    if (!TakesPin(m)) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << m.name << " " << c.tries);
      control().clear();
      certificateByFinger();
      on("ICertObjectX:63", Int(c.tries));
      on("ICertObjectX:35", Text(c.controlText));
      Outputs o;
      o.finger = "F1";
      EXPECT_EQ(m.call(adapter_, o, "Pin#771302", 0), c.tries);
      EXPECT_EQ(o.errText, c.expectedText);
      // Still the caller's value and not the scripted "F1-THUMB": after a refusal the
      // certificate's details are not read.
      EXPECT_EQ(o.finger, "F1");
      EXPECT_EQ(o.cert, "");
      EXPECT_EQ(o.signData, "sig before");
      EXPECT_EQ(o.base64Data, "b64 before");
      // Everything from VerifyPIN to the end of the record is compared, so a signing call after
      // the refusal would fail the test.
      Calls expected = callsFrom("ICertObjectX:63");
      EXPECT_EQ(expected, (Calls{"ICertObjectX:63 VerifyPIN \"Pin#771302\"",
                                 "ICertObjectX:35 LastErrorText", "unload? live=0"}));
    }
  }
  // Checked once after all members and cases, so it covers each refusal above. The PIN is an
  // unusual text so that it cannot match some other number in the log.
  EXPECT_EQ(LogText().find("Pin#771302"), std::string::npos) << "a PIN reached the log";
}

TEST_F(SignTest, AnAcceptedPinIsCheckedAfterTheAlgorithmAndAnEmptyOneNotAtAll) {
  for (const Member& m : kMembers) {
    if (!TakesPin(m)) continue;
    SCOPED_TRACE(m.name);
    control().clear();
    certificateByFinger();
    on("ICertObjectX:63", Int(0));
    Outputs o;
    o.finger = "F1";
    m.call(adapter_, o, "123456", 0);
    Calls after = callsFrom("new ICertObjectX");
    ASSERT_GE(after.size(), 4u);
    // The token's tries left are asked first (a page's PIN is kept back from the last try); this
    // control cannot tell them, so the PIN is tried.
    EXPECT_EQ(at(after, m.algCall ? 2 : 1), "ICertObjectX:69 DeviceSN");
    EXPECT_EQ(at(after, m.algCall ? 3 : 2), "ICertObjectX:63 VerifyPIN \"123456\"");
    EXPECT_EQ(at(after, m.algCall ? 4 : 3), m.signCall);

    control().clear();
    certificateByFinger();
    // The first call writes the certificate's details back. A content left in cert would win over
    // the thumbprint, and the second call would then take another path.
    o = Outputs();
    o.finger = "F1";
    m.call(adapter_, o, "", 0);
    EXPECT_TRUE(callsFrom("ICertObjectX:63").empty());
  }
}

TEST_F(SignTest, AnEmptyAlgorithmIsNotPutButStillGoesWithTheDigest) {
  certificateByFinger();
  Outputs o;
  o.finger = "F1";
  adapter_.Pkcs1Digest("d", o.cert, o.finger, "", o.signData, "", o.base64Data, o.errText, 0, 0, 0);
  // Index 1 directly follows the new object, so finding the signing call there proves that no
  // algorithm was put. The empty text still travels as the digest call's second argument.
  EXPECT_EQ(at(callsFrom("new ICertObjectX"), 1), "ICertObjectX:45 Pkcs1SignDigest v\"d\" \"\"");
  control().clear();
  certificateByFinger();
  o = Outputs();
  o.finger = "F1";
  adapter_.Pkcs7("d", o.cert, o.finger, 0, o.signData, "", o.errText, 0, 0, 0);
  EXPECT_EQ(at(callsFrom("new ICertObjectX"), 1), "ICertObjectX:46 Pkcs7Sign v\"d\" 0");
}

TEST_F(SignTest, AFailedCallGives8005AndKeepsEveryOutput) {
  for (const char* key : {"ICertCollectionX:16", "ICertCollectionX:10", "ICertObjectX:41",
                          "ICertObjectX:5", "ICertObjectX:2"}) {
    SCOPED_TRACE(key);
    control().clear();
    const std::string failing = key;
    // Replies for one key are given in the order they were scripted, so a good reply must not be
    // queued ahead of the failing one.
    if (failing != "ICertCollectionX:10") on("ICertCollectionX:10", Object());
    if (failing != "ICertObjectX:41") on("ICertObjectX:41", Text("SIG"));
    on(key, Fail());
    Outputs o;
    EXPECT_EQ(
        adapter_.Pkcs1("d", o.cert, o.finger, o.signData, "", o.base64Data, o.errText, 0, 0, 0),
        8005);
    // Holds even when the thumbprint, the last read, fails after the control has already signed.
    // Outputs may therefore be written only once every control call has succeeded, and the library
    // is still let go at the end.
    EXPECT_EQ(o.signData, "sig before");
    EXPECT_EQ(o.cert, "");
    EXPECT_EQ(o.finger, "");
    EXPECT_EQ(o.base64Data, "b64 before");
    EXPECT_EQ(calls().back(), "unload? live=0");
  }
}

TEST_F(SignTest, WithoutTheControl8002) {
  // Removing the collection alone is enough to stop signing, verifying and certificate
  // information, because each starts by creating it. The empty record at the end shows that
  // nothing else was created first.
  unregister(kCertCollection);
  Outputs o;
  EXPECT_EQ(adapter_.Pkcs1("d", o.cert, o.finger, o.signData, "", o.base64Data, o.errText, 0, 0, 0),
            8002);
  EXPECT_EQ(adapter_.Pkcs7Silent("d", o.cert, o.finger, "1", 0, o.signData, "", o.errText, 0),
            8002);
  std::string cert, finger, errText;
  EXPECT_EQ(adapter_.Pkcs1Verify("b", cert, finger, "s", "", errText, 0), 8002);
  CertInfo info;
  EXPECT_EQ(adapter_.GetCertInfo(0, "", "", info, errText, 0, 0, "", "", 0), 8002);
  EXPECT_EQ(o.signData, "sig before");
  EXPECT_EQ(calls(), Calls{});
}

using VerifyTest = SignTest;

TEST_F(VerifyTest, Pkcs1VerifyUsesThePlainRuleAndTheSignatureThenTheData) {
  on("ICertCollectionX:10", Object());
  on("ICertObjectX:51", Int(0));
  on("ICertObjectX:5", Text("MII"));
  on("ICertObjectX:2", Text("TH"));
  std::string cert, finger, errText;
  // The adapter takes the data before the signature, but the control gets the signature first. The
  // data is handed on as the Base64 text it came in, without decoding.
  EXPECT_EQ(adapter_.Pkcs1Verify("ZGF0YQ==", cert, finger, "SIG", "SHA1", errText, 0), 0);
  EXPECT_EQ(cert, "MII");
  EXPECT_EQ(finger, "TH");
  EXPECT_EQ(calls(),
            (Calls{"new ICertCollectionX", "ICertCollectionX:2 KeyUsage 32",
                   "ICertCollectionX:16 Load", "ICertCollectionX:10 SelectCertificateDialog",
                   "new ICertObjectX", "ICertObjectX:32 Pkcs1Alg \"SHA1\"",
                   "ICertObjectX:51 Pkcs1Verify v\"SIG\" v\"ZGF0YQ==\"", "ICertObjectX:5 Content",
                   "ICertObjectX:2 ThumbprintSHA1", "unload? live=0"}));
}

// The same algorithm goes to both the PKCS#1 and the PKCS#7 property before the digest is
// verified; Pkcs1Verify puts only the first.
TEST_F(VerifyTest, Pkcs1VerifyDigestPutsBothAlgorithms) {
  certificateByFinger();
  on("ICertObjectX:36", Int(0));
  std::string cert, finger = "F1", errText;
  EXPECT_EQ(adapter_.Pkcs1VerifyDigest("DIGEST", cert, finger, "SIG", "SM3", errText, 0, 0, 0), 0);
  EXPECT_EQ(callsFrom("new ICertObjectX"),
            (Calls{"new ICertObjectX", "ICertObjectX:32 Pkcs1Alg \"SM3\"",
                   "ICertObjectX:40 Pkcs7Alg \"SM3\"",
                   "ICertObjectX:36 Pkcs1VerifyDigest v\"SIG\" v\"DIGEST\"",
                   "ICertObjectX:5 Content", "ICertObjectX:2 ThumbprintSHA1", "unload? live=0"}));
}

// Any result but 0 is a failure, whatever its sign. The result itself is not returned: -1 with
// control code 10301 gives 10301, and 1 with control code 0 gives 8009 with the adapter's own
// text.
TEST_F(VerifyTest, ASignatureThatDoesNotVerifyIsNeverASuccess) {
  struct {
    bool digest;
    int32_t result, controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {false, 1, 0, "", 8009, "pkcs1 verify err"},
      {false, -1, 10301, "bad signature", 10301, "bad signature"},
      {true, 1, 0, "", 8009, "pkcs1 verify err"},
  };
  for (const auto& c : cases) {
    control().clear();
    certificateByFinger();
    on(c.digest ? "ICertObjectX:36" : "ICertObjectX:51", Int(c.result));
    on("ICertObjectX:33", Int(c.controlCode));
    on("ICertObjectX:35", Text(c.controlText));
    std::string cert, finger = "F1", errText;
    const int code = c.digest
                         ? adapter_.Pkcs1VerifyDigest("D", cert, finger, "S", "", errText, 0, 0, 0)
                         : adapter_.Pkcs1Verify("D", cert, finger, "S", "", errText, 0);
    EXPECT_EQ(code, c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    // The certificate that was tried is still named.
    EXPECT_EQ(cert, "MIIcontent");
    EXPECT_EQ(finger, "F1-THUMB");
  }
}

TEST_F(VerifyTest, Pkcs7VerifyLoadsVerifiesAndReadsTheSigner) {
  // The two calls report success in opposite ways: LoadSignedData answers 1 and Verify answers 0.
  // Swapping the tests in the adapter would accept a signature that does not verify.
  on("IPkcs7VerifyX:11", Int(1));
  on("IPkcs7VerifyX:5", Int(0));
  on("IPkcs7VerifyX:10", Object());
  on("ICertObjectX:5", Text("MIIsigner"));
  on("IPkcs7VerifyX:6", Text("原文"));
  on("IPkcs7VerifyX:3", Text("5Y6f5paH"));
  std::string data = "原文", base64Data, cert, errText;
  EXPECT_EQ(adapter_.Pkcs7Verify("P7", 1, data, base64Data, cert, errText), 0);
  EXPECT_EQ(data, "原文");
  EXPECT_EQ(base64Data, "5Y6f5paH");
  EXPECT_EQ(cert, "MIIsigner");
  EXPECT_EQ(calls(), (Calls{"new IPkcs7VerifyX", "IPkcs7VerifyX:11 LoadSignedData v\"P7\"",
                            "IPkcs7VerifyX:7 DetachedData \"原文\"", "IPkcs7VerifyX:5 Verify",
                            "IPkcs7VerifyX:10 SignerCert 0", "new ICertObjectX",
                            "ICertObjectX:5 Content", "IPkcs7VerifyX:6 SignedContent",
                            "IPkcs7VerifyX:3 SignedContentBase64", "unload? live=0"}));
}

TEST_F(VerifyTest, Pkcs7VerifyHandsDataOnlyForADetachedSignature) {
  // Only the value 1 means detached; 2 and -1 count as attached, just like 0.
  for (int detach : {0, 2, -1}) {
    control().clear();
    on("IPkcs7VerifyX:11", Int(1));
    on("IPkcs7VerifyX:6", Text("content"));
    std::string data = "ignored", base64Data, cert = "cert before", errText;
    EXPECT_EQ(adapter_.Pkcs7Verify("P7", detach, data, base64Data, cert, errText), 0);
    EXPECT_EQ(data, "content");      // overwritten by what was signed
    EXPECT_EQ(cert, "cert before");  // no signer certificate came back
    for (const std::string& call : calls()) EXPECT_EQ(call.find("DetachedData"), std::string::npos);
  }
}

// A failed load gives 8026 with no text of its own, and a failed verification gives 8028 with one.
// In both, a non-zero control code and its text take precedence, and data, base64Data and cert
// keep what the caller put in.
TEST_F(VerifyTest, Pkcs7VerifyFailures) {
  struct {
    bool loads;
    int32_t verifyResult, controlCode;
    const char* controlText;
    int expectedCode;
    const char* expectedText;
  } cases[] = {
      {false, 0, 0, "", 8026, ""},
      {false, 0, 10401, "not PKCS#7", 10401, "not PKCS#7"},
      {true, 1, 0, "", 8028, "pkcs7 verify faild"},
      {true, 1, 10402, "digest mismatch", 10402, "digest mismatch"},
  };
  for (const auto& c : cases) {
    control().clear();
    on("IPkcs7VerifyX:11", Int(c.loads ? 1 : 0));
    on("IPkcs7VerifyX:5", Int(c.verifyResult));
    on("IPkcs7VerifyX:12", Int(c.controlCode));
    on("IPkcs7VerifyX:14", Text(c.controlText));
    std::string data = "d", base64Data = "b", cert = "c", errText;
    EXPECT_EQ(adapter_.Pkcs7Verify("P7", 0, data, base64Data, cert, errText), c.expectedCode);
    EXPECT_EQ(errText, c.expectedText);
    EXPECT_EQ(data, "d");
    EXPECT_EQ(base64Data, "b");
    EXPECT_EQ(cert, "c");
    EXPECT_EQ(calls().back(), "unload? live=0");
  }
}

using CertInfoTest = SignTest;

TEST_F(CertInfoTest, FiltersFirstThenEveryFieldButVersion) {
  on("ICertCollectionX:16", Int(1));
  on("ICertCollectionX:9", Object());
  on("ICertObjectX:1", Text("CN=张三"));
  on("ICertObjectX:2", Text("SHA1"));
  on("ICertObjectX:3", Text("MD5"));
  on("ICertObjectX:5", Text("MII"));
  on("ICertObjectX:6", Text("01AB"));
  on("ICertObjectX:7", Text("CN=Test CA"));
  on("ICertObjectX:9", Text("sha256RSA"));
  // The numbers and the texts name the same moments in UTC: 1700000000 is 2023-11-14 22:13:20.
  // They are separate control properties, and the adapter copies each without converting one into
  // the other.
  on("ICertObjectX:10", Int(1700000000));
  on("ICertObjectX:11", Int(1800000000));
  on("ICertObjectX:12", Text("2023-11-14 22:13:20"));
  on("ICertObjectX:13", Text("2027-01-15 08:00:00"));
  on("ICertObjectX:69", Text("SN0001"));
  CertInfo info;
  std::string errText;
  EXPECT_EQ(adapter_.GetCertInfo(16, "", "", info, errText, 2, 1, "张三", "Test CA", 0), 0);
  EXPECT_EQ(info.Subject, "CN=张三");
  EXPECT_EQ(info.ThumbprintSHA1, "SHA1");
  EXPECT_EQ(info.ThumbprintMD5, "MD5");
  EXPECT_EQ(info.Content, "MII");
  EXPECT_EQ(info.SerialNumber, "01AB");
  EXPECT_EQ(info.Issuer, "CN=Test CA");
  EXPECT_EQ(info.SignatureAlgorithm, "sha256RSA");
  EXPECT_EQ(info.NotBeforeTimestamp, 1700000000);
  EXPECT_EQ(info.NotAfterTimestamp, 1800000000);
  EXPECT_EQ(info.NotBeforeSystemTime, "2023-11-14 22:13:20");
  EXPECT_EQ(info.NotAfterSystemTime, "2027-01-15 08:00:00");
  EXPECT_EQ(info.DeviceSN, "SN0001");
  EXPECT_EQ(info.Version, "");
  // The order is part of the check and follows neither the position numbers nor Pkcs1: the key
  // usage comes before the crypto interface here, and the system times (12, 13) are read before
  // the timestamps (10, 11).
  EXPECT_EQ(calls(), (Calls{"new ICertCollectionX",
                            "ICertCollectionX:2 KeyUsage 16",
                            "ICertCollectionX:15 CryptoInterface 2",
                            "ICertCollectionX:4 SubjectContains \"张三\"",
                            "ICertCollectionX:6 IssuerContains \"Test CA\"",
                            "ICertCollectionX:16 Load",
                            "ICertCollectionX:9 GetAt 0",
                            "new ICertObjectX",
                            "ICertObjectX:1 Subject",
                            "ICertObjectX:2 ThumbprintSHA1",
                            "ICertObjectX:3 ThumbprintMD5",
                            "ICertObjectX:5 Content",
                            "ICertObjectX:6 SerialNumber",
                            "ICertObjectX:7 Issuer",
                            "ICertObjectX:9 SignatureAlgorithm",
                            "ICertObjectX:12 NotBeforeSystemTime",
                            "ICertObjectX:13 NotAfterSystemTime",
                            "ICertObjectX:10 NotBeforeTimestamp",
                            "ICertObjectX:11 NotAfterTimestamp",
                            "ICertObjectX:69 DeviceSN",
                            "unload? live=0"}));
}

TEST_F(CertInfoTest, KeyUsage0SetsNoFilterAndANamedCertificateIsNotLoaded) {
  on("ICertCollectionX:10", Object());
  CertInfo info;
  std::string errText;
  EXPECT_EQ(adapter_.GetCertInfo(0, "", "", info, errText, 0, 0, "", "", 0), 0);
  EXPECT_EQ(at(calls(), 1), "ICertCollectionX:16 Load");

  control().clear();
  on("ICertCollectionX:8", Object());
  // Unlike signing with a named certificate, the key usage filter is still set. The subject filter
  // is not, since the lookup follows directly at index 2.
  EXPECT_EQ(adapter_.GetCertInfo(32, "", "F1", info, errText, 0, 0, "张三", "", 0), 0);
  EXPECT_EQ(at(calls(), 1), "ICertCollectionX:2 KeyUsage 32");
  EXPECT_EQ(at(calls(), 2), "ICertCollectionX:8 FindByFinger \"F1\"");
}

TEST_F(CertInfoTest, NoCertificateLeavesTheRecordAsItWas) {
  on("ICertCollectionX:16", Int(0));
  CertInfo info;
  info.Subject = "before";
  std::string errText;
  EXPECT_EQ(adapter_.GetCertInfo(0, "", "", info, errText, 0, 0, "", "", 1), 8007);
  EXPECT_EQ(info.Subject, "before");
  on("ICertCollectionX:10", Object());
  // The serial number is read after the subject, both thumbprints and the content, so the failure
  // comes midway. The old subject must survive, which means the record may be filled only after
  // every read has succeeded.
  on("ICertObjectX:6", Fail());
  EXPECT_EQ(adapter_.GetCertInfo(0, "", "", info, errText, 0, 0, "", "", 0), 8005);
  EXPECT_EQ(info.Subject, "before");
}
