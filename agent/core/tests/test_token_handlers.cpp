// The token device and container handlers, the CSP enrolment handlers and the label handlers
// against recording adapters of the test's own: which parameters each accepts, what it hands the
// adapter in which order, and how it answers the adapter's outcome. Requests go the whole POST
// road (their text converted into the ANSI code page, the answer out of it), so these cases hold
// in every code page.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "admin_origins.h"
#include "controls/label_print.h"
#include "controls/quenlida_new.h"
#include "core/parse_request.h"
#include "platform/machine.h"
#include "platform/profile.h"
#include "request_exchange.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"
#include "token_logins.h"

namespace {

using coretest::Answer;
using coretest::Exchange;

// How the recording adapters answer.
struct Script {
  int code = 0;
  std::string errText;
  bool throws = false;
};

std::string N(int n) { return std::to_string(n); }

constexpr char kAuthority[] = "https://ca.example";

// Records each call as "Operation arg|arg|..." and fills every out-value, on failure too, so that
// an answer that carried them anyway would show.
class RecordingQuenlida : public CQuenlidaNew {
 public:
  RecordingQuenlida(std::vector<std::string>* calls, Script script)
      : calls_(calls), script_(std::move(script)) {}

  int ChangeAdminPass(std::string sn, const std::string& o, const std::string& n,
                      std::string& e) override {
    return Done("ChangeAdminPass", {sn, o, n}, e);
  }
  int DeleteContainer(std::string sn, std::string c, std::string& e) override {
    return Done("DeleteContainer", {sn, c}, e);
  }
  int ExportCFCAPKCS10(std::string sn, std::string c, std::string dn, int b, std::string& p10,
                       std::string& e) override {
    p10 = "cfca p10";
    return Done("ExportCFCAPKCS10", {sn, c, dn, N(b)}, e);
  }
  int ExportPKCS10(std::string sn, std::string c, std::string dn, int b, std::string& p10,
                   std::string& e) override {
    p10 = "p10 text";
    return Done("ExportPKCS10", {sn, c, dn, N(b)}, e);
  }
  int ExportPubKey(std::string sn, std::string c, int b, std::string& key,
                   std::string& e) override {
    key = "public key";
    return Done("ExportPubKey", {sn, c, N(b)}, e);
  }
  int GenerateKeyPair(std::string sn, std::string c, int type, int b, std::string& e) override {
    return Done("GenerateKeyPair", {sn, c, N(type), N(b)}, e);
  }
  int GetAllContainerName(std::string sn, std::string& names, std::string& e) override {
    names = "c1|c2";
    return Done("GetAllContainerName", {sn}, e);
  }
  int GetAllDeviceSN(std::string& serials, std::string& e) override {
    serials = "SN-1|SN-2";
    return Done("GetAllDeviceSN", {}, e);
  }
  int GetCertDn(std::string sn, std::string& dn, std::string& e) override {
    dn = tarnwick::AnsiText("CN=持有人");
    return Done("GetCertDn", {sn}, e);
  }
  int GetContainerCount(std::string sn, int& n, std::string& e) override {
    n = 2;
    return Done("GetContainerCount", {sn}, e);
  }
  int GetDeviceCount(int& n, std::string& e) override {
    n = 3;
    return Done("GetDeviceCount", {}, e);
  }
  int GetDeviceInfo(std::string sn, int type, std::string& info, std::string& e) override {
    info = "info " + N(type);
    return Done("GetDeviceInfo", {sn, N(type)}, e);
  }
  int QuenlidaGetLastError(int& code, std::string& text) override {
    code = 10105;
    text = script_.code == 0 ? tarnwick::AnsiText("登录") : script_.errText;
    std::string unused;
    return Done("QuenlidaGetLastError", {}, unused);
  }
  int ImportEncCert(std::string sn, std::string c, std::string cert, std::string key,
                    std::string& e) override {
    return Done("ImportEncCert", {sn, c, cert, key}, e);
  }
  int ImportSignCert(std::string sn, std::string c, std::string cert, std::string& e) override {
    return Done("ImportSignCert", {sn, c, cert}, e);
  }
  int IsContainerExist(std::string sn, std::string c, std::string& e) override {
    return Done("IsContainerExist", {sn, c}, e);
  }
  int ReadFile(std::string sn, std::string name, std::string& content, std::string& e) override {
    content = tarnwick::AnsiText("文件内容");
    return Done("ReadFile", {sn, name}, e);
  }
  int UnlockUserPass(std::string sn, const std::string& admin, const std::string& user,
                     std::string& e) override {
    return Done("UnlockUserPass", {sn, admin, user}, e);
  }
  int VerifyUserPin(std::string sn, const std::string& pin, std::string& e) override {
    return Done("VerifyUserPin", {sn, pin}, e);
  }
  int WriteFile(std::string sn, std::string name, std::string content, int priv,
                std::string& e) override {
    return Done("WriteFile", {sn, name, content, N(priv)}, e);
  }

  int CSP_GenerateCSR(std::string t, std::string c, const std::string& pin, std::string data,
                      std::string& request, std::string& e) override {
    request = "csr text";
    return Done("CSP_GenerateCSR", {t, c, pin, data}, e);
  }
  int CSP_GenerateKeyPair(std::string t, std::string c, const std::string& pin, int type, int bits,
                          std::string& e) override {
    return Done("CSP_GenerateKeyPair", {t, c, pin, N(type), N(bits)}, e);
  }
  int CSP_GenerateP10(std::string t, std::string c, const std::string& pin, std::string xml,
                      std::string& request, std::string& e) override {
    request = "p10 from xml";
    return Done("CSP_GenerateP10", {t, c, pin, xml}, e);
  }
  int CSP_Install(std::string t, std::string c, const std::string& pin, std::string a,
                  std::string b, std::string x, std::string& e) override {
    return Done("CSP_Install", {t, c, pin, a, b, x}, e);
  }
  int CSP_RenewCertificate(std::string t, std::string c, const std::string& pin, std::string a,
                           std::string x, std::string& e) override {
    return Done("CSP_RenewCertificate", {t, c, pin, a, x}, e);
  }
  int CSP_KeyExists(std::string t, std::string c, int flag) override {
    std::string unused;
    return Done("CSP_KeyExists", {t, c, N(flag)}, unused);
  }
  int CSP_PutTokenName(std::string t, std::string& e) override {
    return Done("CSP_PutTokenName", {t}, e);
  }
  int CSP_PutContainerName(std::string c, std::string& e) override {
    return Done("CSP_PutContainerName", {c}, e);
  }
  int CSP_PutUserPin(const std::string& pin, std::string& e) override {
    return Done("CSP_PutUserPin", {pin}, e);
  }

 private:
  int Done(const char* op, const std::vector<std::string>& args, std::string& errText) {
    std::string line = op;
    for (std::size_t i = 0; i < args.size(); ++i) line += (i == 0 ? " " : "|") + args[i];
    calls_->push_back(line);
    if (script_.throws) throw std::runtime_error("adapter throws");
    if (script_.code != 0) errText = script_.errText;
    return script_.code;
  }

  std::vector<std::string>* calls_;
  Script script_;
};

class RecordingLabel : public CLabelPrintX {
 public:
  RecordingLabel(std::vector<std::string>* calls, Script script)
      : calls_(calls), script_(std::move(script)) {}
  int PrintLabel(std::string label, std::string&) override { return Done("PrintLabel", label); }
  int PrintPwdLabel(std::string label, std::string&) override {
    return Done("PrintPwdLabel", label);
  }

 private:
  int Done(const char* op, const std::string& label) {
    calls_->push_back(std::string(op) + " " + label);
    if (script_.throws) throw std::runtime_error("adapter throws");
    return script_.code;
  }
  std::vector<std::string>* calls_;
  Script script_;
};

struct Outcome {
  Answer answer;
  std::vector<std::string> calls;
};

// The request as a page sends it (UTF-8) by POST, or by GET with `callback`.
Outcome Send(const std::string& method, const std::string& param, Script script = Script(),
             const std::string& callback = std::string()) {
  std::string body = "{\"method\":\"" + method + "\"";
  if (!param.empty()) body += ",\"param\":" + param;
  body += "}";
  // The local caller holds the login of the tokens the cases name, as after its VerifyUserPin
  // (whose failures in these cases would end it): these cases are about the handlers' parameters
  // and answers; whose a login is, test_callers.cpp and the running agent's tests show.
  for (const char* serial : {"SN-1", ""})
    handlers::TokenLogins::Process().Verified(serial, kAuthority);
  // The page is the authority's own site, which may send the administrator PIN.
  static const bool configured = [] {
    const std::string cfg = platform::machine::root() + "/handlers-cfg.ini";
    if (!platform::profile::writeString(cfg, "PIN", "ADMINORIGINS", kAuthority)) return false;
    handlers::AdminOrigins::Process().UseConfig(cfg);
    return true;
  }();
  EXPECT_TRUE(configured);
  Outcome o;
  o.answer = Exchange([&](CParseRequest& r) {
    r.UseQuenlidaAdapter(std::make_unique<RecordingQuenlida>(&o.calls, script));
    r.UseLabelPrintAdapter(std::make_unique<RecordingLabel>(&o.calls, script));
    if (callback.empty()) {
      r.ParsePostMsg(std::string("POST /quenlida HTTP/1.1\r\nOrigin: ") + kAuthority +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    } else {
      std::string part;
      for (char c : tarnwick::CBase64().EncodeString(body))
        part += c == '+' ? "%2B" : c == '/' ? "%2F" : c == '=' ? "%3D" : std::string(1, c);
      r.ParseGetMsg("GET /?sort=0&total=1&sn=" + std::to_string(reinterpret_cast<uintptr_t>(&o)) +
                    "&part=" + part + "&callback=" + callback +
                    " HTTP/1.1\r\nReferer: " + kAuthority + "/enrol.html\r\n\r\n");
    }
  });
  // After a PIN, the CSP methods look up the tokens that the provider's name stands for, whose
  // login the PIN may have opened; these cases are about the method's own call.
  if (method.rfind("CSP_", 0) == 0) {
    o.calls.erase(std::remove_if(o.calls.begin(), o.calls.end(),
                                 [](const std::string& call) {
                                   return call.rfind("GetAllDeviceSN", 0) == 0 ||
                                          call.rfind("GetDeviceInfo", 0) == 0;
                                 }),
                  o.calls.end());
  }
  return o;
}

using coretest::PageMessage;

void ExpectAnswer(const Answer& a, int code, const std::string& message, const Json::Value& result,
                  int status, const std::string& trace) {
  ASSERT_TRUE(a.ok) << trace << "\n" << a.raw;
  EXPECT_EQ(a.json["ErrorCode"], code) << trace;
  EXPECT_EQ(a.json["ErrorMsg"], message) << trace;
  EXPECT_EQ(a.json["Result"], result) << trace;
  // The integers are JSON integers, not texts of them.
  EXPECT_TRUE(a.json["ErrorCode"].isInt() && a.json["Status"].isInt()) << trace;
  EXPECT_EQ(a.json["Status"], status) << trace;
  EXPECT_EQ(a.json.size(), 4u) << trace;
}

Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(tarnwick::ParseJsonText(text, &v)) << text;
  return v;
}

enum class K { kStr, kInt };

// One device or container method: its parameters with their kinds in the order they are
// checked, a request that passes, the adapter call it makes, and its success "Result".
struct DeviceCase {
  const char* method;
  std::vector<std::pair<const char*, K>> keys;
  const char* param;
  const char* call;
  const char* result;  // JSON text
};

const std::vector<DeviceCase> kDeviceCases = {
    {"ChangeAdminPass",
     {{"sDeviceSN", K::kStr}, {"sOldPass", K::kStr}, {"sNewPass", K::kStr}},
     R"({"sDeviceSN":"SN-1","sOldPass":"old","sNewPass":"new"})",
     "ChangeAdminPass SN-1|old|new",
     "0"},
    {"DeleteContainer",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}},
     R"({"sDeviceSN":"SN-1","sContainerName":"容器"})",
     "DeleteContainer SN-1|容器",
     "0"},
    {"ExportCFCAPKCS10",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}, {"sDN", K::kStr}, {"bSign", K::kInt}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","sDN":"CN=张三","bSign":1})",
     "ExportCFCAPKCS10 SN-1|c1|CN=张三|1",
     R"({"sP10":"cfca p10"})"},
    {"ExportPKCS10",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}, {"sDN", K::kStr}, {"bSign", K::kInt}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","sDN":"CN=a","bSign":0})",
     "ExportPKCS10 SN-1|c1|CN=a|0",
     R"({"sP10":"p10 text"})"},
    {"ExportPubKey",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}, {"bSign", K::kInt}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","bSign":1})",
     "ExportPubKey SN-1|c1|1",
     R"({"sPubKey":"public key"})"},
    // "bSign" is checked before "iKeyType" and handed over after it.
    {"GenerateKeyPair",
     {{"sDeviceSN", K::kStr},
      {"sContainerName", K::kStr},
      {"bSign", K::kInt},
      {"iKeyType", K::kInt}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","bSign":1,"iKeyType":2})",
     "GenerateKeyPair SN-1|c1|2|1",
     "0"},
    {"GetAllContainerName",
     {{"sDeviceSN", K::kStr}},
     R"({"sDeviceSN":"SN-1"})",
     "GetAllContainerName SN-1",
     R"({"sContainers":"c1|c2"})"},
    {"GetAllDeviceSN", {}, "", "GetAllDeviceSN", R"({"sDeviceSNs":"SN-1|SN-2"})"},
    {"GetCertDn",
     {{"sDeviceSN", K::kStr}},
     R"({"sDeviceSN":"SN-1"})",
     "GetCertDn SN-1",
     R"({"sCertDn":"CN=持有人"})"},
    {"GetContainerCount",
     {{"sDeviceSN", K::kStr}},
     R"({"sDeviceSN":"SN-1"})",
     "GetContainerCount SN-1",
     R"({"lConNum":2})"},
    {"GetDeviceCount", {}, "", "GetDeviceCount", R"({"lDevNum":3})"},
    {"GetDeviceInfo",
     {{"sDeviceSN", K::kStr}, {"iType", K::kInt}},
     R"({"sDeviceSN":"SN-1","iType":7})",
     "GetDeviceInfo SN-1|7",
     R"({"sDeviceInfo":"info 7"})"},
    // The answer holds "ErrorCode" twice: the request's outside, the control's inside.
    {"GetLastError", {}, "", "QuenlidaGetLastError", R"({"ErrorCode":10105,"ErrorMsg":"登录"})"},
    {"ImportEncCert",
     {{"sDeviceSN", K::kStr},
      {"sContainerName", K::kStr},
      {"sCert", K::kStr},
      {"sPriKeyCipher", K::kStr}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","sCert":"CERT","sPriKeyCipher":"KEY"})",
     "ImportEncCert SN-1|c1|CERT|KEY",
     "0"},
    {"ImportSignCert",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}, {"sCert", K::kStr}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1","sCert":"CERT"})",
     "ImportSignCert SN-1|c1|CERT",
     "0"},
    {"IsContainerExist",
     {{"sDeviceSN", K::kStr}, {"sContainerName", K::kStr}},
     R"({"sDeviceSN":"SN-1","sContainerName":"c1"})",
     "IsContainerExist SN-1|c1",
     "0"},
    {"ReadFile",
     {{"sDeviceSN", K::kStr}, {"sFileName", K::kStr}},
     R"({"sDeviceSN":"SN-1","sFileName":"f.txt"})",
     "ReadFile SN-1|f.txt",
     R"({"sContent":"文件内容"})"},
    {"UnlockUserPass",
     {{"sDeviceSN", K::kStr}, {"sAdminPass", K::kStr}, {"sNewUserPass", K::kStr}},
     R"({"sDeviceSN":"SN-1","sAdminPass":"admin","sNewUserPass":"user"})",
     "UnlockUserPass SN-1|admin|user",
     "0"},
    {"VerifyUserPin",
     {{"sDeviceSN", K::kStr}, {"sUserPin", K::kStr}},
     R"({"sDeviceSN":"SN-1","sUserPin":"123456"})",
     "VerifyUserPin SN-1|123456",
     "0"},
    {"WriteFile",
     {{"sDeviceSN", K::kStr}, {"sFileName", K::kStr}, {"sContent", K::kStr}, {"bPrivate", K::kInt}},
     R"({"sDeviceSN":"SN-1","sFileName":"f.txt","sContent":"内容","bPrivate":1})",
     "WriteFile SN-1|f.txt|内容|1",
     "0"},
};

// The adapter's record as the page's characters (its arguments are in the ANSI code page).
std::vector<std::string> Ansi(std::vector<std::string> lines) {
  for (std::string& line : lines) line = tarnwick::AnsiText(line.c_str());
  return lines;
}

std::string With(const char* param, const char* key, const std::string& value) {
  Json::Value v = Parse(param);
  if (value.empty())
    v.removeMember(key);
  else
    v[key] = Parse(value);
  Json::StreamWriterBuilder writer;
  writer["emitUTF8"] = true;
  return Json::writeString(writer, v);
}

}  // namespace

TEST(DeviceHandlers, EachMethodHandsItsParametersOverAndAnswersItsResult) {
  ASSERT_EQ(kDeviceCases.size(), 20u);
  for (const DeviceCase& c : kDeviceCases) {
    SCOPED_TRACE(c.method);
    // Keys outside the method's list are ignored.
    std::string param = c.param;
    if (!param.empty()) param = With(c.param, "extra", "[1,{\"x\":null}]");
    const Outcome o = Send(c.method, param);
    EXPECT_EQ(o.calls, Ansi({c.call}));
    ExpectAnswer(o.answer, 0, "", Parse(c.result), 1, c.method);
  }
}

// Every parameter is required with its exact JSON type; one parameter error answer, and the
// adapter is not called. No value is tested for emptiness.
TEST(DeviceHandlers, EveryParameterIsRequiredWithItsExactType) {
  const std::vector<std::string> notStrings = {"5",  "true", "[\"x\"]",  "{}",
                                               "[]", "null", "{\"a\":1}"};
  const std::vector<std::string> notInts = {"\"1\"",      "true",        "1.0", "1e0",
                                            "2147483648", "-2147483649", "[1]", "{}",
                                            "[]",         "null",        "1.5", "4294967296"};
  for (const DeviceCase& c : kDeviceCases) {
    for (const auto& [key, kind] : c.keys) {
      std::vector<std::string> wrong = kind == K::kStr ? notStrings : notInts;
      wrong.push_back("");  // the key left out
      for (const std::string& value : wrong) {
        const std::string param = With(c.param, key, value);
        SCOPED_TRACE(std::string(c.method) + " " + param);
        const Outcome o = Send(c.method, param);
        EXPECT_TRUE(o.calls.empty());
        ExpectAnswer(o.answer, 8100, PageMessage(8100), 0, 0, param);
      }
      const std::vector<std::string> right =
          kind == K::kStr ? std::vector<std::string>{"\"\""}
                          : std::vector<std::string>{"-1", "0", "2147483647"};
      for (const std::string& value : right) {
        const std::string param = With(c.param, key, value);
        SCOPED_TRACE(std::string(c.method) + " " + param);
        const Outcome o = Send(c.method, param);
        EXPECT_EQ(o.calls.size(), 1u);
        EXPECT_EQ(o.answer.json["ErrorCode"], 0);
      }
    }
    // Without an object of parameters, a method that has any gives the parameter error; one
    // without parameters never looks.
    for (const char* param : {"", "null", "5", "\"text\"", "[]", "{}"}) {
      SCOPED_TRACE(std::string(c.method) + " param " + param);
      const Outcome o = Send(c.method, param);
      if (c.keys.empty()) {
        EXPECT_EQ(o.calls.size(), 1u);
        EXPECT_EQ(o.answer.json["Status"], 1);
      } else {
        EXPECT_TRUE(o.calls.empty());
        ExpectAnswer(o.answer, 8100, PageMessage(8100), 0, 0, param);
      }
    }
  }
}

TEST(DeviceHandlers, AFailureIsAnsweredWithTheAdaptersTextOrTheTablesMessage) {
  const struct {
    Script script;
    int code;
    std::string message;
  } cases[] = {
      {{10013, "PIN码错误，剩余2次"}, 10013, "PIN码错误，剩余2次"},
      // No text, or the control's "成功" on a failure: the table's message of the code.
      {{8067, ""}, 8067, PageMessage(8067)},
      {{8063, "成功"}, 8063, PageMessage(8063)},
      {{8071, ""}, 8071, PageMessage(8071)},
      {{-10030, ""}, -10030, "操作失败，错误码：-10030"},
      {{8002, ""}, 8002, "签名控件初始化失败"},
  };
  for (const DeviceCase& c : kDeviceCases) {
    for (const auto& x : cases) {
      SCOPED_TRACE(std::string(c.method) + " " + std::to_string(x.code));
      Script script = x.script;
      script.errText = tarnwick::AnsiText(script.errText.c_str());
      const Outcome o = Send(c.method, c.param, script);
      EXPECT_EQ(o.calls.size(), 1u);
      ExpectAnswer(o.answer, x.code, x.message, 0, 0, c.method);
    }
    // An exception inside the handler: nothing sent; the dispatch's caller answers 8023.
    const Outcome o = Send(c.method, c.param, Script{0, "", true});
    ExpectAnswer(o.answer, 8023, "处理过程发生异常", 0, 0, c.method);
  }
}

TEST(DeviceHandlers, OnTheGetRoadEveryAnswerIsWrappedInTheCallback) {
  const Outcome ok = Send("GetDeviceCount", "", Script(), "cb_1");
  EXPECT_EQ(ok.answer.callback, "cb_1");
  ExpectAnswer(ok.answer, 0, "", Parse(R"({"lDevNum":3})"), 1, "GET");
  const Outcome refused = Send("GetAllContainerName", R"({"sDeviceSN":["x"]})", Script(), "cb_2");
  EXPECT_EQ(refused.answer.callback, "cb_2");
  ExpectAnswer(refused.answer, 8100, PageMessage(8100), 0, 0, "GET");
}

namespace {

// One CSP method: a request that passes, the adapter call and the success "Result".
struct CspCase {
  const char* method;
  const char* param;
  const char* call;
  const char* result;
};

const CspCase kCspCases[] = {
    {"CSP_GenerateCSR",
     R"({"uniqid":"u","tokenName":"t","containerName":"c","userPIN":"1","data":"CN=张三"})",
     "CSP_GenerateCSR t|c|1|CN=张三", R"({"NewCSR":"csr text"})"},
    {"CSP_GenerateKeyPair",
     R"({"keyType":1,"keyBits":2048,"tokenName":"t","containerName":"c","userPIN":""})",
     "CSP_GenerateKeyPair t|c||1|2048", "0"},
    {"CSP_GenerateP10", R"({"xml":"","tokenName":"t","containerName":"c","userPIN":"1"})",
     "CSP_GenerateP10 t|c|1|", R"({"NewCSR":"p10 from xml"})"},
    {"CSP_Install",
     R"({"certa":"A","ekeyblob":"B","certe":"E","tokenName":"t","containerName":"c","userPIN":"1"})",
     "CSP_Install t|c|1|A|B|E", "0"},
    {"CSP_RenewCertificate",
     R"({"certa":"A","certe":"E","tokenName":"t","containerName":"c","userPIN":"1"})",
     "CSP_RenewCertificate t|c|1|A|E", "0"},
    {"CSP_KeyExists", R"({"signFlag":1,"tokenName":"t","containerName":"c"})",
     "CSP_KeyExists t|c|1", "0"},
    // The Put methods' keys begin with a capital letter; the others' are not read.
    {"CSP_PutTokenName", R"({"TokenName":"t","tokenName":"x"})", "CSP_PutTokenName t", "0"},
    {"CSP_PutContainerName", R"({"ContainerName":""})", "CSP_PutContainerName ", "0"},
    {"CSP_PutUserPin", R"({})", "CSP_PutUserPin ", "0"},
};

}  // namespace

TEST(CspHandlers, EachMethodHandsItsParametersOverAndAnswersItsResult) {
  for (const CspCase& c : kCspCases) {
    SCOPED_TRACE(c.method);
    const Outcome o = Send(c.method, c.param);
    EXPECT_EQ(o.calls, Ansi({c.call}));
    ExpectAnswer(o.answer, 0, "", Parse(c.result), 1, c.method);
    // The operations' own codes have no row: unexplained, they are answered with a text that
    // names the code.
    const Outcome failed = Send(c.method, c.param, Script{8301, ""});
    ExpectAnswer(failed.answer, 8301, "操作失败，错误码：8301", 0, 0, c.method);
  }
}

TEST(CspHandlers, ChecksComeInTheirOrderAndRefuseWithTheirCodes) {
  const struct {
    const char* method;
    const char* param;
    int code;  // of the answer
    bool called;
  } cases[] = {
      // The provider and container names are required before the data is.
      {"CSP_GenerateCSR", R"({"tokenName":""})", 8305, false},
      {"CSP_GenerateCSR", R"({"tokenName":"t","containerName":null,"data":"x"})", 8305, false},
      {"CSP_GenerateCSR", R"({"tokenName":"t","containerName":"c"})", 8008, false},
      {"CSP_GenerateCSR", R"({"uniqid":7,"tokenName":"t"})", 8101, false},
      {"CSP_GenerateCSR", R"({"tokenName":"t","containerName":"c","data":12})", 8023, false},
      {"CSP_GenerateCSR", R"({"tokenName":"t","containerName":"c","data":[]})", 8023, false},
      {"CSP_GenerateCSR", R"({"tokenName":"t","containerName":"c","userPIN":{}})", 8023, false},
      {"CSP_GenerateKeyPair", R"({"keyBits":"2048","tokenName":"t","containerName":"c"})", 8101,
       false},
      {"CSP_GenerateKeyPair", R"({"keyType":1.0,"tokenName":"t","containerName":"c"})", 8101,
       false},
      {"CSP_Install", R"({"certa":5,"tokenName":"t","containerName":"c"})", 8101, false},
      {"CSP_Install", R"({"tokenName":"t","containerName":"c"})", 0, true},
      {"CSP_RenewCertificate", R"({"tokenName":"t"})", 8305, false},
      {"CSP_KeyExists", R"({"tokenName":"t"})", 8305, false},
      {"CSP_KeyExists", R"({"signFlag":"1","tokenName":"t","containerName":"c"})", 8101, false},
      {"CSP_PutTokenName", R"({"TokenName":5})", 8101, false},
      {"CSP_PutUserPin", R"({"UserPin":["x"]})", 8101, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.param);
    const Outcome o = Send(c.method, c.param);
    EXPECT_EQ(o.calls.size(), c.called ? 1u : 0u);
    ExpectAnswer(o.answer, c.code, PageMessage(c.code), 0, c.code == 0 ? 1 : 0, c.param);
  }
}

TEST(CspHandlers, UntestedKeysReadBooleansAsTextAndKeyExistsKeepsItsForm) {
  // "data" and KeyExists' names are not type-tested: a boolean is read as its text.
  EXPECT_EQ(Send("CSP_GenerateCSR", R"({"tokenName":"t","containerName":"c","data":true})").calls,
            (std::vector<std::string>{"CSP_GenerateCSR t|c||true"}));
  EXPECT_EQ(Send("CSP_KeyExists", R"({"tokenName":false,"containerName":"c"})").calls,
            (std::vector<std::string>{"CSP_KeyExists false|c|0"}));
  // An existing key is answered as a failure of -1, a missing one as success: pages rely on it.
  const Outcome exists =
      Send("CSP_KeyExists", R"({"signFlag":1,"tokenName":"t","containerName":"c"})", {-1, ""});
  ExpectAnswer(exists.answer, -1, "", 0, 0, "exists");
  const Outcome missing =
      Send("CSP_KeyExists", R"({"signFlag":1,"tokenName":"t","containerName":"c"})", {0, ""});
  ExpectAnswer(missing.answer, 0, "", 0, 1, "missing");
}

namespace {

std::string LogText() {
  std::FILE* f = std::fopen(tarnwick::CLog::GetInstance()->filePath().c_str(), "rb");
  std::string text;
  if (!f) return text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

}  // namespace

TEST(LabelHandlers, TheLabelTextIsMadeFromSJsonByItsForm) {
  const struct {
    const char* param;
    std::string label;  // as the page's characters
  } cases[] = {
      // A string, a JSON text in it included, goes exactly as it came.
      {R"({"sJson":"{\"b\":1,\"a\":\"中文\"}"})", "{\"b\":1,\"a\":\"中文\"}"},
      {R"({"sJson":""})", ""},
      // A value is written out again: members sorted, indented, a line end at the end, and the
      // page's characters as they are.
      {R"({"sJson":{"b":1,"a":"中文"}})", "{\n   \"a\" : \"中文\",\n   \"b\" : 1\n}\n"},
      {R"({"sJson":["标签",2]})", "[ \"标签\", 2 ]\n"},
      {R"({"sJson":null})", "null\n"},
      {R"({})", "null\n"},
      {"", "null\n"},
  };
  for (const char* method : {"PrintLabel", "PrintPwdLabel"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(method) + " " + c.param);
      const Outcome o = Send(method, c.param);
      EXPECT_EQ(o.calls, Ansi({std::string(method) + " " + c.label}));
      ExpectAnswer(o.answer, 0, "", 0, 1, c.param);
    }
    for (const char* param : {R"({"sJson":5})", R"({"sJson":true})", "5", "[]", "\"x\""}) {
      SCOPED_TRACE(std::string(method) + " " + param);
      const Outcome o = Send(method, param);
      EXPECT_TRUE(o.calls.empty());
      ExpectAnswer(o.answer, 8100, PageMessage(8100), 0, 0, param);
    }
  }
}

TEST(LabelHandlers, TheControlsStatusIsTheAnswer) {
  const struct {
    Script script;
    int code;
    std::string message;
  } cases[] = {
      {{1, ""}, 1, "操作失败，错误码：1"},  // S_FALSE: no row, so a text that names the code
      {{8005, ""}, 8005, "未知错误"},
      {{8002, ""}, 8002, "签名控件初始化失败"},
  };
  for (const auto& c : cases) {
    const Outcome o = Send("PrintLabel", R"({"sJson":"x"})", c.script);
    ExpectAnswer(o.answer, c.code, c.message, 0, 0, std::to_string(c.code));
  }
  const Outcome thrown = Send("PrintPwdLabel", R"({"sJson":"x"})", Script{0, "", true});
  ExpectAnswer(thrown.answer, 8023, "处理过程发生异常", 0, 0, "exception");
  const Outcome get = Send("PrintLabel", R"({"sJson":5})", Script(), "cb");
  EXPECT_EQ(get.answer.callback, "cb");
}

// Labels carry personal data: the log tells a label's length, never its text, and a password
// label not even that. A page that sent no "sJson" shows in the log.
TEST(LabelHandlers, TheLogHoldsNoLabelText) {
  Send("PrintLabel", R"({"sJson":"Name: 张三 ID 110101199003074512"})");
  Send("PrintPwdLabel", R"({"sJson":"password Pw-93751"})");
  Send("PrintLabel", R"({"other":1})");
  const std::string log = LogText();
  EXPECT_EQ(log.find("110101199003074512"), std::string::npos);
  EXPECT_EQ(log.find("Pw-93751"), std::string::npos);
  const std::size_t labelBytes = tarnwick::AnsiText("Name: 张三 ID 110101199003074512").size();
  EXPECT_NE(log.find("Req_PrintLabel | sJson of " + std::to_string(labelBytes) + " bytes"),
            std::string::npos);
  EXPECT_EQ(log.find("Req_PrintPwdLabel | sJson of"), std::string::npos);
  EXPECT_NE(log.find("Req_PrintLabel | no sJson"), std::string::npos);
}
