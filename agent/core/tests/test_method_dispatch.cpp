/*
 * Sends method requests through CParseRequest and checks which handler starts and what the page
 * gets back. DispatchBody calls DoOpreatMsg inside an Exchange, while an observer notes in
 * g_started the handlers that start, and returns result, answer and names together as a Dispatch.
 * The tests rest on one rule: result 0 means the answer has been sent, another result means
 * nothing was sent and the caller must answer. The observer and the agent version are global, so
 * they are put back after use. The last test sends whole POST and GET requests instead.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "core/agent_state.h"
#include "core/parse_request.h"
#include "handlers/handler_frame.h"
#include "handlers/method_table.h"
#include "platform/com/runtime.h"
#include "request_exchange.h"
#include "support/errors.h"

namespace {

using coretest::Answer;
using coretest::Exchange;

std::vector<std::string> g_started;
void NoteStart(const char* handler) { g_started.push_back(handler); }

struct Dispatch {
  // No table here expects -2, so it shows up if the dispatcher was not run at all.
  int rc = -2;
  Answer answer;
  std::vector<std::string> started;
};

// The list is cleared before the observer is set and copied after the observer is removed, so a
// Dispatch holds the starts of its own exchange. The lambda gets the request object from Exchange
// and writes the result code out through d.
Dispatch DispatchBody(const std::string& body, const std::string& callback = std::string()) {
  Dispatch d;
  g_started.clear();
  handlers::SetStartObserver(NoteStart);
  d.answer = Exchange([&](CParseRequest& r) { d.rc = r.DoOpreatMsg(body, callback); });
  handlers::SetStartObserver(nullptr);
  d.started = g_started;
  return d;
}

// Turns SOF_GetVersion into sof_gETvERSION; digits and underscores stay. The casts are needed
// because the cctype functions are undefined for negative char values.
std::string SwapCase(std::string s) {
  for (char& c : s) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (std::islower(static_cast<unsigned char>(c))) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return s;
}

TEST(MethodDispatch, BodiesThatReachNoHandler) {
  // The empty body has its own code, 8015; the rest give 8001, whether the JSON cannot be read, is
  // no object, or does not name a known method as a string. A trailing blank in the name is not
  // trimmed.
  const struct {
    const char* body;
    int rc;
  } cases[] = {
      {"", 8015},
      {"x", 8001},
      {"[]", 8001},
      {"5", 8001},
      {"null", 8001},
      {"\"SOF_GetVersion\"", 8001},
      {"{\"param\":{}}", 8001},
      {"{\"method\":5}", 8001},
      {"{\"method\":null}", 8001},
      {"{\"method\":\"SOF_GetVersion \"}", 8001},
      {"{\"method\":\"SOF_NoSuchMethod\"}", 8001},
  };
  for (const auto& c : cases) {
    Dispatch d = DispatchBody(c.body);
    EXPECT_EQ(d.rc, c.rc) << c.body;
    EXPECT_TRUE(d.started.empty()) << c.body;
    EXPECT_TRUE(d.answer.raw.empty()) << c.body << ": the caller answers, not the dispatcher";
  }
}

// Every name of the table, written in the other letter case, reaches the handler of its row and
// only that one.
TEST(MethodDispatch, EveryNameInOtherLetterCaseReachesItsHandler) {
  std::size_t count = 0;
  const CMethodRow* rows = MethodTable(&count);
  // A method added to or taken from the table changes this count and the two at the end.
  ASSERT_EQ(count, 64u);
  std::set<std::string> names;
  std::set<std::string> handlerNames;
  for (std::size_t i = 0; i < count; ++i) {
    names.insert(SwapCase(rows[i].name));
    handlerNames.insert(rows[i].handlerName);
    const std::string body =
        std::string("{\"method\":\"") + SwapCase(rows[i].name) + "\",\"param\":{},\"extra\":[1,2]}";
    Dispatch d = DispatchBody(body, "cb");
    ASSERT_EQ(d.started.size(), 1u) << rows[i].name;
    EXPECT_EQ(d.started[0], rows[i].handlerName) << rows[i].name;
    // Either the handler answered (wrapped in the callback) or it left a code to its caller.
    if (d.rc == 0) {
      EXPECT_TRUE(d.answer.ok) << rows[i].name;
      EXPECT_EQ(d.answer.callback, "cb") << rows[i].name;
    } else {
      EXPECT_TRUE(d.answer.raw.empty()) << rows[i].name;
    }
  }
  // Both sets reach full size only if no two rows share a name or a handler.
  EXPECT_EQ(names.size(), 64u);
  EXPECT_EQ(handlerNames.size(), 64u);
}

TEST(MethodDispatch, VersionIsAnsweredWhateverTheParam) {
  // A value unlike the usual one shows that the answer reads the setting at the time of the call.
  tarnwick::SetVersion("2.3.4.5");
  for (const char* param : {"", ",\"param\":null", ",\"param\":{\"x\":[1]}", ",\"param\":7"}) {
    Dispatch d = DispatchBody(std::string("{\"method\":\"sof_getversion\"") + param + "}", "cb");
    ASSERT_EQ(d.rc, 0) << param;
    EXPECT_EQ(d.answer.callback, "cb");
    EXPECT_EQ(d.answer.json["ErrorCode"], 0);
    EXPECT_EQ(d.answer.json["ErrorMsg"], "");
    EXPECT_EQ(d.answer.json["Result"]["Version"], "2.3.4.5");
    EXPECT_EQ(d.answer.json["Result"].size(), 1u);
    EXPECT_EQ(d.answer.json["Status"], 1);
  }
  // The setting outlives the test, and the tests of the parser compare with this string.
  tarnwick::SetVersion("1.0.18.1");
}

// The handler frame, seen from the page: which answer or which code each kind of parameter gets.
// Until the control adapters exist, a request that passes every check gets the answer of a
// control that cannot be created.
TEST(MethodDispatch, HandlerFrameChecksParameters) {
  // Each row has either a code left to the caller or a code in the answer: {} gives 8008 and no
  // answer, while data 5 is answered here with 8101. Types are tested before emptiness, so an
  // empty base64Data beside signData 5 gives 8101, not the code for missing input. For
  // SOF_Pkcs1String an empty array gets 8023 where ["x"] gets 8101. Strictness differs by method:
  // data true is a type error for SOF_Pkcs1String but passes for CSP_GenerateCSR.
  const struct {
    const char* method;
    const char* param;  // nullptr: no "param" at all
    int rc;             // the handler's result
    int code;           // the answer's ErrorCode when rc is 0
  } cases[] = {
      {"SOF_Pkcs1String", nullptr, 8008, 0},
      {"SOF_Pkcs1String", "{}", 8008, 0},
      {"SOF_Pkcs1String", "{\"data\":\"\"}", 8008, 0},
      {"SOF_Pkcs1String", "{\"data\":\"abc\"}", 0, 8002},
      {"SOF_Pkcs1String", "{\"data\":5}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":true}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":[\"x\"]}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":[]}", 8023, 0},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cert\":{}}", 8023, 0},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":\"1\"}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":1.0}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":1e0}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":true}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":2147483648}", 0, 8101},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":-1}", 0, 8002},
      {"SOF_Pkcs1String", "{\"data\":\"a\",\"cryptoInterface\":2147483647}", 0, 8002},
      {"SOF_Pkcs1String", "{\"data\":5,\"alg\":7}", 0, 8101},
      {"SOF_Pkcs1String", "\"data\"", 0, 8101},
      {"SOF_GetCertInfo", "{}", 0, 8002},
      {"SOF_EncryptString", "{\"data\":\"a\"}", 8033, 0},
      {"SOF_EncryptString", "{\"key\":\"k\"}", 8008, 0},
      {"SOF_DecryptFile", "{\"srcFile\":\"a\",\"key\":\"k\"}", 8008, 0},
      {"SOF_Random", "{\"length\":0}", 8008, 0},
      {"SOF_Random", "{\"length\":-3}", 8008, 0},
      {"SOF_Random", "{\"length\":16}", 0, 8002},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"a\",\"signData\":12}", 0, 8101},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"a\",\"signData\":5}", 0, 8101},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"a\",\"signData\":[1]}", 0, 8101},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"a\",\"signData\":true}", 0, 8101},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"a\",\"signData\":[]}", 8023, 0},
      {"SOF_Pkcs1VerifyDigest", "{\"base64Data\":\"\",\"signData\":5}", 0, 8101},
      {"GetDeviceInfo", "{\"sDeviceSN\":\"1\"}", 0, 8100},
      {"GetDeviceInfo", "{\"sDeviceSN\":\"1\",\"iType\":\"1\"}", 0, 8100},
      {"GetDeviceInfo", "{\"sDeviceSN\":\"1\",\"iType\":1}", 0, 8002},
      {"GetAllContainerName", "{\"sDeviceSN\":[\"x\"]}", 0, 8100},
      {"GetAllContainerName", "{\"sDeviceSN\":{}}", 0, 8100},
      {"GetAllContainerName", "5", 0, 8100},
      {"VerifyUserPin", "{\"sDeviceSN\":\"1\",\"sUserPin\":\"\"}", 0, 8002},
      {"GetDeviceCount", nullptr, 0, 8002},
      {"GetDeviceCount", "5", 0, 8002},
      {"PrintLabel", "{\"sJson\":5}", 0, 8100},
      {"PrintPwdLabel", "{\"sJson\":true}", 0, 8100},
      {"PrintLabel", "{\"sJson\":null}", 0, 8002},
      {"PrintLabel", "{\"sJson\":{\"b\":1,\"a\":2}}", 0, 8002},
      {"CSP_GenerateCSR", "{\"tokenName\":\"\"}", 8305, 0},
      {"CSP_GenerateCSR", "{\"tokenName\":\"t\",\"containerName\":\"c\"}", 8008, 0},
      {"CSP_GenerateCSR", "{\"uniqid\":7,\"tokenName\":\"t\"}", 0, 8101},
      {"CSP_GenerateCSR", "{\"tokenName\":\"t\",\"containerName\":\"c\",\"data\":12}", 8023, 0},
      {"CSP_GenerateCSR", "{\"tokenName\":\"t\",\"containerName\":\"c\",\"data\":true}", 0, 8002},
      {"CSP_GenerateKeyPair", "{\"keyBits\":\"2048\"}", 0, 8101},
      {"CSP_KeyExists", "{\"tokenName\":false,\"containerName\":\"c\"}", 0, 8002},
      {"CSP_KeyExists", "{\"tokenName\":\"t\"}", 8305, 0},
      {"CSP_PutTokenName", "{\"tokenName\":5}", 0, 8002},
  };
  // The cryptoInterface rows mark the edge of a 32-bit integer: 2147483647 passes and 2147483648
  // does not. 1.0 and 1e0 are refused although whole, because they are written as reals.
  for (const auto& c : cases) {
    std::string body = std::string("{\"method\":\"") + c.method + "\"";
    // A nullptr leaves the member out, which is a different request from one with param null.
    if (c.param) body += std::string(",\"param\":") + c.param;
    body += "}";
    Dispatch d = DispatchBody(body);
    EXPECT_EQ(d.rc, c.rc) << body;
    if (c.rc != 0) {
      EXPECT_TRUE(d.answer.raw.empty()) << body;
      continue;
    }
    ASSERT_TRUE(d.answer.ok) << body;
    EXPECT_EQ(d.answer.callback, "") << body;
    EXPECT_EQ(d.answer.json["ErrorCode"], c.code) << body;
    EXPECT_EQ(d.answer.json["ErrorMsg"], coretest::PageMessage(c.code)) << body;
    EXPECT_EQ(d.answer.json["Result"], 0) << body;
    EXPECT_EQ(d.answer.json["Status"], 0) << body;
  }
}

// The controls are created through COM, so a handler must find it initialised on its thread by
// either road; the connection's thread has it released again once the request is answered.
std::vector<bool> g_comAtStart;
// COM is initialised thread by thread, so the state has to be sampled here, on the handler's own
// thread while it starts.
void NoteCom(const char*) { g_comAtStart.push_back(platform::com::isThreadInitialized()); }

TEST(MethodDispatch, HandlersRunWithComOnBothRoads) {
  // The part in the GET request below is the encoding of this body; change both together.
  const std::string body = "{\"method\":\"SOF_GetVersion\"}";
  const std::string post =
      "POST /quenlida HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  // The Base64 of the same body, a message of one part.
  const std::string get =
      "GET /?sort=0&total=1&sn=com&part=eyJtZXRob2QiOiJTT0ZfR2V0VmVyc2lvbiJ9&callback=cb "
      "HTTP/1.1\r\n\r\n";
  // COM already initialised on this thread would make the samples true whatever the roads do.
  ASSERT_FALSE(platform::com::isThreadInitialized());
  g_comAtStart.clear();
  handlers::SetStartObserver(NoteCom);
  Answer byPost = Exchange([&](CParseRequest& r) { r.ParsePostMsg(post); });
  Answer byGet = Exchange([&](CParseRequest& r) { r.ParseGetMsg(get); });
  handlers::SetStartObserver(nullptr);
  EXPECT_EQ(byPost.json["Status"], 1) << byPost.raw;
  EXPECT_EQ(byGet.json["Status"], 1) << byGet.raw;
  // Two samples, one for each road, also show that neither request started a second handler.
  EXPECT_EQ(g_comAtStart, (std::vector<bool>{true, true}));
  EXPECT_FALSE(platform::com::isThreadInitialized());
}

}  // namespace
