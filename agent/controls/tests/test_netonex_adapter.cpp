// The NetONEX adapter against the recording fake control: the positions each operation calls in
// their order, the selection values and certificate choices, the one repair of the operations
// that have it, the agent's codes of each failure, and (in the fixture's tear-down) that every
// object is released on every path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>

#include "netonex_fake_fixture.h"

using namespace netonex_fake;
using fake::Bytes;
using fake::Fail;
using fake::Int;
using fake::Null;
using fake::Object;
using fake::Text;

namespace {

// Every output an operation may fill, starting empty.
struct Out {
  // One set of fields serves the whole table, so each operation fills only its own and a test can
  // check that the others stay empty.
  std::string cert, signData, error, encData, result, subject, serial, notBefore, notEnd, issuer,
      name, manufacturer, serialNumber, hw, firmware, module, thumbprint, content, keyId, notAfter,
      issuerKeyId, envelope, data, key;
};

struct Op {
  const char* name;
  // Replies that make the operation succeed.
  std::function<void(NetonexFakeTest&)> replies;
  // Runs the operation with fixed arguments, so that the expected lines can be written out in
  // full.
  std::function<int(CNetOneX&, Out&)> call;
  Calls expected;  // with DEBUG=0 and QUIET=0: a flag set to a fixed 1 stands out
};

// Names the fixture's protected members for the tables.
class AdapterTest : public NetonexFakeTest {
 public:
  // The table's functions are not members of the fixture and cannot call the protected on(), so
  // this public name passes the reply on.
  void On(const std::string& key, const Reply& reply) { on(key, reply); }
};

// A named constant because Pkcs7Verify takes the flag by pointer, and null is a value of its own
// there.
const int kDetached = 1;

// The calls of a choice by dialog. The selection has to be put before Load, which loads the
// certificates it selects.
Calls Dialog(int selection) {
  return {"INetonexCollection:6 put_Selection " + std::to_string(selection),
          "INetonexCollection:23 Load", "INetonexCollection:14 SelectCertificateDialog",
          "new INetonexCertificate"};
}
// Both values come from kSettings. Without settings quiet is 1, so the 0 shows that the file's
// value reaches the certificate.
Calls Flags() {
  return {"INetonexCertificate:21 put_Debug 0", "INetonexCertificate:23 put_Quiet 0"};
}
// Puts the parts one after another; the order of the arguments is the order of the calls expected.
Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const Calls& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
const Calls kCollection = {"new INetonexCollection", "INetonexCollection:2 put_Debug 0"};
// PKCS#7 signing, encryption and decryption set the collection's debug flag to 1 always.
const Calls kCollectionDebugOn = {"new INetonexCollection", "INetonexCollection:2 put_Debug 1"};
// For operations that start from the main object: it hands out the collection, and only then is
// the debug flag put.
const Calls kMainCollection = {"new INetonexMain", "INetonexMain:3 Collection",
                               "new INetonexCollection", "INetonexCollection:2 put_Debug 0"};

// Two certificates load, so the rule that takes a single certificate without asking does not
// apply. The cast holds because the tests here are built on AdapterTest.
void ChosenByDialog(NetonexFakeTest& t) {
  static_cast<AdapterTest&>(t).On("INetonexCollection:23", Int(2));
  static_cast<AdapterTest&>(t).On("INetonexCollection:14", Object());
}

// The calls each operation makes when it succeeds, with the replies it needs for that. Positions
// without a reply answer 0 or an empty text, which is why operations that only check for 0 script
// no result. Failure tests put their own reply first and then reuse these.
std::vector<Op> Operations() {
  auto on = [](NetonexFakeTest& t, const std::string& k, const Reply& r) {
    static_cast<AdapterTest&>(t).On(k, r);
  };
  return {
      {"Pkcs1",
       [=](NetonexFakeTest& t) {
         ChosenByDialog(t);
         // The certificate's text is read after the signature. Pkcs1File below does it the other
         // way round.
         on(t, "INetonexCertificate:26", Text("SIG"));
         on(t, "INetonexCertificate:5", Text("CERT"));
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs1(o.cert, "数据", o.signData, o.error); },
       Join({kCollection,
             Dialog(33),
             Flags(),
             {"INetonexCertificate:26 Pkcs1Sign v\"数据\"", "INetonexCertificate:5 Content"}})},
      {"Pkcs1Verify",
       [=](NetonexFakeTest& t) {
         // The record shows the signature before the data, and the data as Base64: "d" is the byte
         // 64 hex, which gives "ZA==".
         ChosenByDialog(t);
         on(t, "INetonexCertificate:35", Int(0));
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs1Verify("", "", "d", "S", o.error); },
       Join({kCollection,
             Dialog(33),
             Flags(),
             {"INetonexCertificate:35 Pkcs1Verify v\"S\" v\"ZA==\""}})},
      {"GetCertSubject", [=](NetonexFakeTest& t) { ChosenByDialog(t); },
       [](CNetOneX& a, Out& o) {
         // Only reads properties of the certificate, so the debug and quiet flags are not put on
         // it.
         return a.GetCertSubject(o.subject, o.serial, o.notBefore, o.notEnd, o.issuer, o.error);
       },
       Join({kCollection,
             Dialog(33),
             {"INetonexCertificate:1 Subject", "INetonexCertificate:6 SerialNumber",
              "INetonexCertificate:12 NotBefore", "INetonexCertificate:13 NotAfter",
              "INetonexCertificate:7 Issuer"}})},
      {"Pkcs7",
       [=](NetonexFakeTest& t) {
         // The collection's debug flag is 1 while the certificate's is 0, although both run under
         // DEBUG=0. The data is handed over as it is and not as Base64.
         ChosenByDialog(t);
         on(t, "INetonexCertificate:30", Text("P7"));
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs7(o.cert, "d", o.signData, o.error); },
       Join({kCollectionDebugOn,
             Dialog(33),
             Flags(),
             {"INetonexCertificate:30 Pkcs7Sign v\"d\" 0", "INetonexCertificate:5 Content"}})},
      {"Pkcs7Verify",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:18", Object());
         // Load reports success with 1 and failure with 0, while Verify, called after it, succeeds
         // with 0.
         on(t, "INetonexPkcs7Verifier:9", Int(1));
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs7Verify("P7", &kDetached, "C", o.error); },
       {"new INetonexMain", "INetonexMain:18 Pkcs7Verifier", "new INetonexPkcs7Verifier",
        "INetonexPkcs7Verifier:11 put_Debug 0", "INetonexPkcs7Verifier:9 Load v\"P7\"",
        "INetonexPkcs7Verifier:7 put_SignedContent v\"C\"", "INetonexPkcs7Verifier:5 Verify"}},
      {"EncryptData",
       [=](NetonexFakeTest& t) {
         // Encryption and decryption select with 17 where signing selects with 33.
         ChosenByDialog(t);
         on(t, "INetonexCertificate:33", Text("ENC"));
       },
       [](CNetOneX& a, Out& o) { return a.EncryptData("d", o.encData, o.error); },
       Join({kCollectionDebugOn,
             Dialog(17),
             Flags(),
             {"INetonexCertificate:33 Encrypt v\"ZA==\""}})},
      {"DecryptData",
       [=](NetonexFakeTest& t) {
         // The flag 1 passed below asks for the decoded data.
         ChosenByDialog(t);
         on(t, "INetonexCertificate:34", Text("ZA=="));
       },
       [](CNetOneX& a, Out& o) { return a.DecryptData("ENC", o.result, 1, o.error); },
       Join(
           {kCollectionDebugOn, Dialog(17), Flags(), {"INetonexCertificate:34 Decrypt v\"ENC\""}})},
      {"SkfTokenInfo",
       [=](NetonexFakeTest& t) {
         // Two objects are passed through before the token: the main object gives the Skf object,
         // and that gives the first token.
         on(t, "INetonexMain:17", Object());
         on(t, "INetonexSkf:5", Object());
       },
       [](CNetOneX& a, Out& o) {
         return a.SkfTokenInfo(o.name, o.manufacturer, o.serialNumber, o.hw, o.firmware, o.module,
                               o.error);
       },
       {"new INetonexMain", "INetonexMain:17 Skf", "new INetonexSkf", "INetonexSkf:5 FirstToken",
        "new INetonexToken", "INetonexToken:1 Name", "INetonexToken:3 Manufacturer",
        "INetonexToken:4 SerialNumber", "INetonexToken:5 HWVersion",
        "INetonexToken:6 FirmwareVersion", "INetonexToken:8 ProviderModuleName"}},
      {"SelectCertificate",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:3", Object());
         // One certificate is loaded and the second argument is 1, so it is taken with GetAt 0 and
         // no dialog is shown.
         on(t, "INetonexCollection:23", Int(1));
         on(t, "INetonexCollection:13", Object());
       },
       [](CNetOneX& a, Out& o) {
         return a.SelectCertificate(1, 1, o.subject, o.serial, o.thumbprint, o.content, o.keyId,
                                    o.notBefore, o.notAfter, o.issuer, o.issuerKeyId, o.error);
       },
       Join(
           {kMainCollection,
            {"INetonexCollection:6 put_Selection 33", "INetonexCollection:23 Load",
             "INetonexCollection:13 GetAt 0", "new INetonexCertificate",
             "INetonexCertificate:1 Subject", "INetonexCertificate:6 SerialNumber",
             "INetonexCertificate:2 ThumbprintSHA1", "INetonexCertificate:5 Content",
             "INetonexCertificate:12 NotBefore", "INetonexCertificate:13 NotAfter",
             "INetonexCertificate:7 Issuer", "INetonexCertificate:63 ExtensionText \"2.5.29.35\" 0",
             "INetonexCertificate:63 ExtensionText \"2.5.29.14\" 0"}})},
      {"Pkcs1File",
       [=](NetonexFakeTest& t) {
         // Without this reply the main object gives no collection and the operation ends with
         // 8003.
         on(t, "INetonexMain:3", Object());
         ChosenByDialog(t);
         on(t, "INetonexCertificate:27", Text("FSIG"));
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs1File("/p/f", 0, o.cert, o.signData, o.error); },
       Join({kMainCollection,
             Dialog(33),
             {"INetonexCertificate:5 Content", "INetonexCertificate:27 Pkcs1SignFile \"/p/f\""}})},
      {"Pkcs1FileVerify",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:3", Object());
         // The certificate is made from the text given, so nothing is loaded and no selection is
         // put.
         on(t, "INetonexCollection:18", Object());
       },
       [](CNetOneX& a, Out& o) { return a.Pkcs1FileVerify("/p/f", "S", "CERTTEXT", o.error); },
       Join({kMainCollection,
             {"INetonexCollection:18 CreateFromText \"CERTTEXT\"", "new INetonexCertificate",
              "INetonexCertificate:55 Pkcs1VerifyFile v\"S\" \"/p/f\""}})},
      {"EnvSeal",
       [=](NetonexFakeTest& t) {
         // An empty certificate text, as passed below, leads to the dialog.
         on(t, "INetonexMain:3", Object());
         ChosenByDialog(t);
         on(t, "INetonexCertificate:36", Text("ENV"));
       },
       [](CNetOneX& a, Out& o) { return a.EnvSeal("d", "", o.envelope, o.error); },
       Join({kMainCollection, Dialog(17), Flags(), {"INetonexCertificate:36 EnvSeal v\"ZA==\""}})},
      {"EnvOpen",
       [=](NetonexFakeTest& t) {
         // EnvOpen puts the quiet flag on the collection as well as the debug flag, which the
         // other operations started from the main object do not.
         on(t, "INetonexMain:3", Object());
         on(t, "INetonexCollection:18", Object());
         on(t, "INetonexCertificate:37", Text("ZA=="));
       },
       [](CNetOneX& a, Out& o) { return a.EnvOpen("ENV", "X", o.data, 0, o.error); },
       Join({{"new INetonexMain", "INetonexMain:3 Collection", "new INetonexCollection",
              "INetonexCollection:2 put_Debug 0", "INetonexCollection:4 put_Quiet 0",
              "INetonexCollection:18 CreateFromText \"X\"", "new INetonexCertificate"},
             Flags(),
             {"INetonexCertificate:37 EnvOpen v\"ENV\""}})},
      {"EnvSealFile",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:3", Object());
         // The control's result is not scripted: EnvSealFile answers a number, and the unscripted
         // 0 is success.
         ChosenByDialog(t);
       },
       [](CNetOneX& a, Out& o) { return a.EnvSealFile("/s", "", "/d", o.error); },
       Join({kMainCollection,
             Dialog(17),
             Flags(),
             {"INetonexCertificate:38 EnvSealFile \"/s\" \"/d\""}})},
      {"EnvOpenFile",
       [=](NetonexFakeTest& t) {
         // Opening a file names its certificate by text. The collection gets just the debug flag
         // here, unlike in EnvOpen.
         on(t, "INetonexMain:3", Object());
         on(t, "INetonexCollection:18", Object());
       },
       [](CNetOneX& a, Out& o) { return a.EnvOpenFile("/s", "X", "/d", o.error); },
       Join({kMainCollection,
             {"INetonexCollection:18 CreateFromText \"X\"", "new INetonexCertificate"},
             Flags(),
             {"INetonexCertificate:39 EnvOpenFile \"/s\" \"/d\""}})},
      {"Sm4EncFile",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:19", Object());
         on(t, "INetonexMain:1", Object());
         // The key is read from the cipher after the file is encrypted and turned into text by the
         // conversion object, which is also asked for only then. The bytes 01 02 appear in the
         // record as x"0102".
         on(t, "INetonexCipher:6", Bytes("\x01\x02"));
         on(t, "INetonexConvert:5", Text("0102"));
       },
       [](CNetOneX& a, Out& o) { return a.Sm4EncFile("/s", "/d", o.key, o.error); },
       {"new INetonexMain", "INetonexMain:19 Cipher", "new INetonexCipher",
        "INetonexCipher:16 put_Debug 0", "INetonexCipher:18 put_Quiet 0",
        "INetonexCipher:9 put_Iv v\"ABCDEFGHIJKLMNOP\"",
        "INetonexCipher:12 EncryptFile \"/s\" \"/d\"", "INetonexMain:1 Convert",
        "new INetonexConvert", "INetonexCipher:6 get_Key",
        "INetonexConvert:5 KeyToText x\"0102\""}},
      {"Sm4DecFile",
       [=](NetonexFakeTest& t) {
         on(t, "INetonexMain:19", Object());
         on(t, "INetonexMain:1", Object());
         // The length is given because the key starts with a zero byte, at which a plain C string
         // would end. Both objects are needed before decryption here: the key text becomes bytes,
         // which are put into the cipher before DecryptFile.
         on(t, "INetonexConvert:8", Bytes(std::string("\x00\xff", 2)));
       },
       [](CNetOneX& a, Out& o) { return a.Sm4DecFile("/s", "/d", "00ff", o.error); },
       {"new INetonexMain", "INetonexMain:19 Cipher", "new INetonexCipher",
        "INetonexMain:1 Convert", "new INetonexConvert", "INetonexCipher:16 put_Debug 0",
        "INetonexCipher:18 put_Quiet 0", "INetonexCipher:9 put_Iv v\"ABCDEFGHIJKLMNOP\"",
        "INetonexConvert:8 TextToKey \"00ff\"", "INetonexCipher:7 put_Key x\"00ff\"",
        "INetonexCipher:13 DecryptFile \"/s\" \"/d\""}},
  };
}

// The result refers into `ops`, so the vector must live as long as the result is used. An unknown
// name fails the test and still gives the first entry, because a reference has to refer to
// something.
const Op& Find(const std::vector<Op>& ops, const std::string& name) {
  for (const Op& op : ops)
    if (name == op.name) return op;
  ADD_FAILURE() << "no operation " << name;
  return ops.front();
}

// The values differ from those used without settings wherever that can show: quiet is 1 and the
// vector is another one by default.
constexpr char kSettings[] = "DEBUG=0\r\nQUIET=0\r\nSM4IV=ABCDEFGHIJKLMNOP\r\n";

// A value that is missing, empty or not a number falls back to its default. QUIET=no gives 1 and
// not 0, and DEBUG=true gives 0.
TEST_F(AdapterTest, SettingsAreReadForEachAdapter) {
  const struct {
    const char* system;
    int debug, quiet;
    const char* iv;
  } cases[] = {
      {"", 0, 1, "5829173648291736"},
      {"DEBUG=1\r\nQUIET=0\r\n", 1, 0, "5829173648291736"},
      {"DEBUG=true\r\nQUIET=no\r\n", 0, 1, "5829173648291736"},
      {"DEBUG=0\r\nQUIET=\r\nSM4IV=ABCDEFGHIJKLMNOP\r\n", 0, 1, "ABCDEFGHIJKLMNOP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    auto adapter = Adapter(c.system);
    EXPECT_EQ(adapter->debug(), c.debug);
    EXPECT_EQ(adapter->quiet(), c.quiet);
    EXPECT_EQ(adapter->sm4Iv(), c.iv);
  }
}

// What was read of a settings file that has stayed as it is may be kept; a file rewritten in place,
// even to the same size, counts from the next adapter on.
TEST_F(AdapterTest, ASettingRewrittenInPlaceCountsFromTheNextAdapter) {
  const std::string cfg = machine_.scratch() + "/config/cfg.ini";
  // Builds a new adapter on the file as it stands. The fixture's Adapter() is avoided because it
  // writes the settings itself, and a repair is not expected, so the callback answers false.
  auto debugOf = [&] { return CNetOneX([](long*) { return false; }, cfg).debug(); };
  // Called for the settings file it writes; the adapter itself is not used.
  Adapter("DEBUG=1\r\n");
  // Dated back, as if written a while ago.
  auto writtenSecondsAgo = [&](int seconds) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Access and modification time are both set, to a whole second.
    const timespec then[2] = {{now.tv_sec - seconds, 0}, {now.tv_sec - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, cfg.c_str(), then, 0), 0);
  };
  // The file now looks settled, so what the first adapter reads may be kept for the second. Both
  // must answer 1.
  writtenSecondsAgo(10);
  EXPECT_EQ(debugOf(), 1);
  EXPECT_EQ(debugOf(), 1);
  {
    // The inner scope closes the stream and so writes out its buffer before the next adapter
    // reads. Truncating keeps the same file, and "DEBUG=0" is as long as "DEBUG=1", so neither
    // identity nor size gives the change away.
    std::ofstream out(cfg, std::ios::binary | std::ios::trunc);
    out << "[SYSTEM]\r\nDEBUG=0\r\n";
  }
  EXPECT_EQ(debugOf(), 0);
  // Dating the file back changes its time but not its content, so the answer stays 0.
  writtenSecondsAgo(5);
  EXPECT_EQ(debugOf(), 0);
  {
    std::ofstream out(cfg, std::ios::binary | std::ios::trunc);
    out << "[SYSTEM]\r\nDEBUG=1\r\n";
  }
  // The time of this rewrite lies in the past as well, but it is not the five seconds set before.
  // The new value must count although the file looks settled at first sight.
  writtenSecondsAgo(2);
  EXPECT_EQ(debugOf(), 1);
}

TEST_F(AdapterTest, EachOperationCallsItsPositionsInOrderAndReleasesEverything) {
  for (const Op& op : Operations()) {
    SCOPED_TRACE(op.name);
    // The replies follow the clear and the adapter is made after both, so the record holds the
    // calls of this operation alone.
    control().clear();
    op.replies(*this);
    auto adapter = Adapter(kSettings);
    Out out;
    EXPECT_EQ(op.call(*adapter, out), 0) << out.error;
    EXPECT_EQ(calls(), op.expected);
    // The adapter is still alive here, so it holds no control object between operations.
    EXPECT_EQ(control().live, 0);
    // With an intact registration nothing is repaired.
    EXPECT_EQ(repairs_, 0);
  }
}

TEST_F(AdapterTest, OutputsComeFromTheControlsAnswers) {
  on("INetonexMain:17", Object());
  on("INetonexSkf:5", Object());
  // Each position gets a text of its own, so two outputs that were swapped would show in the
  // joined string below.
  on("INetonexToken:1", Text("Name"));
  on("INetonexToken:3", Text("Maker"));
  on("INetonexToken:4", Text("SN1"));
  on("INetonexToken:5", Text("1.0"));
  on("INetonexToken:6", Text("2.0"));
  on("INetonexToken:8", Text("mod.dll"));
  auto adapter = Adapter();
  Out o;
  ASSERT_EQ(adapter->SkfTokenInfo(o.name, o.manufacturer, o.serialNumber, o.hw, o.firmware,
                                  o.module, o.error),
            0);
  EXPECT_EQ(o.name + "|" + o.manufacturer + "|" + o.serialNumber + "|" + o.hw + "|" + o.firmware +
                "|" + o.module,
            "Name|Maker|SN1|1.0|2.0|mod.dll");

  control().clear();
  on("INetonexMain:3", Object());
  // One certificate together with the second argument 1 below takes the path over GetAt.
  on("INetonexCollection:23", Int(1));
  on("INetonexCollection:13", Object());
  // The texts name their positions: "t12" in notBefore proves that it was read from position 12.
  for (int pos : {1, 2, 5, 6, 7, 12, 13})
    on("INetonexCertificate:" + std::to_string(pos), Text("t" + std::to_string(pos)));
  on("INetonexCertificate:63", Text("AKI"));
  on("INetonexCertificate:63", Text("SKI"));
  ASSERT_EQ(adapter->SelectCertificate(2, 1, o.subject, o.serial, o.thumbprint, o.content, o.keyId,
                                       o.notBefore, o.notAfter, o.issuer, o.issuerKeyId, o.error),
            0);
  // The joined text follows the order of the calls and not that of the parameters, so keyId comes
  // last.
  EXPECT_EQ(o.subject + "|" + o.serial + "|" + o.thumbprint + "|" + o.content + "|" + o.notBefore +
                "|" + o.notAfter + "|" + o.issuer + "|" + o.issuerKeyId + "|" + o.keyId,
            "t1|t6|t2|t5|t12|t13|t7|AKI|SKI");
}

TEST_F(AdapterTest, DecodingOfDecryptedAndOpenedDataFollowsItsFlag) {
  const struct {
    const char* op;
    // The two operations read the flag in opposite ways: DecryptData decodes for 1 and EnvOpen for
    // 0. Any other value tried, such as 2, leaves the Base64 as it is, so "YWJj" comes out instead
    // of "abc".
    int flag;
    const char* expected;
  } cases[] = {{"DecryptData", 1, "abc"}, {"DecryptData", 0, "YWJj"}, {"DecryptData", 2, "YWJj"},
               {"EnvOpen", 0, "abc"},     {"EnvOpen", 1, "YWJj"},     {"EnvOpen", 2, "YWJj"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.flag));
    control().clear();
    on("INetonexMain:3", Object());
    // Serves both operations, since EnvOpen with an empty certificate text also asks by dialog.
    ChosenByDialog(*this);
    on("INetonexCertificate:34", Text("YWJj"));
    on("INetonexCertificate:37", Text("YWJj"));
    auto adapter = Adapter();
    Out o;
    if (std::string(c.op) == "DecryptData") {
      ASSERT_EQ(adapter->DecryptData("E", o.result, c.flag, o.error), 0);
      EXPECT_EQ(o.result, c.expected);
    } else {
      ASSERT_EQ(adapter->EnvOpen("E", "", o.data, c.flag, o.error), 0);
      EXPECT_EQ(o.data, c.expected);
    }
  }
}

TEST_F(AdapterTest, AFailureTheControlReportsAsCodeZeroGetsTheAgentsOwnCode) {
  const struct {
    const char* op;
    // This position gets its failing reply in place of the one in the operation's table entry.
    const char* emptyAt;  // the reply that makes the result empty or not 0
    Reply result;
    const char* codeAt;  // where the control's last error code is read
    const char* textAt;
    // Given back when the control reports 0 as its last error, so that the caller does not take
    // the failure for a success. It depends on the operation: Pkcs1 gives 8009 where Pkcs7 gives
    // 8011.
    int ownCode;
  } cases[] = {
      {"Pkcs1", "INetonexCertificate:26", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8009},
      {"Pkcs1Verify", "INetonexCertificate:35", Int(3), "INetonexCertificate:51",
       "INetonexCertificate:53", 8020},
      {"Pkcs7", "INetonexCertificate:30", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8011},
      {"Pkcs7Verify", "INetonexPkcs7Verifier:9", Int(0), "INetonexPkcs7Verifier:15",
       "INetonexPkcs7Verifier:17", 8026},
      {"EncryptData", "INetonexCertificate:33", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8012},
      {"DecryptData", "INetonexCertificate:34", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8013},
      {"SkfTokenInfo", "INetonexSkf:5", Null(), "INetonexSkf:11", "INetonexSkf:13", 8007},
      {"Pkcs1File", "INetonexCertificate:27", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8021},
      {"EnvSeal", "INetonexCertificate:36", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8012},
      {"EnvOpen", "INetonexCertificate:37", Text(""), "INetonexCertificate:51",
       "INetonexCertificate:53", 8013},
  };
  const std::vector<Op> ops = Operations();
  for (const auto& c : cases) {
    // Only 0 is replaced. A negative code such as -7 is passed on just like 20011.
    for (int controlCode : {0, 20011, -7}) {
      SCOPED_TRACE(std::string(c.op) + " control code " + std::to_string(controlCode));
      control().clear();
      const Op& op = Find(ops, c.op);
      // Put before the operation's own replies, because the first reply put for a position is the
      // first one used.
      on(c.emptyAt, c.result);
      op.replies(*this);
      on(c.codeAt, Int(controlCode));
      // The text means "success", which a control with code 0 may well say. It is passed on
      // unchanged even though the operation failed.
      on(c.textAt, Text("成功"));
      auto adapter = Adapter(kSettings);
      Out o;
      EXPECT_EQ(op.call(*adapter, o), controlCode != 0 ? controlCode : c.ownCode);
      EXPECT_EQ(o.error, "成功");
      // A failed decryption or opening leaves no data behind.
      EXPECT_EQ(o.result, "");
      EXPECT_EQ(o.data, "");
    }
  }
}

TEST_F(AdapterTest, FileOperationsAnswerTheControlsNonzeroResultWithItsText) {
  const struct {
    const char* op;
    // The call whose number decides. Pkcs7Verify is here for Verify at position 5; its Load, at
    // position 9, is in the table of the test above because it fails with 0.
    const char* resultAt;
    const char* textAt;
  } cases[] = {
      {"Pkcs1FileVerify", "INetonexCertificate:55", "INetonexCertificate:53"},
      {"EnvSealFile", "INetonexCertificate:38", "INetonexCertificate:53"},
      {"EnvOpenFile", "INetonexCertificate:39", "INetonexCertificate:53"},
      {"Sm4EncFile", "INetonexCipher:12", "INetonexCipher:22"},
      {"Sm4DecFile", "INetonexCipher:13", "INetonexCipher:22"},
      {"Pkcs7Verify", "INetonexPkcs7Verifier:5", "INetonexPkcs7Verifier:17"},
  };
  const std::vector<Op> ops = Operations();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op);
    control().clear();
    // The number is given back as it is. Unlike in the test above, the control's last error code
    // is not asked for, just its text.
    on(c.resultAt, Int(20017));
    on(c.textAt, Text("the file cannot be written"));
    Find(ops, c.op).replies(*this);
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(Find(ops, c.op).call(*adapter, o), 20017);
    EXPECT_EQ(o.error, "the file cannot be written");
    // A failed encryption gives out no key.
    EXPECT_EQ(o.key, "");
  }
}

TEST_F(AdapterTest, TheSelectionValueOfSelectCertificateFollowsTheCertType) {
  // 1 and 2 have selections of their own, and the other values tried, negative ones included,
  // select with 1.
  const struct {
    int certType;
    int selection;
  } cases[] = {{1, 33}, {2, 17}, {0, 1}, {5, 1}, {-1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certType);
    control().clear();
    on("INetonexMain:3", Object());
    // Two certificates are loaded and the second argument below is 0, so the dialog chooses. The
    // selection is put before that and does not depend on it.
    ChosenByDialog(*this);
    auto adapter = Adapter();
    Out o;
    ASSERT_EQ(adapter->SelectCertificate(c.certType, 0, o.subject, o.serial, o.thumbprint,
                                         o.content, o.keyId, o.notBefore, o.notAfter, o.issuer,
                                         o.issuerKeyId, o.error),
              0);
    const Calls after = callsFrom("INetonexCollection:6");
    // Checked with ASSERT because the next line reads the first element.
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after[0], "INetonexCollection:6 put_Selection " + std::to_string(c.selection));
  }
}

TEST_F(AdapterTest, TheDefaultChoiceTakesASingleCertificateOnlyWhenAskedTo) {
  const struct {
    // Exactly 1 asks for a single certificate to be taken. 1 with one loaded uses GetAt, 1 with
    // two shows the dialog, and 0 or 2 show it even for one.
    int defaultSelect, loaded;
    // False makes the dialog answer null. The case that takes the single certificate has it false
    // as well, so it could not succeed by asking the user.
    bool dialogGives;
    int code;
    Calls choice;  // after Load
  } cases[] = {
      {1, 0, true, 8004, {}},
      {1, 1, false, 0, {"INetonexCollection:13 GetAt 0", "new INetonexCertificate"}},
      {1, 2, true, 0, {"INetonexCollection:14 SelectCertificateDialog", "new INetonexCertificate"}},
      {0, 1, true, 0, {"INetonexCollection:14 SelectCertificateDialog", "new INetonexCertificate"}},
      {2, 1, true, 0, {"INetonexCollection:14 SelectCertificateDialog", "new INetonexCertificate"}},
      {0, 3, false, 8004, {"INetonexCollection:14 SelectCertificateDialog"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.defaultSelect) + " with " + std::to_string(c.loaded));
    control().clear();
    on("INetonexMain:3", Object());
    on("INetonexCollection:23", Int(c.loaded));
    // Put for each case, so a certificate taken without asking would succeed and show up in the
    // compared calls.
    on("INetonexCollection:13", Object());
    on("INetonexCollection:14", c.dialogGives ? Object() : Null());
    on("INetonexCertificate:27", Text("SIG"));
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(adapter->Pkcs1File("/f", c.defaultSelect, o.cert, o.signData, o.error), c.code);
    Calls after = callsFrom("INetonexCollection:23");
    ASSERT_FALSE(after.empty());
    // The first line is Load itself. The rest is cut to the length expected, because the calls
    // that use the certificate follow and are not the subject here.
    after.erase(after.begin());
    after.resize(std::min(after.size(), c.choice.size()));
    EXPECT_EQ(after, c.choice);
    if (c.code != 0) {
      // No certificate is not an error of the control, so the code comes without a text.
      EXPECT_EQ(o.error, "");
      EXPECT_EQ(o.signData, "");
    }
  }
}

TEST_F(AdapterTest, CertificatesNamedByTextAreUsedAndOnlyVerificationFallsBackToTheDialog) {
  const struct {
    const char* what;
    std::function<int(CNetOneX&, Out&)> call;
    // The answer to CreateFromText. The lookup and the dialog always have a certificate ready, so
    // a case that ends with 8004 does so by rule and not for lack of one.
    Reply textGives;
    // A certificate text goes before a lookup text: with "CT" and "LT" given, only "CT" is tried.
    // When "CT" yields nothing, Pkcs1Verify goes on to the dialog, while EnvSeal ends with 8004.
    Calls choice;  // from the first choosing call on
    int code;
  } cases[] = {
      {"verify by text",
       [](CNetOneX& a, Out& o) { return a.Pkcs1Verify("CT", "LT", "d", "S", o.error); },
       Object(),
       {"INetonexCollection:18 CreateFromText \"CT\"", "new INetonexCertificate"},
       0},
      {"verify by lookup",
       [](CNetOneX& a, Out& o) { return a.Pkcs1Verify("", "LT", "d", "S", o.error); },
       Object(),
       {"INetonexCollection:12 Find \"LT\"", "new INetonexCertificate"},
       0},
      {"verify text gives none",
       [](CNetOneX& a, Out& o) { return a.Pkcs1Verify("CT", "", "d", "S", o.error); },
       Null(),
       {"INetonexCollection:18 CreateFromText \"CT\"", "INetonexCollection:6 put_Selection 33",
        "INetonexCollection:23 Load", "INetonexCollection:14 SelectCertificateDialog"},
       0},
      {"file verify with an empty text",
       [](CNetOneX& a, Out& o) { return a.Pkcs1FileVerify("/f", "S", "", o.error); },
       Null(),
       {"INetonexCollection:18 CreateFromText \"\""},
       8004},
      {"envelope text gives none",
       [](CNetOneX& a, Out& o) { return a.EnvSeal("d", "CT", o.envelope, o.error); },
       Null(),
       {"INetonexCollection:18 CreateFromText \"CT\""},
       8004},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control().clear();
    on("INetonexMain:3", Object());
    on("INetonexCollection:18", c.textGives);
    on("INetonexCollection:12", Object());
    ChosenByDialog(*this);
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(c.call(*adapter, o), c.code);
    // The record is taken from the first choosing call and cut to the expected length, which
    // leaves out the setup before and the use of the certificate after.
    Calls from = callsFrom(c.choice.front());
    from.resize(std::min(from.size(), c.choice.size()));
    EXPECT_EQ(from, c.choice);
    if (c.code != 0) {
      // The dialog would have given a certificate, so its absence shows that the user was not
      // asked.
      EXPECT_EQ(callsFrom("INetonexCollection:14"), Calls{});
    }
  }
}

TEST_F(AdapterTest, ACancelledDialogIs8004WithoutText) {
  const std::vector<Op> ops = Operations();
  for (const char* name : {"Pkcs1", "GetCertSubject", "Pkcs7", "EncryptData", "EnvOpenFile"}) {
    SCOPED_TRACE(name);
    control().clear();
    const Op& op = Find(ops, name);
    // Both ways of choosing answer null, because EnvOpenFile takes its certificate from a text and
    // the other four ask by dialog. The nulls come before the table's replies and are therefore
    // used first.
    on("INetonexCollection:14", Null());
    on("INetonexCollection:18", Null());
    op.replies(*this);
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(op.call(*adapter, o), 8004);
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.signData, "");
  }
}

// Which failure of the registration each operation repairs, once.
TEST_F(AdapterTest, UnresolvedProgIdsAreRepairedOnceWhereTheOperationRepairs) {
  // The names repeat constants of the fixture's namespace and hide them inside this test, which is
  // why the switch below spells out netonex_fake.
  enum Break { kCollectionProgId, kCertificateProgId, kMainProgId, kCollectionServer, kMainServer };
  const struct {
    const char* op;
    Break broken;
    // Whether the repair mends the registration. When it does not, the operation ends with its
    // usual code after one attempt and does not try again.
    bool fixes;
    // A ProgID that does not resolve gives 8002 and a server that does not start gives 8003 or,
    // for the main object, 8006. Two operations differ: GetCertSubject answers 8003 for the
    // ProgID, and SkfTokenInfo answers 8003 for the main server.
    int code;
    // What is repaired depends on the operation. Pkcs1 and Pkcs1Verify repair ProgIDs, Pkcs7
    // repairs the collection's server but not its ProgID, and Pkcs7Verify repairs the main ProgID
    // but not the main server.
    int repairs;
  } cases[] = {
      {"Pkcs1", kCollectionProgId, true, 0, 1},
      {"Pkcs1", kCertificateProgId, true, 0, 1},
      {"Pkcs1", kCertificateProgId, false, 8002, 1},
      {"Pkcs1Verify", kCollectionProgId, true, 0, 1},
      {"Pkcs1Verify", kCollectionProgId, false, 8002, 1},
      {"Pkcs1", kCollectionServer, true, 8003, 0},
      {"GetCertSubject", kCollectionProgId, true, 8003, 0},
      {"EncryptData", kCertificateProgId, true, 8002, 0},
      {"DecryptData", kCollectionProgId, true, 8002, 0},
      {"Pkcs7", kCollectionProgId, true, 8002, 0},
      {"Pkcs7", kCollectionServer, true, 0, 1},
      {"Pkcs7", kCollectionServer, false, 8003, 1},
      {"Pkcs7Verify", kMainProgId, true, 0, 1},
      {"Pkcs7Verify", kMainProgId, false, 8002, 1},
      {"Pkcs7Verify", kMainServer, true, 8006, 0},
      {"SelectCertificate", kMainProgId, true, 8002, 0},
      {"SelectCertificate", kMainServer, true, 8006, 0},
      {"SkfTokenInfo", kMainProgId, true, 8002, 0},
      {"SkfTokenInfo", kMainServer, true, 8003, 0},
      {"Pkcs1File", kMainServer, true, 8006, 0},
      {"Pkcs1FileVerify", kMainProgId, true, 8002, 0},
      {"EnvSeal", kMainServer, true, 8006, 0},
      {"EnvOpen", kMainServer, true, 8006, 0},
      {"EnvSealFile", kMainProgId, true, 8002, 0},
      {"EnvOpenFile", kMainServer, true, 8006, 0},
      {"Sm4EncFile", kMainServer, true, 8006, 0},
      {"Sm4DecFile", kMainProgId, true, 8002, 0},
  };
  const std::vector<Op> ops = Operations();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " broken " + std::to_string(c.broken) +
                 (c.fixes ? ", repair works" : ", repair fails"));
    // Mends what the case before has broken, so that each case has exactly one fault.
    RegisterAll();
    control().clear();
    repairs_ = 0;
    repairFixes_ = c.fixes;
    switch (c.broken) {
      case kCollectionProgId:
        Unregister(netonex_fake::kCollectionProgId);
        break;
      case kCertificateProgId:
        Unregister(netonex_fake::kCertificateProgId);
        break;
      case kMainProgId:
        Unregister(netonex_fake::kMainProgId);
        break;
      case kCollectionServer:
        BreakServer(kCollectionClsid);
        break;
      case kMainServer:
        BreakServer(kMainClsid);
        break;
    }
    const Op& op = Find(ops, c.op);
    op.replies(*this);
    // The adapter is made after the registration is broken and meets the fault when the operation
    // runs.
    auto adapter = Adapter(kSettings);
    Out o;
    EXPECT_EQ(op.call(*adapter, o), c.code);
    EXPECT_EQ(repairs_, c.repairs);
    // The record from "repair" on must hold the operation's full sequence, so it starts again from
    // its first call. Where no repair is tried, the fault is found before anything reaches the
    // control.
    if (c.code == 0) {
      // After the repair the operation runs as it always does.
      EXPECT_EQ(callsFrom("repair"), Join({{"repair"}, op.expected}));
    } else if (c.repairs == 0) {
      EXPECT_EQ(calls(), Calls{});
    }
  }
  // Leaves the registration whole after the last case.
  RegisterAll();
}

TEST_F(AdapterTest, ObjectsTheMainObjectDoesNotGiveAre8003) {
  const struct {
    const char* op;
    // The position on the main object that answers null. Sm4DecFile is listed twice because it
    // needs both the cipher and the conversion object before it decrypts; for Sm4EncFile a missing
    // conversion object has a code of its own, tested further down.
    const char* nullAt;
  } cases[] = {{"SelectCertificate", "INetonexMain:3"}, {"Pkcs1File", "INetonexMain:3"},
               {"EnvSeal", "INetonexMain:3"},           {"Pkcs7Verify", "INetonexMain:18"},
               {"SkfTokenInfo", "INetonexMain:17"},     {"Sm4EncFile", "INetonexMain:19"},
               {"Sm4DecFile", "INetonexMain:19"},       {"Sm4DecFile", "INetonexMain:1"}};
  const std::vector<Op> ops = Operations();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.nullAt);
    control().clear();
    // Goes before the operation's replies, which put an object at the same position.
    on(c.nullAt, Null());
    Find(ops, c.op).replies(*this);
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(Find(ops, c.op).call(*adapter, o), 8003);
  }
}

TEST_F(AdapterTest, AFailedCallIs8005ExceptWhereTheControlsAnswerIsNotLookedAt) {
  const struct {
    const char* op;
    // The call that fails. A failed put_Debug is passed over in most of these cases, as in Pkcs1,
    // EnvSeal and Sm4EncFile, but EnvOpen stops at it. A failed put_Quiet ends the operation with
    // 8005 in both cases tried.
    const char* failAt;
    int code;
  } cases[] = {
      {"Pkcs1", "INetonexCertificate:5", 8005},
      {"Pkcs1", "INetonexCertificate:21", 8005},
      {"Pkcs1", "INetonexCollection:6", 8005},
      {"Pkcs1", "INetonexCollection:23", 8005},
      {"Pkcs1", "INetonexCollection:2", 0},
      {"EnvOpen", "INetonexCollection:2", 8005},
      {"EnvOpen", "INetonexCollection:4", 8005},
      {"EnvSeal", "INetonexCollection:2", 0},
      {"Pkcs7Verify", "INetonexPkcs7Verifier:11", 0},
      {"Pkcs7Verify", "INetonexPkcs7Verifier:9", 8005},
      {"Sm4EncFile", "INetonexCipher:16", 0},
      {"Sm4EncFile", "INetonexCipher:18", 8005},
      {"Sm4DecFile", "INetonexCipher:7", 8005},
      {"SkfTokenInfo", "INetonexToken:8", 8005},
      {"SelectCertificate", "INetonexCertificate:63", 8005},
  };
  const std::vector<Op> ops = Operations();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.failAt);
    control().clear();
    // Used before any reply the operation puts for the same position, so the first call there
    // fails.
    on(c.failAt, Fail());
    Find(ops, c.op).replies(*this);
    auto adapter = Adapter(kSettings);
    Out o;
    EXPECT_EQ(Find(ops, c.op).call(*adapter, o), c.code);
  }
  // What was filled before the failure stays filled.
  control().clear();
  // Content is read after the signature is made, so the failure comes when signData is already
  // filled and cert is not.
  on("INetonexCertificate:5", Fail());
  Find(ops, "Pkcs1").replies(*this);
  auto adapter = Adapter();
  Out o;
  EXPECT_EQ(adapter->Pkcs1(o.cert, "d", o.signData, o.error), 8005);
  // The caller has to go by the code: an output may hold a value although the operation failed.
  EXPECT_EQ(o.signData, "SIG");
  EXPECT_EQ(o.cert, "");
}

TEST_F(AdapterTest, TheSignedContentGoesToTheVerifierOnlyForADetachedSignature) {
  // Only 1 means detached; 0 and 2 both keep the content from the verifier.
  for (int detached : {0, 1, 2}) {
    SCOPED_TRACE(detached);
    control().clear();
    // The table is a temporary that lives to the end of this statement, which is long enough for
    // the call made through the reference.
    Find(Operations(), "Pkcs7Verify").replies(*this);
    auto adapter = Adapter();
    Out o;
    EXPECT_EQ(adapter->Pkcs7Verify("P7", &detached, "C", o.error), 0);
    // One comparison covers both directions: the content must be put for 1 and must be missing for
    // the others.
    EXPECT_EQ(callsFrom("INetonexPkcs7Verifier:7").empty(), detached != 1);
  }
  control().clear();
  Find(Operations(), "Pkcs7Verify").replies(*this);
  Out o;
  // A null pointer counts as not detached, and the content "C" is ignored.
  EXPECT_EQ(Adapter()->Pkcs7Verify("P7", nullptr, "C", o.error), 0);
  EXPECT_TRUE(callsFrom("INetonexPkcs7Verifier:7").empty());
}

TEST_F(AdapterTest, AnEncryptedFileWithoutItsKeyIsAFailureAndIsRemoved) {
  const std::string dst = machine_.writeFile(machine_.scratch() + "/out.sm4", "encrypted");
  const struct {
    const char* what;
    // What goes wrong after the file has been encrypted: either no conversion object is given or
    // the key's text comes out empty.
    std::function<void()> replies;
  } cases[] = {
      {"no conversion object", [&] { on("INetonexMain:1", Null()); }},
      {"an empty key text", [&] { on("INetonexConvert:5", Text("")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    control().clear();
    // Written anew for each case because the operation removes it. It stands in for the control's
    // output, since the fake records EncryptFile and the test supplies the file.
    machine_.writeFile(dst, "encrypted");
    // Run before the table's replies, so the null or the empty text is used first.
    c.replies();
    Find(Operations(), "Sm4EncFile").replies(*this);
    auto adapter = Adapter();
    Out o;
    // The control reported success for the encryption itself. Without the key the file could not
    // be decrypted, so the result is 8033 and the file is deleted.
    EXPECT_EQ(adapter->Sm4EncFile("/s", dst, o.key, o.error), 8033);
    // The text says that the symmetric key is empty; it is the same in both cases.
    EXPECT_EQ(o.error, "对称密钥为空");
    EXPECT_EQ(o.key, "");
    EXPECT_FALSE(std::filesystem::exists(dst));
  }
}

TEST_F(AdapterTest, Base64IsTheAgentsOwnCodec) {
  auto adapter = Adapter();
  std::string text, data;
  EXPECT_EQ(adapter->Base64Encode("abc", text), 0);
  EXPECT_EQ(text, "YWJj");
  // Decoding stops at the space. "YW" carries 12 bits, of which the first 8 are 61 hex, the letter
  // "a"; the remaining 4 are dropped. Skipping the space would have given "abc".
  EXPECT_EQ(adapter->Base64Decode("YW Jj", data), 0);
  EXPECT_EQ(data, "a");
  // Neither direction touches the control, so both work without it.
  EXPECT_EQ(calls(), Calls{});
}

}  // namespace
