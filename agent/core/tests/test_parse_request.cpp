/*
 * Checks the path from raw request text to the bytes of the answer. ParseMsg is tried alone; other
 * tests hand a lambda to Exchange, which runs it on a CParseRequest and returns the answer split
 * into headers, body, trailer, callback and JSON. Expected answers come from Record for the method
 * protocol on /quenlida and from NetonexError and Version for the action protocol on /netonex.
 * Large answers go through ExchangeBytes instead and are compared as raw bytes or parsed by
 * LargeAnswerJson. The JSON helpers are tested last.
 */
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string_view>

#include "core/agent_state.h"
#include "core/http_reader.h"
#include "core/listener.h"
#include "core/parse_request.h"
#include "platform/base64.h"
#include "request_exchange.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/textconv.h"

namespace {

using coretest::Answer;
using coretest::Exchange;

std::string Post(const std::string& path, const std::string& body,
                 const std::string& lengthName = "Content-Length") {
  return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lengthName + ": " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

Answer PostAnswer(const std::string& path, const std::string& body) {
  return Exchange([&](CParseRequest& r) { r.ParsePostMsg(Post(path, body)); });
}

// Status is 0 for a failure, 1 for a success and 2 for a part that was stored. Result is the
// number 0 unless a test replaces it with an object.
Json::Value Record(int code, const std::string& msg, int status) {
  Json::Value v(Json::objectValue);
  v["ErrorCode"] = code;
  v["ErrorMsg"] = msg;
  v["Result"] = 0;
  v["Status"] = status;
  return v;
}

Json::Value NetonexError(int code) {
  Json::Value v(Json::objectValue);
  v["ErrorString"] = coretest::PageMessage(code);
  // The code is text here, while Version gives a number; jsoncpp values of different types compare
  // unequal, so the helpers must keep this difference.
  v["resultCode"] = std::to_string(code);
  return v;
}

Json::Value Version(const std::string& version = "1.0.18.1") {
  Json::Value v(Json::objectValue);
  v["resultCode"] = 0;
  v["version"] = version;
  return v;
}

// The answer with its Time line left out, which differs between two answers made one after the
// other.
std::string WithoutTime(std::string raw) {
  // The search for the line's end starts past the two bytes in front of Time, and one line end is
  // left in place: A\r\nTime: 1\r\nB becomes A\r\nB. The first match is in the header block, ahead
  // of any such text in the body.
  const std::size_t at = raw.find("\r\nTime: ");
  if (at != std::string::npos) raw.erase(at, raw.find("\r\n", at + 2) - at);
  return raw;
}

// The JSON of a large answer (the regular expressions of ParseAnswer are for small ones); null
// when its framing is not what the header block counts.
Json::Value LargeAnswerJson(const std::string& raw) {
  const std::size_t end = raw.find("\r\n\r\n");
  std::size_t length = 0;
  Json::Value json;
  // The order matters, as each test relies on those before it: without a header end or a valid
  // length the offsets mean nothing. The whole answer is the header block, 4 bytes of blank line,
  // the counted body and 2 bytes that are not counted. The last 4 bytes are therefore two line
  // ends, the body's own and the extra one.
  if (end == std::string::npos ||
      http::FindContentLength(std::string_view(raw).substr(0, end), &length) !=
          http::LengthField::kValid ||
      raw.size() != end + 4 + length + 2 || raw.compare(raw.size() - 4, 4, "\r\n\r\n") != 0 ||
      !tarnwick::ParseJsonText(raw.substr(end + 4, length), &json))
    return Json::Value();
  return json;
}

TEST(ParseMsg, RequestLineLengthAndBodyRules) {
  struct Case {
    std::string request;
    int rc;
    int kind;
    std::string body;
  };
  const std::string h = "Host: a\r\nContent-Length: 2\r\n\r\n";
  // Code 8023 marks a length that does not match what follows, or a header block without its blank
  // line; -1 marks an unusable request line or an absent or unreadable length. A line end after
  // the counted body is accepted and kept, so length 2 with {}\r\n gives 4 bytes, while {}x is
  // refused. Two equal length fields pass and two different ones give kBadFraming. The word POST
  // is matched in its exact case, but a longer path such as /netonex/x still counts as /netonex.
  const Case cases[] = {
      {"POST /netonex HTTP/1.1\r\n" + h + "{}", 0, CParseRequest::kNetonex, "{}"},
      {"POST /quenlida HTTP/1.1\r\n" + h + "{}", 0, CParseRequest::kQuenlida, "{}"},
      {"POST /netonex/x HTTP/1.1\r\n" + h + "{}", 0, CParseRequest::kNetonex, "{}"},
      {"POST /netonex HTTP/1.1\r\ncontent-length: 2\r\n\r\n{}", 0, CParseRequest::kNetonex, "{}"},
      {"POST /netonex HTTP/1.1\r\nCONTENT-LENGTH: 2\r\n\r\n{}", 0, CParseRequest::kNetonex, "{}"},
      {"POST /netonex HTTP/1.1\r\n" + h + "{}\r\n", 0, CParseRequest::kNetonex, "{}\r\n"},
      {"POST /netonex HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 0, CParseRequest::kNetonex, ""},
      {"POST /netonex HTTP/1.1\r\n" + h + "{}x", 8023, 0, ""},
      {"POST /netonex HTTP/1.1\r\n" + h + "{", 8023, 0, ""},
      {"POST /netonex HTTP/1.1\r\nContent-Length: 2\r\n{}", 8023, 0, ""},
      {"POST /netonex HTTP/1.1\r\nHost: a\r\n\r\n{}", -1, 0, ""},
      {"POST /netonex HTTP/1.1\r\nContent-Length: x\r\n\r\n{}", -1, 0, ""},
      {"POST /netonex HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n{}", 0, 0, "{}"},
      {"POST /netonex HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 3\r\n\r\n{}",
       CParseRequest::kBadFraming, 0, ""},
      {"POST /other HTTP/1.1\r\n" + h + "{}", -1, 0, ""},
      {"OPTIONS /netonex HTTP/1.1\r\n\r\n", -1, 0, ""},
      {"post /netonex HTTP/1.1\r\n" + h + "{}", -1, 0, ""},
      {"", -1, 0, ""},
  };
  for (const Case& c : cases) {
    CParseRequest r(nullptr, -1, false);
    // The starting text proves that an empty body is really assigned, as the row with length 0
    // expects.
    std::string body = "unchanged";
    EXPECT_EQ(r.ParseMsg(c.request, &body), c.rc) << c.request;
    if (c.rc == 0) {
      EXPECT_EQ(r.kind(), c.kind) << c.request;
      EXPECT_EQ(body, c.body) << c.request;
    }
  }
}

TEST(Answer, BytesOnTheWire) {
  Answer a = PostAnswer("/netonex", "{\"action\":\"version\"}");
  // The match covers the whole header block, so a missing, added or reordered line fails. Month
  // and day carry no leading zero: 3 fits and 03 does not. Two of the header names have no blank
  // after their colon.
  std::regex head(
      "HTTP/1\\.1 200 OK\r\n"
      "Server: Apache-Coyote/1\\.1\r\n"
      "Access-Control-Allow-Origin: \\*\r\n"
      "Access-Control-Allow-Methods:POST\r\n"
      "Access-Control-Allow-Headers:x-requested-with,content-type\r\n"
      "Content-Type: application/json;charset=UTF-8\r\n"
      "Content-Length: \\d+\r\n"
      "Time: \\d{4}/[1-9]\\d?/[1-9]\\d? \\d{1,2}:\\d{1,2}:\\d{1,2} \\d{1,3}\r\n"
      "Connection: close\r\n");
  EXPECT_TRUE(std::regex_match(a.headers, head)) << a.headers;
  // Styled text, its line end and the counted "\r\n"; one more "\r\n" after the counted body.
  EXPECT_EQ(a.body, "{\n   \"resultCode\" : 0,\n   \"version\" : \"1.0.18.1\"\n}\n\r\n");
  // Content-Length here is 53, the 51 bytes of styled text and 2 for the counted line end; these
  // last 2 bytes come on top.
  EXPECT_EQ(a.trailer, "\r\n");
}

TEST(Answer, ContentLengthCountsUtf8Bytes) {
  // Seven characters of three UTF-8 bytes make 21, and the counted line end makes 23; counting
  // characters would give 9, and a page would stop reading inside the text.
  Answer a =
      Exchange([](CParseRequest& r) { r.SendResponse(tarnwick::AnsiText("无法识别的请求")); });
  EXPECT_NE(a.headers.find("Content-Length: 23\r\n"), std::string::npos) << a.headers;
  EXPECT_EQ(a.body, "无法识别的请求\r\n");
}

// A large answer goes to the wire in parts; its bytes are those of the answer made in one piece.
TEST(Answer, ALargeAnswerInPartsIsTheAnswerMadeWhole) {
  const std::size_t kLarge = CParseRequest::kWrittenInParts + 5;
  const std::string base64(kLarge, 'Q');
  std::string escaped;
  while (escaped.size() < kLarge) escaped += "a\"b\\c/d\n";
  // The single x makes the repeated unit odd in length, whether a character takes two or three
  // bytes, so the characters do not stay aligned and a part border can fall inside one.
  std::string ansi;
  while (ansi.size() < kLarge) ansi += tarnwick::AnsiText("中文") + "x";
  std::string withZero = base64;
  // Code that took the text for a C string would stop after 100 bytes.
  withZero[100] = '\0';
  auto record = [](const std::string& text) {
    Json::Value r = Record(0, "", 1);
    r["Result"] = Json::Value(Json::objectValue);
    r["Result"]["encodeData"] = text;
    return r;
  };
  struct Case {
    const char* name;
    std::function<void(CParseRequest&)> act;
    std::string text;  // the answer's text, as BuildHttpAnswer takes it
  };
  // Each row pairs a call with the text that BuildHttpAnswer gets for the same answer. A refused
  // callback name such as a(b leaves the text bare. The small record holds short answers to the
  // same rule.
  const Case cases[] = {
      {"text", [&](CParseRequest& r) { r.SendResponse(base64); }, base64},
      {"text in a callback", [&](CParseRequest& r) { r.SendJsonMsg("cb", base64); },
       "cb(" + base64 + ")"},
      {"text with a callback that is no plain name",
       [&](CParseRequest& r) { r.SendJsonMsg("a(b", base64); }, base64},
      {"record in a callback", [&](CParseRequest& r) { r.SendJsonRecord("cb", record(base64)); },
       "cb(" + tarnwick::StyledJson(record(base64)) + ")"},
      {"record with escapes", [&](CParseRequest& r) { r.SendJsonRecord("", record(escaped)); },
       tarnwick::StyledJson(record(escaped))},
      {"small record", [&](CParseRequest& r) { r.SendJsonRecord("cb", record("QUJD")); },
       "cb(" + tarnwick::StyledJson(record("QUJD")) + ")"},
      {"text beyond ASCII", [&](CParseRequest& r) { r.SendResponse(ansi); }, ansi},
      {"text with a zero byte", [&](CParseRequest& r) { r.SendResponse(withZero); }, withZero},
  };
  for (const Case& c : cases) {
    const std::string raw = coretest::ExchangeBytes(c.act);
    // Compared with EXPECT_TRUE, so a mismatch prints the size and not the two large texts.
    EXPECT_TRUE(WithoutTime(raw) == WithoutTime(CParseRequest::BuildHttpAnswer(c.text)))
        << c.name << ": " << raw.size() << " bytes";
  }
  EXPECT_EQ(LargeAnswerJson(coretest::ExchangeBytes(
                [&](CParseRequest& r) { r.SendJsonRecord("", record(base64)); })),
            record(base64));
}

TEST(Answer, FixedAnswers) {
  struct Case {
    const char* name;
    std::function<void(CParseRequest&)> act;
    Json::Value expected;
    std::string callback;
  };
  // A code outside the message table keeps its number and gets an empty message. SendFailMsg and
  // SendNetonexError take no callback, so their answers are bare.
  const Case cases[] = {
      {"error", [](CParseRequest& r) { r.SendErrorMsg("", 8014); },
       Record(8014, "消息不完整，请重试", 0), ""},
      {"error outside the table", [](CParseRequest& r) { r.SendErrorMsg("cb", 12345); },
       Record(12345, "", 0), "cb"},
      {"parameter error", [](CParseRequest& r) { r.SendParamErrorMsg("f.g"); },
       Record(8100, "参数错误，请检查参数类型或个数", 0), "f.g"},
      {"part received", [](CParseRequest& r) { r.SendPartAckMsg("cb"); }, Record(0, "", 2), "cb"},
      // A failure answer never reports success.
      {"connection failure", [](CParseRequest& r) { r.SendFailMsg(); },
       Record(8000, "服务连接错误，请重新尝试", 0), ""},
      {"action error", [](CParseRequest& r) { r.SendNetonexError(8008); }, NetonexError(8008), ""},
  };
  for (const Case& c : cases) {
    Answer a = Exchange(c.act);
    ASSERT_TRUE(a.ok) << c.name << "\n" << a.raw;
    EXPECT_EQ(a.json, c.expected) << c.name;
    EXPECT_EQ(a.callback, c.callback) << c.name;
  }
  // The helper takes its text from PageMessage; this literal ties one of those messages to the
  // wording the page shows.
  EXPECT_EQ(NetonexError(8008)["ErrorString"].asString(), "传入的原数据为空");
}

TEST(Answer, CallbackOnlyWhenItIsAPlainName) {
  struct Case {
    const char* callback;
    bool wrapped;
  };
  // The accepted names are made of letters, digits, _, $ and dots. Brackets, semicolons, hyphens,
  // text beyond ASCII and line ends are refused, since the name goes into the answer in front of
  // the JSON, where a page would run it as script.
  const Case cases[] = {
      {"cb", true},          {"jQuery1830_171", true}, {"$.ns.cb", true},   {"_", true},
      {"alert(1)//", false}, {"a;b", false},           {"<script>", false}, {"a-b", false},
      {"回调", false},       {"a\r\nX: y", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CParseRequest::IsPlainCallbackName(c.callback), c.wrapped) << c.callback;
    Answer a = Exchange([&](CParseRequest& r) { r.SendErrorMsg(c.callback, 8001); });
    ASSERT_TRUE(a.ok) << c.callback << "\n" << a.raw;
    EXPECT_EQ(a.callback, c.wrapped ? c.callback : "") << c.callback;
    EXPECT_EQ(a.json, Record(8001, "无法识别的请求", 0)) << c.callback;
  }
}

TEST(ActionProtocol, AnswersByBody) {
  struct Case {
    std::string body;
    Json::Value expected;
  };
  // An empty body counts as a version request, unlike on /quenlida, where it gives 8015. The codes
  // agree with ReadTextKey as tested below: null reads as empty text and true as the text true,
  // neither a known action, so 8001; a number, array or object cannot be read as text and gives
  // 8005. Letter case is ignored, but a trailing blank is not trimmed.
  const Case cases[] = {
      {"", Version()},
      {"{\"action\":\"version\"}", Version()},
      {"{\"action\":\"Version\"}", Version()},
      {"{\"action\":\"VERSION\", \"other\": [1, 2]}", Version()},
      {"/* page script */ {\"action\":\"version\"}", Version()},
      {"[]", NetonexError(8001)},
      {"\"x\"", NetonexError(8001)},
      {"5", NetonexError(8001)},
      {"null", NetonexError(8001)},
      {"{\"action\":", NetonexError(8001)},
      {"not json", NetonexError(8001)},
      {"{}", NetonexError(8001)},
      {"{\"action\":\"\"}", NetonexError(8001)},
      {"{\"action\":null}", NetonexError(8001)},
      {"{\"action\":true}", NetonexError(8001)},
      {"{\"action\":\"version \"}", NetonexError(8001)},
      {"{\"action\":5}", NetonexError(8005)},
      {"{\"action\":[\"version\"]}", NetonexError(8005)},
      {"{\"action\":{}}", NetonexError(8005)},
      // Required input missing: the caller's error answer.
      {"{\"action\":\"pkcs1\"}", NetonexError(8008)},
      {"{\"action\":\"PKCS1\",\"data\":\"\"}", NetonexError(8008)},
  };
  for (const Case& c : cases) {
    Answer a = PostAnswer("/netonex", c.body);
    ASSERT_TRUE(a.ok) << c.body << "\n" << a.raw;
    EXPECT_EQ(a.json, c.expected) << c.body;
  }
}

TEST(PostRoad, RequestsThatCannotBeParsedGetTheActionError) {
  // In turn: an unknown path, another HTTP method, no length, a length of 5 for 20 bytes, and
  // nothing at all. None of them gets as far as a protocol, and the answer takes the form used on
  // /netonex.
  const std::string requests[] = {
      Post("/other", "{\"action\":\"version\"}"),
      "OPTIONS /netonex HTTP/1.1\r\nOrigin: http://127.0.0.1\r\n\r\n",
      "POST /netonex HTTP/1.1\r\nHost: a\r\n\r\n{\"action\":\"version\"}",
      "POST /netonex HTTP/1.1\r\nContent-Length: 5\r\n\r\n{\"action\":\"version\"}",
      "",
  };
  for (const std::string& request : requests) {
    Answer a = Exchange([&](CParseRequest& r) { r.ParsePostMsg(request); });
    ASSERT_TRUE(a.ok) << request << "\n" << a.raw;
    EXPECT_EQ(a.json, NetonexError(8001)) << request;
    // A browser's preflight reads these from the error answer as from any other.
    EXPECT_NE(a.headers.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
    EXPECT_NE(a.headers.find("Access-Control-Allow-Headers:x-requested-with,content-type\r\n"),
              std::string::npos);
  }
}

TEST(PostRoad, APrivateNetworkPreflightIsAllowed) {
  // Ends without the blank line, so each case can add one more header and must close the block
  // itself.
  const std::string preflight =
      "OPTIONS /netonex HTTP/1.1\r\nOrigin: https://page.example\r\n"
      "Access-Control-Request-Method: POST\r\n";
  struct Case {
    std::string request;
    bool allowed;
  };
  // The header name and its value are matched in any letter case, with blanks around the value
  // ignored.
  const Case cases[] = {
      {preflight + "Access-Control-Request-Private-Network: true\r\n\r\n", true},
      {preflight + "access-control-request-private-network:TRUE \r\n\r\n", true},
      {preflight + "Access-Control-Request-Private-Network: false\r\n\r\n", false},
      {preflight + "\r\n", false},
      // Only a preflight asks.
      {"POST /netonex HTTP/1.1\r\nAccess-Control-Request-Private-Network: true\r\n"
       "Content-Length: 20\r\n\r\n{\"action\":\"version\"}",
       false},
  };
  for (const Case& c : cases) {
    Answer a = Exchange([&](CParseRequest& r) { r.ParsePostMsg(c.request); });
    ASSERT_TRUE(a.ok) << c.request;
    EXPECT_EQ(a.headers.find("Access-Control-Allow-Private-Network: true\r\n") != std::string::npos,
              c.allowed)
        << c.request << a.headers;
    EXPECT_NE(a.headers.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos);
  }
}

TEST(PostRoad, NoParseFailureLeavesTheRoadUnanswered) {
  // Depth is the point here: jsoncpp by default throws once nesting passes 1000 levels, so 5000
  // brackets can fail by an exception rather than a plain refusal. Either way the page must get
  // 8001.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  const std::string deepObject = "{\"a\":" + std::string(3000, '{') + std::string(3000, '}') + "}";
  struct Case {
    std::string path;
    std::string body;
    Json::Value expected;
  };
  const Case cases[] = {
      {"/quenlida", deep, Record(8001, coretest::PageMessage(8001), 0)},
      {"/quenlida", deepObject, Record(8001, coretest::PageMessage(8001), 0)},
      {"/netonex", deep, NetonexError(8001)},
      {"/netonex", deepObject, NetonexError(8001)},
      {"/quenlida", "{\"method\":\"SOF_GetVersion\",\"x\":\"\xff\"}",
       Record(8090, coretest::PageMessage(8090), 0)},
      {"/netonex", "{\"action\":\"version\",\"x\":\"\\udc00\"}", NetonexError(8090)},
  };
  for (const Case& c : cases) {
    Answer a = Exchange([&](CParseRequest& r) { r.ParsePostMsg(Post(c.path, c.body)); });
    ASSERT_TRUE(a.ok) << c.path << " " << c.body.substr(0, 40);
    EXPECT_EQ(a.json, c.expected) << c.path << " " << c.body.substr(0, 40);
  }
}

TEST(PostRoad, TheLastGuardAnswersWhatEscapesOnceAndOnlyWhenUnanswered) {
  Answer escaped = Exchange([](CParseRequest& r) {
    CListener::ServeWithLastGuard(r, [] { throw std::runtime_error("out of the road"); });
  });
  ASSERT_TRUE(escaped.ok) << escaped.raw;
  EXPECT_EQ(escaped.json["ErrorCode"], 8000);
  EXPECT_EQ(escaped.json["ErrorMsg"], "服务连接错误，请重新尝试");
  Answer late = Exchange([](CParseRequest& r) {
    // The answer is already out when this lambda throws, and it throws an int, so the guard has to
    // catch more than std::exception and must not answer again.
    CListener::ServeWithLastGuard(r, [&r] {
      r.SendNetonexError(8001);
      throw 5;
    });
  });
  ASSERT_TRUE(late.ok) << late.raw;
  EXPECT_EQ(late.json, NetonexError(8001));
  // Bytes of a second answer would show up behind the first one, in the trailer.
  EXPECT_EQ(late.trailer, "\r\n") << "one answer only";
}

Json::Value MethodVersion() {
  Json::Value v = Record(0, "", 1);
  v["Result"] = Json::Value(Json::objectValue);
  v["Result"]["Version"] = tarnwick::Version();
  return v;
}

TEST(MethodProtocol, AnswersWithTheMethodRecord) {
  struct Case {
    std::string body;
    Json::Value expected;
  };
  const Case cases[] = {
      {"", Record(8015, coretest::PageMessage(8015), 0)},
      {"[]", Record(8001, coretest::PageMessage(8001), 0)},
      {"\"x\"", Record(8001, coretest::PageMessage(8001), 0)},
      {"{\"param\":{}}", Record(8001, coretest::PageMessage(8001), 0)},
      {"{\"method\":5}", Record(8001, coretest::PageMessage(8001), 0)},
      {"{\"method\":\"SOF_GetVersion\"}", MethodVersion()},
  };
  for (const Case& c : cases) {
    Answer a = PostAnswer("/quenlida", c.body);
    ASSERT_TRUE(a.ok) << c.body << "\n" << a.raw;
    EXPECT_EQ(a.json, c.expected) << c.body;
    EXPECT_EQ(a.callback, "");
  }
}

// A request of megabytes reaches its handler whole and its answer comes back whole, on the way in
// through the body, the JSON and the parameters, and out through the record.
TEST(MethodProtocol, ALargeRequestIsServedWhole) {
  // The quotes and backslashes need escaping, on the way in for the first case and on the way out
  // for the second, which puts the JSON code to work on the whole 3 MiB.
  std::string text;
  while (text.size() < 3 * 1024 * 1024) text += "0123456789 \"quoted\" back\\slash/";
  const std::string base64 = platform::base64Encode(text);
  auto call = [](const char* method, const std::string& data) {
    Json::Value request(Json::objectValue);
    request["method"] = method;
    request["param"]["data"] = data;
    return tarnwick::StyledJson(request);
  };
  struct Case {
    const char* method;
    const std::string& data;
    const char* member;
    const std::string& expected;
  };
  const Case cases[] = {
      {"SOF_Base64EncodeString", text, "encodeData", base64},
      {"SOF_Base64DecodeString", base64, "decodeData", text},
  };
  for (const Case& c : cases) {
    const std::string body = call(c.method, c.data);
    // Broken framing gives a null value here, and its members read as null as well, which fails
    // the checks below instead of ending the test.
    const Json::Value answer = LargeAnswerJson(coretest::ExchangeBytes(
        [&](CParseRequest& r) { r.ParsePostMsg(Post("/quenlida", body)); }));
    EXPECT_EQ(answer["ErrorCode"], 0) << c.method;
    EXPECT_EQ(answer["Status"], 1) << c.method;
    EXPECT_TRUE(answer["Result"][c.member] == c.expected) << c.method;
  }
}

TEST(GetRoad, AnswersInTheCallback) {
  struct Case {
    std::string request;
    std::string callback;
    Json::Value expected;
  };
  const Json::Value stored = Record(0, "", 2);
  const Case cases[] = {
      // "eyJ9" is the Base64 of {"}, a message that is no JSON.
      {"GET /?sort=0&total=1&sn=a&part=eyJ9&callback=cb HTTP/1.1\r\nHost: a\r\n\r\n", "cb",
       Record(8001, "无法识别的请求", 0)},
      // Blanks leave the query; a part without text reads as stored.
      {"GET /?callback=c b&sort=0 HTTP/1.1\r\n\r\n", "cb", stored},
      {"GET /?callback=x(1) HTTP/1.1\r\n\r\n", "", stored},
      {"GET / HTTP/1.1\r\n\r\n", "", stored},
  };
  for (const Case& c : cases) {
    Answer a = Exchange([&](CParseRequest& r) { r.ParseGetMsg(c.request); });
    ASSERT_TRUE(a.ok) << c.request << "\n" << a.raw;
    EXPECT_EQ(a.callback, c.callback) << c.request;
    EXPECT_EQ(a.json, c.expected) << c.request;
  }
  EXPECT_EQ(CParseRequest::GetUrlParam("a=1&sn=22&b", "sn"), "22");
  EXPECT_EQ(CParseRequest::GetUrlParam("xsn=1&sn=2", "sn"), "1");  // the first occurrence, as sent
  EXPECT_EQ(CParseRequest::GetUrlParam("a=1", "sn"), "");
}

TEST(JsonTypes, TypeTestsAreExact) {
  auto parse = [](const char* text) {
    Json::Value v;
    EXPECT_TRUE(tarnwick::ParseJsonText(text, &v)) << text;
    return v;
  };
  struct Case {
    const char* json;
    bool intError, stringError;
  };
  // null, [] and {} count as errors of neither kind, so they pass both tests. A number must be
  // written as an integer and fit 32 bits: 2147483647 passes, while 2147483648, 5.0 and 1e2 do
  // not, even though all three are whole.
  const Case cases[] = {
      {"5", false, true},          {"-5", false, true},        {"\"5\"", true, false},
      {"\"\"", true, false},       {"5.0", true, true},        {"1e2", true, true},
      {"2147483647", false, true}, {"2147483648", true, true}, {"-2147483649", true, true},
      {"null", false, false},      {"[]", false, false},       {"{}", false, false},
      {"[1]", true, true},         {"{\"a\":1}", true, true},  {"true", true, true},
  };
  for (const Case& c : cases) {
    Json::Value v = parse(c.json);
    EXPECT_EQ(tarnwick::IsJsonIntTypeError(v), c.intError) << c.json;
    EXPECT_EQ(tarnwick::IsJsonStringTypeError(v), c.stringError) << c.json;
  }
}

TEST(JsonTypes, ActionKeyConversions) {
  Json::Value root;
  ASSERT_TRUE(
      tarnwick::ParseJsonText(R"({"s":"t","b":true,"f":false,"n":null,"i":-7,"r":2.9,"rn":-2.9,
      "big":3000000000,"num":5,"arr":[],"obj":{}})",
                              &root));
  EXPECT_EQ(tarnwick::ReadTextKey(root, "s"), "t");
  EXPECT_EQ(tarnwick::ReadTextKey(root, "b"), "true");
  EXPECT_EQ(tarnwick::ReadTextKey(root, "f"), "false");
  EXPECT_EQ(tarnwick::ReadTextKey(root, "n"), "");
  EXPECT_EQ(tarnwick::ReadTextKey(root, "absent"), "");
  for (const char* k : {"num", "r", "arr", "obj"}) {
    EXPECT_THROW(tarnwick::ReadTextKey(root, k), tarnwick::JsonKeyTypeError) << k;
  }
  // Conversion is looser than the type tests above: a real loses its fraction toward zero, so 2.9
  // gives 2 and -2.9 gives -2, where rounding down would give -3. Absent and null both read as 0.
  EXPECT_EQ(tarnwick::ReadIntKey(root, "i"), -7);
  EXPECT_EQ(tarnwick::ReadIntKey(root, "r"), 2);
  EXPECT_EQ(tarnwick::ReadIntKey(root, "rn"), -2);
  EXPECT_EQ(tarnwick::ReadIntKey(root, "b"), 1);
  EXPECT_EQ(tarnwick::ReadIntKey(root, "n"), 0);
  EXPECT_EQ(tarnwick::ReadIntKey(root, "absent"), 0);
  // 3000000000 exceeds the largest 32-bit integer, 2147483647, and is refused instead of wrapped.
  for (const char* k : {"s", "big", "arr", "obj"}) {
    EXPECT_THROW(tarnwick::ReadIntKey(root, k), tarnwick::JsonKeyTypeError) << k;
  }
}

}  // namespace
