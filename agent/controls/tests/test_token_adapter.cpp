// The token device and container operations, the CSP enrolment operations and the label printer
// against the recording fake control: the position each operation calls with which arguments, how
// it reads the control's failures, and what it answers itself.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "controls/label_print.h"
#include "fake_fixture.h"
#include "support/errors.h"

using namespace fake;

namespace {

constexpr int32_t kFailedCall = static_cast<int32_t>(0x80070057u);

// One token operation with fixed inputs: its result, with its out-value as text (a count as its
// number; nothing for a status operation).
using TokenCall = std::function<int(CQuenlidaNew&, std::string* out, std::string* errText)>;

enum class Kind { kStatus, kText, kCount, kList };

struct TokenCase {
  const char* name;
  Kind kind;
  TokenCall call;
  std::string line;     // the call as the fake records it
  std::string before;   // the call that reads the PIN's tries first, or empty
  int ownCode;          // the code when the control says 0
  std::string ownText;  // the text then, where the operation has one of its own
  bool freesOnFailure = false;
};

std::string KeyOf(const std::string& line) { return line.substr(0, line.find(' ')); }

TokenCall Status(std::function<int(CQuenlidaNew&, std::string&)> op) {
  return [op](CQuenlidaNew& a, std::string*, std::string* e) { return op(a, *e); };
}
TokenCall TextOut(std::function<int(CQuenlidaNew&, std::string&, std::string&)> op) {
  return [op](CQuenlidaNew& a, std::string* out, std::string* e) { return op(a, *out, *e); };
}
TokenCall CountOut(std::function<int(CQuenlidaNew&, int&, std::string&)> op) {
  return [op](CQuenlidaNew& a, std::string* out, std::string* e) {
    int n = -99;
    const int rc = op(a, n, *e);
    if (n != -99) *out = std::to_string(n);
    return rc;
  };
}

const std::vector<TokenCase>& TokenCases() {
  using A = CQuenlidaNew;
  using S = std::string;
  static const std::vector<TokenCase> cases = {
      {"ChangeAdminPass", Kind::kStatus,
       Status([](A& a, S& e) { return a.ChangeAdminPass("SN-1", "old-admin", "new-admin", e); }),
       "Igenreq:6 ChangeAdminPass \"SN-1\" \"old-admin\" \"new-admin\"",
       "Igenreq:9 GetDeviceInfo \"SN-1\" 8", 8050, ""},
      {"DeleteContainer", Kind::kStatus,
       Status([](A& a, S& e) { return a.DeleteContainer("SN-1", "容器1", e); }),
       "Igenreq:20 DeleteContainer \"SN-1\" \"容器1\"", "", 8051, ""},
      {"ExportCFCAPKCS10", Kind::kText, TextOut([](A& a, S& o, S& e) {
         return a.ExportCFCAPKCS10("SN-1", "c1", "CN=张三,O=V,C=CN", 1, o, e);
       }),
       "Igenreq:24 ExportCFCAPKCS10 \"SN-1\" \"c1\" \"CN=张三,O=V,C=CN\" 1", "", 8052, ""},
      {"ExportPKCS10", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.ExportPKCS10("SN-1", "c1", "CN=a", 0, o, e); }),
       "Igenreq:12 ExportPKCS10 \"SN-1\" \"c1\" \"CN=a\" 0", "", 8053, ""},
      {"ExportPubKey", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.ExportPubKey("SN-1", "c1", 1, o, e); }),
       "Igenreq:11 ExportPubKey \"SN-1\" \"c1\" 1", "", 8053, "导出公钥失败"},
      // The key type goes before the key-pair flag.
      {"GenerateKeyPair", Kind::kStatus,
       Status([](A& a, S& e) { return a.GenerateKeyPair("SN-1", "c1", 2, 1, e); }),
       "Igenreq:10 GenerateKeyPair \"SN-1\" \"c1\" 2 1", "", 8054, ""},
      // The list of containers is an answer whatever it holds.
      {"GetAllContainerName", Kind::kList,
       TextOut([](A& a, S& o, S& e) { return a.GetAllContainerName("SN-1", o, e); }),
       "Igenreq:18 GetAllContainerName \"SN-1\"", "", 0, ""},
      {"GetAllDeviceSN", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.GetAllDeviceSN(o, e); }), "Igenreq:8 GetAllDeviceSN",
       "", 8056, ""},
      {"GetCertDn", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.GetCertDn("SN-1", o, e); }),
       "Igenreq:5 GetCertDn \"SN-1\"", "", 8057, "", true},
      {"GetContainerCount", Kind::kCount,
       CountOut([](A& a, int& n, S& e) { return a.GetContainerCount("SN-1", n, e); }),
       "Igenreq:17 GetContainerCount \"SN-1\"", "", 8058, ""},
      {"GetDeviceCount", Kind::kCount,
       CountOut([](A& a, int& n, S& e) { return a.GetDeviceCount(n, e); }),
       "Igenreq:23 GetDeviceCount", "", 8059, ""},
      {"GetDeviceInfo", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.GetDeviceInfo("SN-1", 6, o, e); }),
       "Igenreq:9 GetDeviceInfo \"SN-1\" 6", "", 8060, ""},
      {"ImportEncCert", Kind::kStatus,
       Status([](A& a, S& e) { return a.ImportEncCert("SN-1", "c1", "CERT", "KEYBLOB", e); }),
       "Igenreq:14 ImportEncCert \"SN-1\" \"c1\" \"CERT\" \"KEYBLOB\"", "", 8062, ""},
      {"ImportSignCert", Kind::kStatus,
       Status([](A& a, S& e) { return a.ImportSignCert("SN-1", "c1", "CERT", e); }),
       "Igenreq:13 ImportSignCert \"SN-1\" \"c1\" \"CERT\"", "", 8063, "写入签名证书失败"},
      {"IsContainerExist", Kind::kStatus,
       Status([](A& a, S& e) { return a.IsContainerExist("SN-1", "c1", e); }),
       "Igenreq:19 IsContainerExist \"SN-1\" \"c1\"", "", 8064, ""},
      {"ReadFile", Kind::kText,
       TextOut([](A& a, S& o, S& e) { return a.ReadFile("SN-1", "f.txt", o, e); }),
       "Igenreq:15 ReadFile \"SN-1\" \"f.txt\"", "", 8065, ""},
      {"UnlockUserPass", Kind::kStatus,
       Status([](A& a, S& e) { return a.UnlockUserPass("SN-1", "admin", "new-user", e); }),
       "Igenreq:7 UnlockUserPass \"SN-1\" \"admin\" \"new-user\"",
       "Igenreq:9 GetDeviceInfo \"SN-1\" 8", 8066, ""},
      {"VerifyUserPin", Kind::kStatus,
       Status([](A& a, S& e) { return a.VerifyUserPin("SN-1", "123456", e); }),
       "Igenreq:22 VerifyUserPin \"SN-1\" \"123456\"", "Igenreq:9 GetDeviceInfo \"SN-1\" 7", 8067,
       ""},
      {"WriteFile", Kind::kStatus,
       Status([](A& a, S& e) { return a.WriteFile("SN-1", "f.txt", "内容", 1, e); }),
       "Igenreq:16 WriteFile \"SN-1\" \"f.txt\" \"内容\" 1", "", 8068, ""},
  };
  return cases;
}

// The record of one call: the object, the tries read first, the call, then `rest`.
Calls Record(const TokenCase& c, const Calls& rest) {
  Calls record{"new Igenreq"};
  if (!c.before.empty()) record.push_back(c.before);
  record.push_back(c.line);
  record.insert(record.end(), rest.begin(), rest.end());
  return record;
}

using TokenTest = FakeControlTest;

}  // namespace

TEST_F(TokenTest, EachOperationCallsItsPositionAndSucceedsByItsKind) {
  for (const TokenCase& c : TokenCases()) {
    SCOPED_TRACE(c.name);
    // What success is for each kind: exactly 1; a text that is not empty; a count of 0 or more;
    // any list, an empty or a null one too.
    std::vector<std::pair<Reply, std::string>> successes;
    if (c.kind == Kind::kStatus) successes = {{Int(1), ""}};
    if (c.kind == Kind::kText) successes = {{Text("结果 text"), "结果 text"}};
    if (c.kind == Kind::kCount) successes = {{Int(3), "3"}, {Int(0), "0"}};
    if (c.kind == Kind::kList) successes = {{Text("c1|c2"), "c1|c2"}, {Text(""), ""}, {Null(), ""}};
    for (const auto& [reply, out] : successes) {
      control().clear();
      on(KeyOf(c.line), reply);
      std::string output, errText = "kept";
      EXPECT_EQ(c.call(adapter_, &output, &errText), 0);
      EXPECT_EQ(output, out);
      EXPECT_EQ(errText, "kept");
      EXPECT_EQ(calls(), Record(c, {"unload? live=0"}));
    }
  }
}

TEST_F(TokenTest, AFailureIsExplainedByTheControlOrAnsweredWithTheOwnCode) {
  for (const TokenCase& c : TokenCases()) {
    SCOPED_TRACE(c.name);
    // What failure is for each kind: anything but 1 (0, 2, -1); an empty or a null text; a
    // negative count, which is given out as it came.
    std::vector<std::pair<Reply, std::string>> failures;
    if (c.kind == Kind::kStatus) failures = {{Int(0), ""}, {Int(2), ""}, {Int(-1), ""}};
    if (c.kind == Kind::kText) failures = {{Text(""), ""}, {Null(), ""}};
    if (c.kind == Kind::kCount) failures = {{Int(-1), "-1"}};
    const struct {
      int32_t code;
      const char* text;
      int expectedCode;
      std::string expectedText;
    } explanations[] = {
        {10013, "控制件的说明", 10013, "控制件的说明"},
        {-10030, "", -10030, ""},
        // Unexplained: the operation's own code, with its own text where it has one.
        {0, "", c.ownCode, c.ownText},
        {0, "成功", c.ownCode, c.ownText.empty() ? "成功" : c.ownText},
    };
    for (const auto& [reply, out] : failures) {
      for (const auto& x : explanations) {
        SCOPED_TRACE(x.code);
        control().clear();
        on(KeyOf(c.line), reply);
        on("Igenreq:21", Int(x.code));
        on("Igenreq:4", Text(x.text));
        std::string output, errText;
        EXPECT_EQ(c.call(adapter_, &output, &errText), x.expectedCode);
        EXPECT_EQ(output, out);
        EXPECT_EQ(errText, x.expectedText);
        Calls rest{"Igenreq:21 LastErrorCode", "Igenreq:4 LastErrorText"};
        // Only the certificate subject lets the library go after a failure as well.
        if (c.freesOnFailure) rest.push_back("unload? live=0");
        EXPECT_EQ(calls(), Record(c, rest));
      }
    }
  }
}

TEST_F(TokenTest, WithoutTheControl8002AndAFailedCall8005) {
  for (const TokenCase& c : TokenCases()) {
    SCOPED_TRACE(c.name);
    control().clear();
    on(KeyOf(c.line), Fail(kFailedCall));
    std::string output = "before", errText = "kept";
    EXPECT_EQ(c.call(adapter_, &output, &errText), tarnwick::kErrUnknown);
    EXPECT_EQ(errText, "kept");
    EXPECT_EQ(calls(), Record(c, {}));
  }
  unregister(kGenreq);
  for (const TokenCase& c : TokenCases()) {
    SCOPED_TRACE(c.name);
    control().clear();
    std::string output = "before", errText = "kept";
    EXPECT_EQ(c.call(adapter_, &output, &errText), tarnwick::kErrInitControl);
    EXPECT_EQ(output, "before");
    EXPECT_EQ(errText, "kept");
    EXPECT_EQ(calls(), Calls{});
  }
}

// A PIN from a page is never tried when the token has one try left for it: the page could lock
// the token with a few wrong ones. Other counts, and a count the control cannot give, go ahead.
TEST_F(TokenTest, APinIsNotTriedWhenItsTokenHasOneTryLeft) {
  for (const TokenCase& c : TokenCases()) {
    if (c.before.empty()) continue;
    SCOPED_TRACE(c.name);
    control().clear();
    on("Igenreq:9", Text("1"));
    std::string output, errText;
    EXPECT_EQ(c.call(adapter_, &output, &errText), tarnwick::kErrPinLastTry);
    EXPECT_EQ(calls(), (Calls{"new Igenreq", c.before}));
    for (const char* tries : {"0", "2", "10", "", "1 try"}) {
      SCOPED_TRACE(tries);
      control().clear();
      on("Igenreq:9", Text(tries));
      on(KeyOf(c.line), Int(1));
      EXPECT_EQ(c.call(adapter_, &output, &errText), 0);
      EXPECT_EQ(calls(), Record(c, {"unload? live=0"}));
    }
  }
}

TEST_F(TokenTest, TheLastErrorIsReadTwiceWhenItsCodeIsNegative) {
  const struct {
    std::vector<int32_t> codes;
    std::vector<std::string> texts;
    int result;
    int code;
    std::string text;
    Calls after;
  } cases[] = {
      {{0}, {""}, 0, 0, "", {"unload? live=0"}},
      {{10105}, {"login needed"}, 0, 10105, "login needed", {"unload? live=0"}},
      // The text of the second read explains the failure; the code given out stays the first.
      {{-5, -6},
       {"first", "second"},
       -6,
       -5,
       "second",
       {"Igenreq:21 LastErrorCode", "Igenreq:4 LastErrorText"}},
      {{-5, 0},
       {"first", ""},
       tarnwick::kErrLastError,
       -5,
       "",
       {"Igenreq:21 LastErrorCode", "Igenreq:4 LastErrorText"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes.front());
    control().clear();
    for (int32_t code : c.codes) on("Igenreq:21", Int(code));
    for (const std::string& text : c.texts) on("Igenreq:4", Text(text));
    int code = 99;
    std::string text;
    EXPECT_EQ(adapter_.QuenlidaGetLastError(code, text), c.result);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
    Calls expected{"new Igenreq", "Igenreq:21 LastErrorCode", "Igenreq:4 LastErrorText"};
    expected.insert(expected.end(), c.after.begin(), c.after.end());
    EXPECT_EQ(calls(), expected);
  }
}

namespace {

// One enrolment operation with fixed inputs: token "tok", container "c1", PIN "1234".
struct EnrolCase {
  const char* name;
  std::function<int(CQuenlidaNew&, std::string* request, std::string* errText)> call;
  std::string line;
  int ownCode;
  bool request;  // reads the request the call made
};

const std::vector<EnrolCase>& EnrolCases() {
  using A = CQuenlidaNew;
  using S = std::string;
  static const std::vector<EnrolCase> cases = {
      {"CSP_GenerateCSR",
       [](A& a, S* r, S* e) { return a.CSP_GenerateCSR("tok", "c1", "1234", "CN=a", *r, *e); },
       "ICSPEnrollX:9 GenerateCSR \"CN=a\"", 8300, true},
      {"CSP_GenerateKeyPair",
       [](A& a, S*, S* e) { return a.CSP_GenerateKeyPair("tok", "c1", "1234", 1, 2048, *e); },
       "ICSPEnrollX:1 GenerateKeyPair 1 2048", 8301, false},
      {"CSP_GenerateP10",
       [](A& a, S* r, S* e) {
         return a.CSP_GenerateP10("tok", "c1", "1234", "<AnyRoot/>", *r, *e);
       },
       "ICSPEnrollX:10 GenerateP10 \"<AnyRoot/>\"", 8302, true},
      {"CSP_Install",
       [](A& a, S*, S* e) { return a.CSP_Install("tok", "c1", "1234", "A", "B", "E", *e); },
       "ICSPEnrollX:2 InstallCert \"A\" \"B\" \"E\"", 8303, false},
      {"CSP_RenewCertificate",
       [](A& a, S*, S* e) { return a.CSP_RenewCertificate("tok", "c1", "1234", "A", "E", *e); },
       "ICSPEnrollX:3 RenewCertificate \"A\" \"E\"", 8304, false},
  };
  return cases;
}

// The record up to the main call: the object, the look for a token at its last try (there is
// none here), the names and the PIN. No enrolment operation lets the library go.
Calls EnrolRecord(const EnrolCase& c, const Calls& rest) {
  Calls record{"new ICSPEnrollX",
               "new Igenreq",
               "Igenreq:8 GetAllDeviceSN",
               "ICSPEnrollX:15 TokenName \"tok\"",
               "ICSPEnrollX:17 ContainerName \"c1\"",
               "ICSPEnrollX:13 UserPIN \"1234\"",
               c.line};
  record.insert(record.end(), rest.begin(), rest.end());
  return record;
}

using EnrolTest = FakeControlTest;

}  // namespace

TEST_F(EnrolTest, EachOperationSetsItsNamesAndPinThenCallsItsPosition) {
  for (const EnrolCase& c : EnrolCases()) {
    SCOPED_TRACE(c.name);
    // A request the control gives as null is an empty one.
    for (const Reply& request : {Text("MIIBrequest"), Null()}) {
      control().clear();
      on(KeyOf(c.line), Int(0));
      on("ICSPEnrollX:23", request);
      std::string out = "before", errText = "kept";
      EXPECT_EQ(c.call(adapter_, &out, &errText), 0);
      EXPECT_EQ(errText, "kept");
      if (c.request) {
        EXPECT_EQ(out, request.kind == Reply::kNull ? "" : "MIIBrequest");
        EXPECT_EQ(calls(), EnrolRecord(c, {"ICSPEnrollX:23 Request"}));
      } else {
        EXPECT_EQ(calls(), EnrolRecord(c, {}));
      }
    }
  }
}

TEST_F(EnrolTest, ANonZeroResultIsTheControlsCodeOrTheOperationsOwn) {
  for (const EnrolCase& c : EnrolCases()) {
    SCOPED_TRACE(c.name);
    const struct {
      int32_t result, code;
      const char* text;
      int expected;
    } cases[] = {{5, 0, "", c.ownCode}, {5, 0, "no key", c.ownCode}, {-1, -7, "locked", -7}};
    for (const auto& x : cases) {
      control().clear();
      on(KeyOf(c.line), Int(x.result));
      on("ICSPEnrollX:20", Int(x.code));
      on("ICSPEnrollX:22", Text(x.text));
      std::string out = "before", errText;
      EXPECT_EQ(c.call(adapter_, &out, &errText), x.expected);
      EXPECT_EQ(out, "before");
      EXPECT_EQ(errText, x.text);
      EXPECT_EQ(calls(),
                EnrolRecord(c, {"ICSPEnrollX:20 LastErrorCode", "ICSPEnrollX:22 LastErrorText"}));
    }
  }
}

TEST_F(EnrolTest, EmptyNamesAndAnEmptyPinAreSetAsTheyAre) {
  on("ICSPEnrollX:1", Int(0));
  std::string errText;
  EXPECT_EQ(adapter_.CSP_GenerateKeyPair("", "", "", 2, 256, errText), 0);
  EXPECT_EQ(callsFrom("ICSPEnrollX:15"),
            (Calls{"ICSPEnrollX:15 TokenName \"\"", "ICSPEnrollX:17 ContainerName \"\"",
                   "ICSPEnrollX:13 UserPIN \"\"", "ICSPEnrollX:1 GenerateKeyPair 2 256"}));
}

// The provider's token name may be a token's serial, label or manufacturer; a token it names
// that has one try of its user PIN left is not tried.
TEST_F(EnrolTest, APinIsNotTriedWhenATokenTheNameMayMeanHasOneTryLeft) {
  on("Igenreq:8", Text("SN-A|SN-B"));
  for (const char* reply : {"A 的标签", "Maker", "B-label", "1"}) on("Igenreq:9", Text(reply));
  std::string errText;
  EXPECT_EQ(adapter_.CSP_GenerateKeyPair("B-label", "c1", "1234", 1, 2048, errText),
            tarnwick::kErrPinLastTry);
  EXPECT_EQ(calls(),
            (Calls{"new ICSPEnrollX", "new Igenreq", "Igenreq:8 GetAllDeviceSN",
                   "Igenreq:9 GetDeviceInfo \"SN-A\" 1", "Igenreq:9 GetDeviceInfo \"SN-A\" 2",
                   "Igenreq:9 GetDeviceInfo \"SN-B\" 1", "Igenreq:9 GetDeviceInfo \"SN-B\" 7"}));

  // Named by its serial, with more tries: the enrolment goes ahead.
  control().clear();
  on("Igenreq:8", Text("SN-B"));
  on("Igenreq:9", Text("3"));
  on("ICSPEnrollX:1", Int(0));
  EXPECT_EQ(adapter_.CSP_GenerateKeyPair("SN-B", "c1", "1234", 1, 2048, errText), 0);
  EXPECT_EQ(callsFrom("Igenreq:8"),
            (Calls{"Igenreq:8 GetAllDeviceSN", "Igenreq:9 GetDeviceInfo \"SN-B\" 7",
                   "ICSPEnrollX:15 TokenName \"SN-B\"", "ICSPEnrollX:17 ContainerName \"c1\"",
                   "ICSPEnrollX:13 UserPIN \"1234\"", "ICSPEnrollX:1 GenerateKeyPair 1 2048"}));
}

TEST_F(EnrolTest, KeyExistsAnswersTheBooleanWithItsSignAndSetsNoPin) {
  for (const auto& [reply, expected] : {std::pair{1, -1}, std::pair{0, 0}}) {
    control().clear();
    on("ICSPEnrollX:8", Int(reply));
    EXPECT_EQ(adapter_.CSP_KeyExists("tok", "c1", 1), expected);
    EXPECT_EQ(calls(), (Calls{"new ICSPEnrollX", "ICSPEnrollX:15 TokenName \"tok\"",
                              "ICSPEnrollX:17 ContainerName \"c1\"", "ICSPEnrollX:8 KeyExists 1"}));
  }
}

TEST_F(EnrolTest, ThePutOperationsSetTheirOneValueOnAnObjectThatGoesWithThem) {
  const struct {
    std::function<int(CQuenlidaNew&, std::string&)> call;
    const char* line;
  } cases[] = {
      {[](CQuenlidaNew& a, std::string& e) { return a.CSP_PutTokenName("tok", e); },
       "ICSPEnrollX:15 TokenName \"tok\""},
      {[](CQuenlidaNew& a, std::string& e) { return a.CSP_PutContainerName("", e); },
       "ICSPEnrollX:17 ContainerName \"\""},
      {[](CQuenlidaNew& a, std::string& e) { return a.CSP_PutUserPin("1234", e); },
       "ICSPEnrollX:13 UserPIN \"1234\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    control().clear();
    std::string errText = "kept";
    EXPECT_EQ(c.call(adapter_, errText), 0);
    EXPECT_EQ(errText, "kept");
    EXPECT_EQ(calls(), (Calls{"new ICSPEnrollX", c.line}));
    EXPECT_EQ(control().live, 0);
  }
}

TEST_F(EnrolTest, WithoutTheControl8002AndAFailedCall8005) {
  for (const EnrolCase& c : EnrolCases()) {
    SCOPED_TRACE(c.name);
    control().clear();
    on("ICSPEnrollX:17", Fail(kFailedCall));
    std::string out = "before", errText = "kept";
    EXPECT_EQ(c.call(adapter_, &out, &errText), tarnwick::kErrUnknown);
    EXPECT_EQ(out, "before");
    EXPECT_EQ(errText, "kept");
  }
  unregister(kCspEnroll);
  control().clear();
  for (const EnrolCase& c : EnrolCases()) {
    std::string out, errText;
    EXPECT_EQ(c.call(adapter_, &out, &errText), tarnwick::kErrInitControl) << c.name;
  }
  std::string errText;
  EXPECT_EQ(adapter_.CSP_KeyExists("tok", "c1", 1), tarnwick::kErrInitControl);
  EXPECT_EQ(adapter_.CSP_PutUserPin("1234", errText), tarnwick::kErrInitControl);
  EXPECT_EQ(calls(), Calls{});
}

namespace {

using LabelOp = int (CLabelPrintX::*)(std::string, std::string&);

using LabelTest = FakeControlTest;

}  // namespace

TEST_F(LabelTest, TheLabelGoesToItsMethodAndTheStatusIsTheResult) {
  const struct {
    LabelOp op;
    const char* method;
  } methods[] = {{&CLabelPrintX::PrintLabel, "ILabelPrintX:3 PrintLabel"},
                 {&CLabelPrintX::PrintPwdLabel, "ILabelPrintX:5 PrintPwdLabel"}};
  const struct {
    Reply reply;  // none: S_OK
    int result;
    bool unloads;
  } statuses[] = {
      {Text(""), 0, true},
      {Fail(1), 1, true},  // S_FALSE: a status of the control's, not a failure
      {Fail(static_cast<int32_t>(0x80004005u)), tarnwick::kErrUnknown, false},
  };
  CLabelPrintX printer;
  for (const auto& m : methods) {
    for (const auto& s : statuses) {
      SCOPED_TRACE(std::string(m.method) + " " + std::to_string(s.result));
      control().clear();
      on(KeyOf(m.method), s.reply);
      std::string errText = "kept";
      // The text goes up to its first zero byte; an empty label is an empty text, not a null one.
      EXPECT_EQ((printer.*m.op)(std::string("{\"a\" : \"中文\"}") + '\0' + "rest", errText),
                s.result);
      EXPECT_EQ((printer.*m.op)("", errText), s.result);
      EXPECT_EQ(errText, "kept");
      Calls expected{"new ILabelPrintX", std::string(m.method) + " \"{\"a\" : \"中文\"}\""};
      if (s.unloads) expected.push_back("unload? live=0");
      expected.push_back("new ILabelPrintX");
      expected.push_back(std::string(m.method) + " \"\"");
      if (s.unloads) expected.push_back("unload? live=0");
      EXPECT_EQ(calls(), expected);
    }
  }
  unregister(kLabelPrint);
  control().clear();
  std::string errText;
  EXPECT_EQ(printer.PrintLabel("x", errText), tarnwick::kErrInitControl);
  EXPECT_EQ(printer.PrintPwdLabel("x", errText), tarnwick::kErrInitControl);
  EXPECT_EQ(calls(), Calls{});
}
