// Envelopes of texts and files and PKCS#1 signatures of files against the recording fake
// control: the certificate choice, the positions called, and how failures are explained.
#include <gtest/gtest.h>

#include <functional>

#include "fake_fixture.h"

using namespace fake;

namespace {

// What an operation leaves in its reference parameters.
struct Outputs {
  // Three of these start with text so that a test can tell an output left alone from one set to
  // empty. An empty answer from the control turns "env before" into "", while a control call that
  // fails outright leaves "env before" in place.
  std::string cert, finger, base64Data = "b64 before", envData = "env before",
                            signData = "sig before", errText;
};

// One of the eight operations, called with the same request values.
struct Operation {
  const char* name;
  int keyUsage;
  const char* algCall;   // the line of the algorithm put for alg "ALG"; null: none
  // The whole line is compared with the record. Position() cuts it down to the key under which a
  // reply is put.
  const char* mainCall;  // the line of the control call
  Reply success;         // what the control answers when it succeeds
  // An operation that gives text fails with an empty one, and an operation that gives a number
  // fails with anything but 0. The table uses 1, 7 and -1, so a check for positive values alone
  // would not pass.
  Reply failure;         // and when it fails
  // Returned when the control's last error code is 0, so that a failure does not come back as 0.
  int ownCode;
  // Used when the control's error text is empty. Code and text are chosen separately: a control
  // that answers 0 with a text gives this operation's code beside the control's text.
  const char* ownText;
  std::function<int(CQuenlidaNew&, Outputs&, const std::string& alg)> call;
};

// The closing 2 of each call reaches the control as "CryptoInterface 2". The later tests that pass
// 0 see no such call.
const Operation kOperations[] = {
    {"EnvSeal", 16, "ICertObjectX:30 EnvAlg \"ALG\"", "ICertObjectX:52 EnvSeal v\"5pWw5o2u\"",
     Text("ENVELOPE"), Text(""), 8012, "env empty",
     [](CQuenlidaNew& a, Outputs& o, const std::string& alg) {
       // The text is the six UTF-8 bytes E6 95 B0 E6 8D AE, whose Base64 is "5pWw5o2u". The
       // expected line therefore shows that the control gets the encoded form and not the text
       // itself.
       return a.EnvSeal("数据", alg, o.cert, o.finger, o.base64Data, o.envData, o.errText, 2);
     }},
    {"EnvOpen", 16, nullptr, "ICertObjectX:53 EnvOpen v\"ENVELOPE\"", Text("5pWw5o2u"), Text(""),
     8012, "env open empty",
     [](CQuenlidaNew& a, Outputs& o, const std::string&) {
       // The plain data comes before its Base64 here, the reverse of EnvSeal. Both are string
       // references, so swapped arguments would still compile.
       return a.EnvOpen("ENVELOPE", o.cert, o.finger, o.envData, o.base64Data, o.errText, 2);
     }},
    {"EnvSealFile", 16, "ICertObjectX:30 EnvAlg \"ALG\"",
     "ICertObjectX:54 EnvSealFile \"/d/合同.pdf\" \"/d/合同.env\"", Int(0), Int(1), 8012,
     "env file err",
     [](CQuenlidaNew& a, Outputs& o, const std::string& alg) {
       return a.EnvSealFile("/d/合同.pdf", "/d/合同.env", alg, o.cert, o.finger, o.errText, 2);
     }},
    {"EnvOpenFile", 16, nullptr, "ICertObjectX:55 EnvOpenFile \"/d/合同.env\" \"/d/合同.pdf\"",
     Int(0), Int(-1), 8013, "env file err",
     [](CQuenlidaNew& a, Outputs& o, const std::string&) {
       return a.EnvOpenFile("/d/合同.env", "/d/合同.pdf", o.cert, o.finger, o.errText, 2);
     }},
    {"ExtSealFile", 16, "ICertObjectX:30 EnvAlg \"ALG\"",
     "ICertObjectX:56 ExtSealFile \"/d/big.iso\" \"/d/big.env\"", Int(0), Int(7), 8018,
     "env big file err",
     [](CQuenlidaNew& a, Outputs& o, const std::string& alg) {
       return a.ExtSealFile("/d/big.iso", "/d/big.env", alg, o.cert, o.finger, o.errText, 2);
     }},
    {"ExtOpenFile", 16, nullptr, "ICertObjectX:57 ExtOpenFile \"/d/big.env\" \"/d/big.iso\"",
     Int(0), Int(1), 8019, "env open big file err",
     [](CQuenlidaNew& a, Outputs& o, const std::string&) {
       return a.ExtOpenFile("/d/big.env", "/d/big.iso", o.cert, o.finger, o.errText, 2);
     }},
    {"Pkcs1File", 32, "ICertObjectX:32 Pkcs1Alg \"ALG\"",
     "ICertObjectX:43 Pkcs1SignFile \"/d/a.txt\"", Text("SIG"), Text(""), 8021, "pkcs1 file empty",
     [](CQuenlidaNew& a, Outputs& o, const std::string& alg) {
       return a.Pkcs1File("/d/a.txt", o.cert, o.finger, o.signData, alg, o.errText, 2);
     }},
    {"Pkcs1VerifyFile", 32, "ICertObjectX:32 Pkcs1Alg \"ALG\"",
     "ICertObjectX:37 Pkcs1VerifyFile v\"SIG\" \"/d/a.txt\"", Int(0), Int(1), 8022,
     "pkcs1 file verify",
     [](CQuenlidaNew& a, Outputs& o, const std::string& alg) {
       // The adapter takes the path first and the signature later, while the control's call has
       // the signature before the path.
       return a.Pkcs1VerifyFile("/d/a.txt", o.cert, o.finger, "SIG", alg, o.errText, 2);
     }},
};

// The key of a recorded line: "ICertObjectX:52 EnvSeal v\"5pWw5o2u\"" gives "ICertObjectX:52". A
// line without a space is returned whole, because substr accepts npos as a length.
std::string Position(const char* line) {
  const std::string text(line);
  return text.substr(0, text.find(' '));
}

class EnvelopeTest : public FakeControlTest {
 protected:
  // The user picks a certificate in the control's dialog.
  void certificateFromTheDialog() {
    // Load answers the number of certificates. One is enough to show that a single certificate is
    // not taken without asking.
    on("ICertCollectionX:16", Int(1));
    on("ICertCollectionX:10", Object());
    on("ICertObjectX:5", Text("MIIcontent"));
    on("ICertObjectX:2", Text("THUMB"));
  }
};

}  // namespace

TEST_F(EnvelopeTest, EachOperationAsksTheUserWithItsKeyUsageAndCallsItsPosition) {
  for (const Operation& op : kOperations) {
    // With an empty algorithm the put must be missing from the record, so both forms run for each
    // operation.
    for (const char* alg : {"ALG", ""}) {
      SCOPED_TRACE(std::string(op.name) + " alg \"" + alg + "\"");
      control().clear();
      certificateFromTheDialog();
      on(Position(op.mainCall), op.success);
      Outputs o;
      EXPECT_EQ(op.call(adapter_, o, alg), 0);
      EXPECT_EQ(o.cert, "MIIcontent");
      EXPECT_EQ(o.finger, "THUMB");
      EXPECT_EQ(o.errText, "");
      // Even with one certificate loaded the user is asked: the plain rule.
      Calls wanted{"new ICertCollectionX",
                   "ICertCollectionX:15 CryptoInterface 2",
                   "ICertCollectionX:2 KeyUsage " + std::to_string(op.keyUsage),
                   "ICertCollectionX:16 Load",
                   "ICertCollectionX:10 SelectCertificateDialog",
                   "new ICertObjectX"};
      // The algorithm is put on the certificate object before the main call, which works with it.
      // Operations without an algCall ignore the argument.
      if (op.algCall && *alg) wanted.push_back(op.algCall);
      wanted.push_back(op.mainCall);
      wanted.push_back("ICertObjectX:5 Content");
      wanted.push_back("ICertObjectX:2 ThumbprintSHA1");
      // The count of live objects is 0 when unloading is asked, so the adapter has released both
      // objects by then.
      wanted.push_back("unload? live=0");
      EXPECT_EQ(calls(), wanted);
    }
  }
}

TEST_F(EnvelopeTest, AFailureTakesTheControlsCodeOrTheOperationsOwnAndStillNamesTheCertificate) {
  struct {
    int32_t controlCode;
    const char* controlText;
  } cases[] = {{0, ""}, {0, "the envelope is damaged"}, {10008, "wrong key"}};
  // With EnvSeal the three cases give 8012 with "env empty", 8012 with "the envelope is damaged",
  // and 10008 with "wrong key".
  for (const Operation& op : kOperations) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << op.name << " control code " << c.controlCode << " \""
                                        << c.controlText << "\"");
      control().clear();
      // A thumbprint is given below, so the certificate comes from the lookup at position 8 and no
      // dialog is scripted.
      on("ICertCollectionX:8", Object());
      on(Position(op.mainCall), op.failure);
      on("ICertObjectX:33", Int(c.controlCode));
      on("ICertObjectX:35", Text(c.controlText));
      on("ICertObjectX:2", Text("THUMB"));
      Outputs o;
      o.finger = "F1";
      EXPECT_EQ(op.call(adapter_, o, ""), c.controlCode ? c.controlCode : op.ownCode);
      EXPECT_EQ(o.errText, *c.controlText ? c.controlText : op.ownText);
      EXPECT_EQ(o.finger, "THUMB");
      EXPECT_EQ(o.cert, "");  // the certificate has no content in this fake
      // The order matters here: the last error is read directly after the failed call, before the
      // certificate's own properties are read.
      Calls after = callsFrom(op.mainCall);
      EXPECT_EQ(after, (Calls{op.mainCall, "ICertObjectX:33 LastErrorCode",
                              "ICertObjectX:35 LastErrorText", "ICertObjectX:5 Content",
                              "ICertObjectX:2 ThumbprintSHA1", "unload? live=0"}));
    }
  }
}

TEST_F(EnvelopeTest, EarlyReturnsAndExceptionsLeaveEveryOutputAsItCame) {
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    // The user cancels the choice.
    control().clear();
    // Two certificates load and the dialog gives no object, which is how a cancelled choice looks
    // to the adapter.
    on("ICertCollectionX:16", Int(2));
    on("ICertCollectionX:10", Null());
    Outputs o;
    EXPECT_EQ(op.call(adapter_, o, "ALG"), 8004);
    EXPECT_EQ(o.cert, "");
    EXPECT_EQ(o.finger, "");
    EXPECT_EQ(o.base64Data, "b64 before");
    EXPECT_EQ(o.envData, "env before");
    EXPECT_EQ(o.signData, "sig before");
    // Nothing is recorded from the main position on, so a cancelled choice ends before the data
    // reaches the control.
    EXPECT_EQ(callsFrom(Position(op.mainCall)), Calls{});

    // The control call itself fails.
    control().clear();
    on("ICertCollectionX:8", Object());
    on(Position(op.mainCall), Fail());
    // Scripted although it should not be read: if the adapter went on after the failed call,
    // "THUMB" would replace "F1".
    on("ICertObjectX:2", Text("THUMB"));
    Outputs thrown;
    thrown.finger = "F1";
    thrown.errText = "text before";
    EXPECT_EQ(op.call(adapter_, thrown, "ALG"), 8005);
    EXPECT_EQ(thrown.finger, "F1");
    EXPECT_EQ(thrown.errText, "text before");
    EXPECT_EQ(thrown.base64Data, "b64 before");
    EXPECT_EQ(thrown.envData, "env before");
    EXPECT_EQ(thrown.signData, "sig before");
    // The objects are released on the exception's path too.
    EXPECT_EQ(at(calls(), calls().size() - 1), "unload? live=0");
  }
  // No control at all.
  unregister(kCertCollection);
  for (const Operation& op : kOperations) {
    SCOPED_TRACE(op.name);
    Outputs o;
    o.finger = "F1";
    EXPECT_EQ(op.call(adapter_, o, "ALG"), 8002);
    EXPECT_EQ(o.finger, "F1");
    EXPECT_EQ(o.errText, "");
  }
}

TEST_F(EnvelopeTest, SealingHandsTheControlTheLocalBase64TextAndGivesItOutEvenOnFailure) {
  for (bool sealed : {true, false}) {
    SCOPED_TRACE(sealed ? "sealed" : "not sealed");
    control().clear();
    // A certificate text is given below, so the object is created from that text instead of being
    // looked up or chosen.
    on("ICertCollectionX:11", Object());
    on("ICertObjectX:52", Text(sealed ? "MIIenvelope" : ""));
    on("ICertObjectX:2", Text("THUMB"));
    Outputs o;
    o.cert = "MIIrecipient";
    // Zero bytes and non-ASCII text are sealed as they are; no Base64 object is asked.
    const std::string data("中\0x", 5);
    EXPECT_EQ(adapter_.EnvSeal(data, "", o.cert, o.finger, o.base64Data, o.envData, o.errText, 0),
              sealed ? 0 : 8012);
    EXPECT_EQ(o.base64Data, "5LitAHg=");
    EXPECT_EQ(o.envData, sealed ? "MIIenvelope" : "");
    EXPECT_EQ(o.cert, "MIIrecipient");  // a given certificate is not overwritten
    EXPECT_EQ(o.finger, "THUMB");
    // Index 3 follows the new collection, the creation from text and the new certificate. An empty
    // algorithm and a 0 for the interface add no calls in between.
    EXPECT_EQ(at(calls(), 3), "ICertObjectX:52 EnvSeal v\"5LitAHg=\"");
    EXPECT_EQ(callsFrom("new IBase64X"), Calls{});
  }
}

TEST_F(EnvelopeTest, OpeningDecodesWhatTheControlGaveLocally) {
  struct {
    // What the control answers to EnvOpen, which is Base64 that the adapter decodes itself.
    Reply opened;
    int code;
    std::string envData;
    const char* errText;
  } cases[] = {
      {Text("5LitAHg="), 0, std::string("中\0x", 5), ""},
      // Not Base64: what the local decoder makes of it, the text before the first stranger.
      {Text("YWJj!!!"), 0, "abc", ""},
      {Text(""), 8012, "", "env open empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opened.text);
    control().clear();
    on("ICertCollectionX:8", Object());
    on("ICertObjectX:53", c.opened);
    // The outputs start with text, so the last case also shows that an empty answer clears both of
    // them, unlike a call that fails.
    Outputs o;
    o.finger = "F1";
    EXPECT_EQ(
        adapter_.EnvOpen("MIIenvelope", o.cert, o.finger, o.envData, o.base64Data, o.errText, 0),
        c.code);
    // The control's answer is given out unchanged, even "YWJj!!!", of which the decoder uses only
    // "YWJj".
    EXPECT_EQ(o.base64Data, c.opened.text);
    EXPECT_EQ(o.envData, c.envData);
    EXPECT_EQ(o.errText, c.errText);
    EXPECT_EQ(callsFrom("new IBase64X"), Calls{});
  }
}
