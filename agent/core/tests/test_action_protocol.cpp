// The action protocol of "POST /netonex" against a recording adapter of the test's own: what
// each action reads, what it hands the adapter, and how it answers.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>

#include "controls/netonex.h"
#include "core/file_grant.h"
#include "core/parse_request.h"
#include "platform/testing/temp_machine.h"
#include "request_exchange.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/textconv.h"

namespace {

using coretest::Answer;
using coretest::Exchange;

// What the recording adapter answers: its code, its error text, and every output it fills (on
// failure too, so that an answer that carries them anyway shows).
struct Script {
  // Finish returns this as the result of whichever operation runs, so a default Script stands for
  // success with empty error text and no outputs.
  int code = 0;
  // Copied to the operation's error parameter whatever the code is. The two Base64 operations have
  // no such parameter, so for them this text goes no further than the adapter.
  std::string error;
  // Keyed by the name each override passes to Fill, and case matters: "subject" feeds
  // GetCertSubject while "Subject" feeds SelectCertificate. Some keys are shared, as "cert" is by
  // Pkcs1, Pkcs7 and Pkcs1File. A name that is absent leaves the caller's variable as it was.
  std::map<std::string, std::string> out;
  // Called instead of answering normally, to act as a misbehaving adapter would.
  std::function<void()> during;
};

// Every override goes through the same three steps: log one line with its inputs, fill its outputs
// from the script, then let Finish run the hook and return the scripted code. Logging comes first,
// so a call shows in the list even when the hook throws. The tests compare the logged lines as
// exact text, so a changed label or spacing here breaks their tables.
class RecordingAdapter : public CNetOneX {
 public:
  // The call list is borrowed and must outlive the adapter, which the request owns. The script is
  // the adapter's own copy, so changing the caller's Script afterwards has no effect.
  RecordingAdapter(std::vector<std::string>* calls, Script script)
      : CNetOneX(nullptr), calls_(calls), script_(std::move(script)) {}

  int Pkcs1(std::string& cert, std::string data, std::string& signData,
            std::string& error) override {
    Record("Pkcs1 data=" + data);
    Fill("cert", cert);
    Fill("signData", signData);
    return Finish(error);
  }
  // The certificate and lookup texts are logged apart, which lets a row show that both arrive
  // empty even when the request carries a "cert" key.
  int Pkcs1Verify(std::string certText, std::string lookupText, std::string data,
                  std::string signature, std::string& error) override {
    Record("Pkcs1Verify cert=" + certText + " lookup=" + lookupText + " data=" + data +
           " signature=" + signature);
    return Finish(error);
  }
  int GetCertSubject(std::string& subject, std::string& serial, std::string& notBefore,
                     std::string& notEnd, std::string& issuer, std::string& error) override {
    Record("GetCertSubject");
    Fill("subject", subject);
    Fill("serial", serial);
    Fill("notBefore", notBefore);
    Fill("notEnd", notEnd);
    Fill("issuer", issuer);
    return Finish(error);
  }
  int Pkcs7(std::string& cert, std::string data, std::string& signData,
            std::string& error) override {
    Record("Pkcs7 data=" + data);
    Fill("cert", cert);
    Fill("signData", signData);
    return Finish(error);
  }
  // The detached flag arrives as a pointer, so "not given" and zero are different inputs. The log
  // keeps them apart as "null" and "0"; the pkcs7Verify row expects "0".
  int Pkcs7Verify(std::string signature, const int* detached, std::string signedContent,
                  std::string& error) override {
    Record("Pkcs7Verify signature=" + signature + " detached=" +
           (detached ? std::to_string(*detached) : "null") + " content=" + signedContent);
    return Finish(error);
  }
  int EncryptData(std::string data, std::string& encData, std::string& error) override {
    Record("EncryptData data=" + data);
    Fill("encData", encData);
    return Finish(error);
  }
  // The plain text comes from the script's "data" entry, the same name as the answer's key. The
  // flag is logged as a number, so the tests can see how a boolean, a fraction or a missing key
  // was converted.
  int DecryptData(std::string data, std::string& result, int decodeBase64,
                  std::string& error) override {
    Record("DecryptData data=" + data + " decodeBase64=" + std::to_string(decodeBase64));
    Fill("data", result);
    return Finish(error);
  }
  int SkfTokenInfo(std::string& name, std::string& manufacturer, std::string& serialNumber,
                   std::string& hwVersion, std::string& firmwareVersion,
                   std::string& providerModuleName, std::string& error) override {
    Record("SkfTokenInfo");
    Fill("Name", name);
    Fill("Manufacturer", manufacturer);
    Fill("SerialNumber", serialNumber);
    Fill("HWVersion", hwVersion);
    Fill("FirmwareVersion", firmwareVersion);
    Fill("ProviderModuleName", providerModuleName);
    return Finish(error);
  }
  int SelectCertificate(int certType, int defaultSelect, std::string& subject,
                        std::string& serialNumberHex, std::string& thumbprint, std::string& content,
                        std::string& keyId, std::string& notBefore, std::string& notAfter,
                        std::string& issuer, std::string& issuerKeyId,
                        std::string& error) override {
    Record("SelectCertificate certType=" + std::to_string(certType) +
           " defaultSelect=" + std::to_string(defaultSelect));
    Fill("Subject", subject);
    Fill("SerialNumberHex", serialNumberHex);
    Fill("ThumbprintSHA1", thumbprint);
    Fill("Content", content);
    Fill("Keyid", keyId);
    Fill("NotBeforeSystemTime", notBefore);
    Fill("NotAfterSystemTime", notAfter);
    Fill("Issuer", issuer);
    Fill("IssuerKeyid", issuerKeyId);
    return Finish(error);
  }
  int Pkcs1File(std::string filePath, int defaultSelect, std::string& cert, std::string& signData,
                std::string& error) override {
    Record("Pkcs1File path=" + filePath + " defaultSelect=" + std::to_string(defaultSelect));
    Fill("cert", cert);
    Fill("signData", signData);
    return Finish(error);
  }
  int Pkcs1FileVerify(std::string filePath, std::string signature, std::string cert,
                      std::string& error) override {
    Record("Pkcs1FileVerify path=" + filePath + " signature=" + signature + " cert=" + cert);
    return Finish(error);
  }
  // This operation reports nothing but its code, so a failure scripted here cannot hand the
  // handler any text to quote.
  int Base64Encode(std::string data, std::string& text) override {
    Record("Base64Encode data=" + data);
    Fill("base64", text);
    // Finish needs a string to write to. Going through it with a throwaway one keeps the hook and
    // the scripted code working for this operation too.
    std::string ignored;
    return Finish(ignored);
  }
  int Base64Decode(std::string text, std::string& data) override {
    Record("Base64Decode data=" + text);
    Fill("base64Decode", data);
    std::string ignored;
    return Finish(ignored);
  }
  int EnvSeal(std::string data, std::string cert, std::string& envelope,
              std::string& error) override {
    Record("EnvSeal data=" + data + " cert=" + cert);
    Fill("envSeal", envelope);
    return Finish(error);
  }
  // The opened text is filled from "envOpen", and base64Result is only logged: the scripted text
  // comes back unchanged whatever the flag says.
  int EnvOpen(std::string envelope, std::string cert, std::string& data, int base64Result,
              std::string& error) override {
    Record("EnvOpen data=" + envelope + " cert=" + cert +
           " base64Result=" + std::to_string(base64Result));
    Fill("envOpen", data);
    return Finish(error);
  }
  // There is no output to fill and no file is touched. The log line is the only trace of the paths
  // the handler chose.
  int EnvSealFile(std::string srcFile, std::string cert, std::string dstFile,
                  std::string& error) override {
    Record("EnvSealFile src=" + srcFile + " cert=" + cert + " dst=" + dstFile);
    return Finish(error);
  }
  int EnvOpenFile(std::string srcFile, std::string cert, std::string dstFile,
                  std::string& error) override {
    Record("EnvOpenFile src=" + srcFile + " cert=" + cert + " dst=" + dstFile);
    return Finish(error);
  }
  // The key is an output here and an input in Sm4DecFile, so here it is filled from the script,
  // and there it is logged.
  int Sm4EncFile(std::string srcFile, std::string dstFile, std::string& key,
                 std::string& error) override {
    Record("Sm4EncFile src=" + srcFile + " dst=" + dstFile);
    Fill("key", key);
    return Finish(error);
  }
  int Sm4DecFile(std::string srcFile, std::string dstFile, std::string key,
                 std::string& error) override {
    Record("Sm4DecFile src=" + srcFile + " dst=" + dstFile + " key=" + key);
    return Finish(error);
  }

 private:
  void Record(const std::string& line) { calls_->push_back(line); }
  void Fill(const char* name, std::string& out) {
    // A lookup with find tells "not scripted" from "scripted as empty". Indexing the map would
    // insert an empty entry and wipe the caller's value.
    auto it = script_.out.find(name);
    if (it != script_.out.end()) out = it->second;
  }
  // The hook runs before the error text is written and the code returned. A hook that throws
  // therefore leaves the operation without a result, and the exception travels on into the
  // handler.
  int Finish(std::string& error) {
    // Calling an empty std::function throws std::bad_function_call, so a script without a hook has
    // to skip the call.
    if (script_.during) script_.during();
    error = script_.error;
    return script_.code;
  }

  // Points at the Outcome's list in Post, which is how the calls can still be read once the
  // request and its adapter are gone.
  std::vector<std::string>* calls_;
  Script script_;
};

// Uses EXPECT rather than ASSERT because the function returns a value, and a fatal assertion is
// only allowed in a void function. Bad JSON in a table is reported with its text and the test goes
// on.
Json::Value Parse(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(tarnwick::ParseJsonText(text, &v)) << text;
  return v;
}

// The protocol's own error shape differs from a failed operation's in two ways: the key is
// "ErrorString" with a capital E, and the code is text. For 8005 the member is the string "8005",
// which does not compare equal to the integer 8005.
Json::Value NetonexError(int code) {
  Json::Value v(Json::objectValue);
  v["ErrorString"] = coretest::PageMessage(code);
  v["resultCode"] = std::to_string(code);
  return v;
}

// Keeps what the client saw next to what the adapter was asked, so a test can show that a refusal
// never reached the adapter.
struct Outcome {
  Answer answer;
  std::vector<std::string> calls;
};

// Runs one request through a fresh CParseRequest and collects both sides of it. The optional
// prepare step gets the live request and a private copy of the script, for hooks that must act on
// the request itself.
Outcome Post(const std::string& body, const Script& script = Script(),
             std::function<void(CParseRequest&, Script&)> prepare = nullptr) {
  // Declared outside the lambda because the adapter keeps the address of its call list while the
  // request is being handled.
  Outcome o;
  o.answer = Exchange([&](CParseRequest& r) {
    Script s = script;
    // Must run before the adapter is built: the adapter takes a copy of the script, so a hook
    // added later would never be called.
    if (prepare) prepare(r, s);
    r.UseNetonexAdapter(std::make_unique<RecordingAdapter>(&o.calls, s));
    // Content-Length counts bytes, not characters, and body.size() gives just that, so bodies with
    // Chinese text are framed correctly too.
    r.ParsePostMsg("POST /netonex HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                   "\r\n\r\n" + body);
  });
  return o;
}

// Joins the calls with " | ", so {"a", "b"} becomes "a | b" and no calls gives an empty string.
// Comparing the result with one expected line therefore also proves that the operation was called
// exactly once.
std::string Calls(const std::vector<std::string>& calls) {
  std::string out;
  for (const std::string& c : calls) out += (out.empty() ? "" : " | ") + c;
  return out;
}

// The rows fix how values convert. An integer key that is missing or null reads as 0, booleans as
// 1 and 0, and fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. The range is that of
// a 32-bit int, so -2147483648 passes and 2147483648 is refused. A text key takes a boolean as
// "true" or "false" and null as empty, but refuses numbers, arrays and objects.
TEST(ActionProtocol, KeysAreReadAsTextOrIntegerAndAWrongTypeIs8005) {
  // A null answer means the row checks the adapter call alone. Rows that expect a refusal give
  // both an empty call and the error answer.
  const struct {
    std::string body;
    std::string call;  // the adapter call, empty when there is none
    Json::Value answer;
  } cases[] = {
      {R"({"action":"decrypt","data":"x","decodeBase64":1})", "DecryptData data=x decodeBase64=1",
       Parse(R"({"resultCode":0,"data":""})")},
      {R"({"action":"decrypt","data":"x"})", "DecryptData data=x decodeBase64=0", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":null})",
       "DecryptData data=x decodeBase64=0", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":true})",
       "DecryptData data=x decodeBase64=1", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":false})",
       "DecryptData data=x decodeBase64=0", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":2.9})", "DecryptData data=x decodeBase64=2",
       Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":-2.9})",
       "DecryptData data=x decodeBase64=-2", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":-2147483648})",
       "DecryptData data=x decodeBase64=-2147483648", Json::Value()},
      {R"({"action":"decrypt","data":"x","decodeBase64":2147483648})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":"x","decodeBase64":1e20})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":"x","decodeBase64":"1"})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":"x","decodeBase64":[1]})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":"x","decodeBase64":{}})", "", NetonexError(8005)},
      // The type error comes before the empty check.
      {R"({"action":"decrypt","data":"","decodeBase64":"1"})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":true})", "DecryptData data=true decodeBase64=0",
       Json::Value()},
      {R"({"action":"decrypt","data":false})", "DecryptData data=false decodeBase64=0",
       Json::Value()},
      {R"({"action":"decrypt","data":null})", "", NetonexError(8008)},
      {R"({"action":"decrypt","data":5})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":1.5})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":[]})", "", NetonexError(8005)},
      {R"({"action":"decrypt","data":{"a":1}})", "", NetonexError(8005)},
      // Keys are read in their row's order: a later key's type error beats an empty first key.
      {R"({"action":"pkcs1Verify","data":"","signData":5})", "", NetonexError(8005)},
      {R"({"action":"pkcs1","data":"数据"})", "Pkcs1 data=数据",
       Parse(R"({"resultCode":0,"signData":"","cert":""})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome o = Post(c.body);
    // A fatal check, because the JSON compared below means nothing if the answer could not be
    // read. It ends the whole test, so later rows do not run.
    ASSERT_TRUE(o.answer.ok) << o.answer.raw;
    // The adapter is handed the text in the agent's ANSI code page.
    EXPECT_EQ(Calls(o.calls), tarnwick::AnsiText(c.call.c_str()));
    if (!c.answer.isNull()) {
      EXPECT_EQ(o.answer.json, c.answer);
    }
  }
}

// Action names match without regard to case but are not trimmed: "PKCS1" runs, while "pkcs1 " with
// its trailing space is unknown. The value true is read as the text "true" and so names no action
// (8001), while the number 5 is a type error (8005). Missing input is answered in two ways: the
// older actions give the protocol error 8008, while the pkcs1File, base64 and envelope ones give
// an integer -1 with a fixed text.
TEST(ActionProtocol, RequestsThatSelectNoActionOrLackTheirInput) {
  const struct {
    std::string body;
    Json::Value answer;
  } cases[] = {
      {R"({"action":"PKCS1","data":"x"})", Parse(R"({"resultCode":0,"signData":"","cert":""})")},
      {R"({"action":"nosuch"})", NetonexError(8001)},
      {R"({"action":"pkcs1 "})", NetonexError(8001)},
      {R"({"action":5})", NetonexError(8005)},
      {R"({"action":true})", NetonexError(8001)},
      {"[]", NetonexError(8001)},
      {R"({"action":"pkcs1"})", NetonexError(8008)},
      {R"({"action":"pkcs1Verify","signData":"s"})", NetonexError(8008)},
      {R"({"action":"pkcs7"})", NetonexError(8008)},
      {R"({"action":"pkcs7Verify"})", NetonexError(8008)},
      {R"({"action":"encrypt","data":""})", NetonexError(8008)},
      {R"({"action":"decrypt"})", NetonexError(8008)},
      {R"({"action":"pkcs1File"})",
       Parse(R"({"resultCode":-1,"errorString":"sign data is empty"})")},
      {R"({"action":"pkcs1FileVerify","signData":"s"})",
       Parse(R"({"resultCode":-1,"errorString":"sign data is empty"})")},
      {R"({"action":"base64Encode","data":""})",
       Parse(R"({"resultCode":-1,"errorString":"sign data is empty"})")},
      {R"({"action":"base64Decode"})",
       Parse(R"({"resultCode":-1,"errorString":"sign data is empty"})")},
      {R"({"action":"envSeal","cert":"c"})",
       Parse(R"({"resultCode":-1,"errorString":"env data is empty"})")},
      {R"({"action":"envOpen"})", Parse(R"({"resultCode":-1,"errorString":"env data is empty"})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome o = Post(c.body);
    ASSERT_TRUE(o.answer.ok) << o.answer.raw;
    EXPECT_EQ(o.answer.json, c.answer);
    // One answer only: nothing follows the counted body but its line end.
    EXPECT_EQ(o.answer.trailer, "\r\n");
    // Picks out the refusals by either of their two shapes. The one successful row, "PKCS1", has
    // resultCode 0 and no "ErrorString", so its adapter call is allowed.
    if (c.answer.isMember("ErrorString") || c.answer["resultCode"] == -1) {
      EXPECT_TRUE(o.calls.empty()) << Calls(o.calls);
    }
  }
}

// One script serves all rows, and its values differ from key to key, so a handler that put an
// output under the wrong key would show: "issuer" gives "I" but "Issuer" gives "I2". The
// comparison covers the whole object, so an extra member fails a row just as a missing one does.
TEST(ActionProtocol, EachActionCallsItsOperationAndAnswersItsResultKeys) {
  const std::map<std::string, std::string> out = {
      {"signData", "SIG"},
      {"cert", "CERT"},
      {"encData", "ENC"},
      {"data", "PLAIN"},
      {"subject", "S"},
      {"serial", "SN"},
      {"notBefore", "NB"},
      {"notEnd", "NE"},
      {"issuer", "I"},
      {"Name", "N"},
      {"Manufacturer", "M"},
      {"SerialNumber", "TSN"},
      {"HWVersion", "HW"},
      {"FirmwareVersion", "FW"},
      {"ProviderModuleName", "PM"},
      {"Subject", "S2"},
      {"ThumbprintSHA1", "TP"},
      {"SerialNumberHex", "SNH"},
      {"Keyid", "KI"},
      {"Issuer", "I2"},
      {"IssuerKeyid", "IKI"},
      {"Content", "C"},
      {"NotBeforeSystemTime", "NBS"},
      {"NotAfterSystemTime", "NAS"},
      {"base64", "B64"},
      {"base64Decode", "DEC"},
      {"envSeal", "ENV"},
      {"envOpen", "OPENED"},
      {"key", "KEY"},
  };
  // Some rows hold more than a plain pass-through. The "cert" sent with pkcs1Verify must not reach
  // the adapter, "data" of pkcs7Verify is handed over as the signature, and "version" is answered
  // without any adapter call.
  const struct {
    std::string body;
    std::string call;
    Json::Value answer;
  } rows[] = {
      {R"({"action":"pkcs1","data":"d"})", "Pkcs1 data=d",
       Parse(R"({"resultCode":0,"signData":"SIG","cert":"CERT"})")},
      {R"({"action":"pkcs1Verify","data":"d","signData":"s","cert":"ignored"})",
       "Pkcs1Verify cert= lookup= data=d signature=s", Parse(R"({"resultCode":0})")},
      {R"({"action":"pkcs7","data":"d"})", "Pkcs7 data=d",
       Parse(R"({"resultCode":0,"signData":"SIG","cert":"CERT"})")},
      {R"({"action":"pkcs7Verify","data":"p7"})",
       "Pkcs7Verify signature=p7 detached=0 content=", Parse(R"({"resultCode":0,"detached":0})")},
      {R"({"action":"encrypt","data":"d"})", "EncryptData data=d",
       Parse(R"({"resultCode":0,"encData":"ENC"})")},
      {R"({"action":"decrypt","data":"e","decodeBase64":1})", "DecryptData data=e decodeBase64=1",
       Parse(R"({"resultCode":0,"data":"PLAIN"})")},
      {R"({"action":"version"})", "", Parse(R"({"resultCode":0,"version":"1.0.18.1"})")},
      {R"({"action":"selectCert"})", "GetCertSubject",
       Parse(R"({"resultCode":0,"subject":"S","serial":"SN","notBefore":"NB","notEnd":"NE",
                 "issuer":"I"})")},
      {R"({"action":"skfTokenInfo"})", "SkfTokenInfo",
       Parse(R"({"resultCode":0,"Name":"N","Manufacturer":"M","SerialNumber":"TSN",
                 "HWVersion":"HW","FirmwareVersion":"FW","ProviderModuleName":"PM"})")},
      {R"({"action":"selectCertificate","certType":2,"defaultSelect":1})",
       "SelectCertificate certType=2 defaultSelect=1",
       Parse(R"({"resultCode":0,"Subject":"S2","ThumbprintSHA1":"TP","SerialNumberHex":"SNH",
                 "Keyid":"KI","Issuer":"I2","IssuerKeyid":"IKI","Content":"C",
                 "NotBeforeSystemTime":"NBS","NotAfterSystemTime":"NAS"})")},
      {R"({"action":"base64Encode","data":"d"})", "Base64Encode data=d",
       Parse(R"({"resultCode":0,"base64":"B64"})")},
      {R"({"action":"base64Decode","data":"d"})", "Base64Decode data=d",
       Parse(R"({"resultCode":0,"base64Decode":"DEC"})")},
      {R"({"action":"envSeal","data":"d","cert":"c"})", "EnvSeal data=d cert=c",
       Parse(R"({"resultCode":0,"envSeal":"ENV"})")},
      {R"({"action":"envOpen","data":"e","cert":"c","base64Result":1})",
       "EnvOpen data=e cert=c base64Result=1", Parse(R"({"resultCode":0,"envOpen":"OPENED"})")},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.body);
    Script success;
    success.out = out;
    const Outcome o = Post(r.body, success);
    ASSERT_TRUE(o.answer.ok) << o.answer.raw;
    EXPECT_EQ(Calls(o.calls), r.call);
    EXPECT_EQ(o.answer.json, r.answer);
    // "resultCode" is a JSON integer here, unlike in the protocol's error answer.
    EXPECT_TRUE(o.answer.json["resultCode"].isInt());
  }
}

// Tells apart the ways a failure gets its text. An adapter text that says something is passed on.
// An empty one, or "成功" (success), is replaced: by the table's message when the table names the
// code, as for 8009, and otherwise by a text that contains the number, as for 20011 or -3. The
// Base64 actions answer the code alone.
TEST(ActionProtocol, FailuresCarryTheCodeAndTheErrorStringOfTheirRule) {
  const std::string table9 = coretest::PageMessage(8009), table11 = coretest::PageMessage(8011);
  const struct {
    std::string body;
    // Used twice, as what the adapter returns and as the "resultCode" expected back. The rows with
    // -3 and -5 show that negative codes pass through unchanged.
    int code;
    std::string error;
    Json::Value errorString;  // null: no "errorString" member
  } cases[] = {
      // pkcs1: the table's message for an empty text and for the control's "success".
      {R"({"action":"pkcs1","data":"d"})", 8009, "", table9},
      {R"({"action":"pkcs1","data":"d"})", 8009, "成功", table9},
      {R"({"action":"pkcs1","data":"d"})", 8009, "token said no", "token said no"},
      // A code the table does not name is explained by a text that names it, on every row.
      {R"({"action":"pkcs1","data":"d"})", 20011, "", "操作失败，错误码：20011"},
      {R"({"action":"pkcs1","data":"d"})", 20011, "成功", "操作失败，错误码：20011"},
      {R"({"action":"envOpen","data":"d"})", -3, "", "操作失败，错误码：-3"},
      // pkcs7 and the other text-or-table rows: a failure never says "成功".
      {R"({"action":"pkcs7","data":"d"})", 8011, "", table11},
      {R"({"action":"pkcs7","data":"d"})", 8011, "成功", table11},
      {R"({"action":"pkcs7","data":"d"})", -5, "negative control code", "negative control code"},
      {R"({"action":"selectCertificate"})", 8004, "", coretest::PageMessage(8004)},
      {R"({"action":"skfTokenInfo"})", 8007, "成功", coretest::PageMessage(8007)},
      // Envelopes: the text as it is, but never empty and never "成功".
      {R"({"action":"envSeal","data":"d"})", 8012, "", coretest::PageMessage(8012)},
      {R"({"action":"envSeal","data":"d"})", 8012, "成功", coretest::PageMessage(8012)},
      {R"({"action":"envOpen","data":"d"})", 20018, "cannot open", "cannot open"},
      // Base64: no "errorString".
      {R"({"action":"base64Encode","data":"d"})", 8005, "ignored", Json::Value()},
      {R"({"action":"base64Decode","data":"d"})", 8005, "ignored", Json::Value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.code) + " " + c.error);
    Script failure;
    failure.code = c.code;
    // The control's texts are in the ANSI code page, so the script's text is converted first. The
    // expected answer stays as written in the table, which means the handler has to convert it
    // back, and has to recognise "成功" in its converted form.
    failure.error = tarnwick::AnsiText(c.error.c_str());
    // These are the names that pkcs1, pkcs7, envSeal and base64Encode fill, so a handler that
    // copied outputs before looking at the code would be caught on those rows.
    failure.out = {{"signData", "SIG"}, {"cert", "CERT"}, {"envSeal", "ENV"}, {"base64", "B"}};
    const Outcome o = Post(c.body, failure);
    ASSERT_TRUE(o.answer.ok) << o.answer.raw;
    Json::Value expected(Json::objectValue);
    expected["resultCode"] = c.code;
    // The member is left out rather than set to null, because an object holding a null member is
    // not equal to one without it.
    if (!c.errorString.isNull()) expected["errorString"] = c.errorString;
    // No result key goes with a failure, whatever the adapter filled.
    EXPECT_EQ(o.answer.json, expected);
  }
}

// Covers both sides of the moment an answer goes out. An exception after it must add nothing, and
// an exception before it must still produce exactly one answer.
TEST(ActionProtocol, AnAnswerIsSentOnceEvenWhenSomethingFailsAfterIt) {
  const Outcome o =
      Post(R"({"action":"pkcs7","data":"d"})", Script(), [](CParseRequest& r, Script& s) {
        // The hook needs the live request, which exists only inside the exchange, so it is set
        // through prepare. Capturing the request by reference is sound because the hook runs while
        // that same request is being handled.
        s.during = [&r] {
          // The code 7 is neither the 0 a normal finish would report nor the 8005 of a caught
          // exception, so the answer's source is plain from its value.
          r.SendResponse(tarnwick::StyledJson(Parse(R"({"resultCode":7})")));
          throw std::runtime_error("after the answer");
        };
      });
  ASSERT_TRUE(o.answer.ok) << o.answer.raw;
  EXPECT_EQ(o.answer.json, Parse(R"({"resultCode":7})"));
  // A second response would follow the first one's counted body, so it would show here and not in
  // the parsed JSON.
  EXPECT_EQ(o.answer.trailer, "\r\n");
  // An exception before any answer is the protocol's 8005 answer.
  const Outcome before = Post(
      R"({"action":"pkcs7","data":"d"})", Script(),
      [](CParseRequest&, Script& s) { s.during = [] { throw std::runtime_error("no memory"); }; });
  EXPECT_EQ(before.answer.json, NetonexError(8005));
  EXPECT_EQ(before.answer.trailer, "\r\n");
}

// The file actions name only granted paths, and hand the adapter their normalised form.
class FileActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in its plain form, since the tests build the expected paths from it. The grant itself
    // is made with a trailing "/./", so requests match only if the granted folder is normalised as
    // well.
    folder_ = machine_.scratch() + "/granted";
    machine_.writeFile(folder_ + "/in.txt", "x");
    // A file that really exists outside the grant. Requests for it must be refused for want of a
    // grant, not because nothing is there.
    machine_.writeFile(machine_.scratch() + "/elsewhere/in.txt", "x");
    tarnwick::FileGrants::Instance().GrantChosenFolder(folder_ + "/./", "");
  }
  platform::testing::TempMachine machine_;
  std::string folder_;
};

// A path has to be absolute, lie inside the granted folder once normalised, and not be the folder
// itself. For example, "/sub/../in.txt" under the folder is accepted and reaches the adapter as
// "/in.txt", though no "sub" folder was made. Actions with two paths need both granted: either one
// outside is enough for a refusal.
TEST_F(FileActions, GrantedPathsReachTheAdapterAndOthersAreRefused) {
  // Stands in for the random part of a temporary name. A logged "/.out.bin.part-a1B2c3" is
  // rewritten to "/out.bin (beside)" before comparing, so a handler that passed the destination
  // itself would lack the mark and fail. The pattern stops at a slash or a space, which keeps it
  // within one file name and one field of the log line.
  static const std::string kBeside = " (beside)";
  const std::string in = folder_ + "/in.txt", out = folder_ + "/out.bin";
  const std::string outside = machine_.scratch() + "/elsewhere/in.txt";
  // Starts with the granted folder's text yet leads to the outside file, so comparing prefixes
  // before resolving ".." would wrongly accept it.
  const std::string sneaky = folder_ + "/../elsewhere/in.txt";
  const struct {
    std::string body;
    std::string call;  // empty: refused without calling the adapter
  } cases[] = {
      {R"({"action":"pkcs1File","defaultSelect":1,"filePath":")" + in + "\"}",
       "Pkcs1File path=" + in + " defaultSelect=1"},
      {R"({"action":"pkcs1File","filePath":")" + folder_ + "/sub/../in.txt\"}",
       "Pkcs1File path=" + in + " defaultSelect=0"},
      {R"({"action":"pkcs1FileVerify","filePath":")" + in + R"(","signData":"s","cert":"c"})",
       "Pkcs1FileVerify path=" + in + " signature=s cert=c"},
      {R"({"action":"envSealFile","srcFile":")" + in + R"(","cert":"c","dstFile":")" + out + "\"}",
       "EnvSealFile src=" + in + " cert=c dst=" + out + kBeside},
      {R"({"action":"envOpenFile","srcFile":")" + in + R"(","dstFile":")" + out + "\"}",
       "EnvOpenFile src=" + in + " cert= dst=" + out + kBeside},
      {R"({"action":"sm4EncFile","srcFile":")" + in + R"(","dstFile":")" + out + "\"}",
       "Sm4EncFile src=" + in + " dst=" + out + kBeside},
      {R"({"action":"sm4DecFile","srcFile":")" + in + R"(","dstFile":")" + out + R"(","key":"k"})",
       "Sm4DecFile src=" + in + " dst=" + out + kBeside + " key=k"},
      {R"({"action":"pkcs1File","filePath":")" + outside + "\"}", ""},
      {R"({"action":"pkcs1File","filePath":")" + sneaky + "\"}", ""},
      {R"({"action":"pkcs1File","filePath":"granted/in.txt"})", ""},
      // A missing file of a granted folder is the adapter's to find missing.
      {R"({"action":"pkcs1FileVerify","filePath":")" + folder_ + "/missing.txt\"}",
       "Pkcs1FileVerify path=" + folder_ + "/missing.txt signature= cert="},
      {R"({"action":"pkcs1File","filePath":")" + folder_ + "\"}", ""},
      {R"({"action":"envSealFile","srcFile":")" + outside + R"(","dstFile":")" + out + "\"}", ""},
      {R"({"action":"envSealFile","srcFile":")" + in + R"(","dstFile":")" + outside + "\"}", ""},
      // Without any keys: no path at all, nothing to grant.
      {R"({"action":"envSealFile"})", ""},
      {R"({"action":"sm4DecFile","srcFile":")" + in + R"(","dstFile":"C:\\Windows\\x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const Outcome o = Post(c.body);
    ASSERT_TRUE(o.answer.ok) << o.answer.raw;
    // A destination is written as a new file beside it, which then takes its place.
    EXPECT_EQ(std::regex_replace(Calls(o.calls), std::regex("/\\.([^/ ]+)\\.part-[A-Za-z0-9]{6}"),
                                 std::string("/$1") + kBeside),
              c.call);
    EXPECT_EQ(o.answer.trailer, "\r\n");
    // An empty expected call marks a refusal. The comparison above has already shown that the
    // adapter was not reached, so what is left to check is the answer: an integer code and some
    // text, whose wording is left open.
    if (c.call.empty()) {
      EXPECT_EQ(o.answer.json["resultCode"], 8070);
      EXPECT_FALSE(o.answer.json["errorString"].asString().empty());
    } else {
      EXPECT_EQ(o.answer.json["resultCode"], 0);
    }
  }
  // What the adapter gives goes into the answer as for any other action.
  Script keyed;
  // Serves both requests below. Each answer must hold only its own action's keys, so sm4EncFile
  // gives "key" and pkcs1File gives "signData" and "cert".
  keyed.out = {{"key", "KEY"}, {"signData", "SIG"}, {"cert", "CERT"}};
  EXPECT_EQ(
      Post(R"({"action":"sm4EncFile","srcFile":")" + in + R"(","dstFile":")" + out + "\"}", keyed)
          .answer.json,
      Parse(R"({"resultCode":0,"key":"KEY"})"));
  EXPECT_EQ(Post(R"({"action":"pkcs1File","filePath":")" + in + "\"}", keyed).answer.json,
            Parse(R"({"resultCode":0,"signData":"SIG","cert":"CERT"})"));
}

// Both paths lie in the granted folder, so the refusal can only come from their being the same
// file.
TEST_F(FileActions, ADestinationThatIsItsOwnSourceIsRefused) {
  const std::string in = folder_ + "/in.txt";
  for (const char* action : {"envSealFile", "envOpenFile", "sm4EncFile", "sm4DecFile"}) {
    // The second spelling differs as text but names the same file, so the two paths have to be
    // compared after normalising.
    for (const std::string& dst : {in, folder_ + "/./in.txt"}) {
      SCOPED_TRACE(std::string(action) + " " + dst);
      // All four actions get the same body. The "key" is there for sm4DecFile, so that a missing
      // key cannot be the reason for its refusal.
      const Outcome o = Post(std::string(R"({"action":")") + action + R"(","srcFile":")" + in +
                             R"(","dstFile":")" + dst + R"(","key":"k"})");
      EXPECT_TRUE(o.calls.empty());
      EXPECT_EQ(o.answer.json["resultCode"], tarnwick::kErrSameFile);
      EXPECT_FALSE(o.answer.json["errorString"].asString().empty());
    }
  }
}

}  // namespace
