#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <set>

#include "platform/codepage.h"
#include "support/base64.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/styled_parts.h"
#include "support/textconv.h"
#include "support/user.h"

namespace {

// The system ANSI code page for one test, as a Chinese Windows has it; the one the program
// found is back afterwards.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(const char* name) {
    if (const char* was = std::getenv("VELMORA_ANSI_CODEPAGE")) was_ = was;
    setenv("VELMORA_ANSI_CODEPAGE", name, 1);
    platform::codepage::rereadAnsiCodePage();
  }
  ~AnsiCodePage() {
    if (was_)
      setenv("VELMORA_ANSI_CODEPAGE", was_->c_str(), 1);
    else
      unsetenv("VELMORA_ANSI_CODEPAGE");
    platform::codepage::rereadAnsiCodePage();
  }

 private:
  std::optional<std::string> was_;
};

// A text in the two code pages the agent meets.
struct InCodePages {
  const char* codePage;
  std::string chinese;  // 中文
  std::string message;  // 无法识别的请求, the message of 8001
};
const InCodePages kCodePages[] = {
    {"UTF-8", "中文", "无法识别的请求"},
    {"GBK", "\xd6\xd0\xce\xc4", "\xce\xde\xb7\xa8\xca\xb6\xb1\xf0\xb5\xc4\xc7\xeb\xc7\xf3"},
};

Json::Value Parsed(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(tarnwick::ParseJsonText(text, &v)) << text;
  return v;
}

TEST(Base64, EncodesAndDecodesTheStandardAlphabet) {
  struct Case {
    std::string plain, encoded;
  };
  const Case cases[] = {{"abc", "YWJj"},
                        {"ab", "YWI="},
                        {"a", "YQ=="},
                        {"", ""},
                        {std::string("\0\xff\x10", 3), "AP8Q"},
                        {"\xfb\xff", "+/8="}};
  tarnwick::CBase64 b64;
  for (const Case& c : cases) {
    EXPECT_EQ(b64.EncodeString(c.plain), c.encoded) << c.encoded;
    EXPECT_EQ(b64.DecodeString(c.encoded), c.plain) << c.encoded;
  }
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
  struct Case {
    const char* text;
    std::string plain;
  };
  const Case cases[] = {
      {"YWI", "ab"},   // no padding
      {"YW Jj", "a"},  // a blank ends it
      {"Y", ""},       // a lone character gives nothing
      {"YWJj\r\nYWJj", "abc"},
      {"YWJj-_", "abc"},  // the URL-safe alphabet is not this one
      {"YQ==YWJj", "a"},  // nothing after the padding counts
  };
  tarnwick::CBase64 b64;
  for (const Case& c : cases) EXPECT_EQ(b64.DecodeString(c.text), c.plain) << c.text;
}

TEST(Base64, RoundTripsEveryByteValue) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  tarnwick::CBase64 b64;
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    EXPECT_EQ(b64.DecodeString(b64.EncodeString(part)), part);
  }
}

TEST(UrlDecode, FollowsThePercentAndPlusRules) {
  struct Case {
    const char* in;
    std::string out;
  };
  const Case cases[] = {
      {"%41", "A"},
      {"a+b", "a b"},
      {"x%4", "x4"},  // "%" with one character after it is dropped
      {"%%41", std::string("\x04"
                           "1")},  // 16 * 0 + 4, then "1" is copied
      {"%2B%2f%3D", "+/="},
      {"%zz", std::string(1, static_cast<char>((16 * 35 + 35) & 0xFF))},
      {"%", ""},
      {"plain", "plain"},
  };
  for (const Case& c : cases) EXPECT_EQ(tarnwick::UrlDecode(c.in), c.out) << c.in;
}

TEST(HexCharValue, CountsLettersPastF) {
  EXPECT_EQ(tarnwick::HexCharValue('0'), 0);
  EXPECT_EQ(tarnwick::HexCharValue('9'), 9);
  EXPECT_EQ(tarnwick::HexCharValue('A'), 10);
  EXPECT_EQ(tarnwick::HexCharValue('f'), 15);
  EXPECT_EQ(tarnwick::HexCharValue('Z'), 35);
  EXPECT_EQ(tarnwick::HexCharValue('%'), 0);
}

TEST(CodePage, UtfEightSystemKeepsEveryByteOfTheText) {
  ASSERT_TRUE(tarnwick::AnsiIsUtf8());
  // Chinese text and a malformed sequence both pass unchanged: what a page sends for signing is
  // what gets signed.
  const std::string chinese = "签名数据 无法识别的请求";
  const std::string malformed =
      "ab\xff\xfe"
      "cd";
  for (const std::string& text : {chinese, malformed}) {
    std::string t = text;
    EXPECT_EQ(tarnwick::ConvertUtf8ToAnsi(t), 0);
    EXPECT_EQ(t, text);
    EXPECT_EQ(tarnwick::ConvertAnsiToUtf8(t), 0);
    EXPECT_EQ(t, text);
    tarnwick::CUser user;
    EXPECT_EQ(user.Utf8ToAnsi(text), text);
    EXPECT_EQ(user.AnsiToUtf8(text), text);
  }
}

TEST(CodePage, EmptyAndZeroBytes) {
  std::string empty;
  EXPECT_EQ(tarnwick::ConvertUtf8ToAnsi(empty), 1);
  EXPECT_EQ(tarnwick::ConvertAnsiToUtf8(empty), 1);
  EXPECT_TRUE(empty.empty());

  const std::string withZero("ab\0cd", 5);
  std::string t = withZero;
  tarnwick::ConvertUtf8ToAnsi(t);
  EXPECT_EQ(t, "ab");  // the in-place conversions stop at the first zero byte
  tarnwick::CUser user;
  EXPECT_EQ(user.Utf8ToAnsi(withZero), "");
  EXPECT_EQ(user.AnsiToUtf8(withZero), "");
}

// The wide conversions of the token watcher: the system code page's bytes, and a pointer that
// holds until the next call on the same converter.
TEST(CodePage, WideTextToAndFromTheSystemCodePage) {
  for (const InCodePages& c : kCodePages) {
    SCOPED_TRACE(c.codePage);
    AnsiCodePage page(c.codePage);
    tarnwick::CUser user;
    const std::u16string wide = u"中文";
    EXPECT_EQ(std::string(user.UnicodeToAnsi(wide)), c.chinese);
    EXPECT_EQ(std::u16string(user.AnsiToUnicode(c.chinese)), wide);
    EXPECT_EQ(user.AnsiToWString("vid_096e&pid_0309"), u"vid_096e&pid_0309");
    EXPECT_EQ(std::string(user.UnicodeToAnsi(u"")), "");
  }
}

TEST(Utf8, WellFormedTextAndEscapesOfHalfACharacter) {
  const struct {
    std::string text;
    bool utf8;
    bool loneEscape;
  } cases[] = {
      {"plain ascii", true, false},
      {"a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80", true, false},
      {"\xff", false, false},
      {"\xc0\xaf", false, false},          // overlong
      {"\xed\xa0\x80", false, false},      // a surrogate written out
      {"\xf4\x90\x80\x80", false, false},  // past U+10FFFF
      {"\xe4\xb8", false, false},          // cut short
      {"\"\\udc00\"", true, true},
      {"\"\\ud83d\"", true, true},
      {"\"\\ud83d\\u0041\"", true, true},
      {"\"\\ud83d\\ude00\"", true, false},
      {"\"\\uD83D\\uDE00 \\u4e2d\"", true, false},
      {"\"\\\\udc00\"", true, false},  // an escaped backslash, then letters
      {"\"\\udc0\"", true, false},     // no escape of four digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::IsValidUtf8(c.text), c.utf8) << c.text;
    EXPECT_EQ(tarnwick::HasLoneSurrogateEscape(c.text), c.loneEscape) << c.text;
  }
}

TEST(ErrorTable, MessagesAsPagesSeeThem) {
  EXPECT_EQ(tarnwick::GetErrorMsg(8001), "无法识别的请求");
  EXPECT_EQ(tarnwick::GetErrorMsg(8000), "服务器连接错误");
  EXPECT_EQ(tarnwick::GetErrorMsg(8100), "参数错误，请检查参数类型或个数");
  EXPECT_EQ(tarnwick::GetErrorMsg(10001), "JSON格式错误");
  EXPECT_EQ(tarnwick::GetErrorMsg(8069), "打开文件失败");
  EXPECT_EQ(tarnwick::GetErrorMsg(8065), "读文件失败 ");
  EXPECT_EQ(tarnwick::GetErrorMsg(8056), " 获取所有设备名称");
  EXPECT_EQ(tarnwick::GetErrorMsg(8062), tarnwick::GetErrorMsg(8063));
  for (int code : {0, -1, 8035, 8049, 8074, 9999, 10000}) {
    EXPECT_EQ(tarnwick::GetErrorMsg(code), "") << code;
  }
}

// Each value of the enumeration reaches its own message through the lookup the answers use, and no
// two names share a number (the enumeration would allow it; the table could answer only one).
TEST(ErrorTable, EveryValueOfTheEnumerationHasItsMessage) {
  std::size_t count = 0;
  const tarnwick::CErrorEntry* table = tarnwick::ErrorTable(&count);
  std::set<int32_t> codes;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(codes.insert(table[i].code).second) << table[i].code << " twice";
    EXPECT_STRNE(table[i].message, "") << table[i].code;
  }
#define EXPECT_OWN_MESSAGE(name, code, message)                       \
  EXPECT_EQ(int32_t{tarnwick::name}, code) << #name;                  \
  EXPECT_EQ(tarnwick::GetErrorMsg(tarnwick::name), message) << #name; \
  EXPECT_EQ(codes.count(tarnwick::name), 1u) << #name;
  TARNWICK_ERROR_CODES(EXPECT_OWN_MESSAGE)
#undef EXPECT_OWN_MESSAGE
  EXPECT_EQ(tarnwick::GetErrorMsg(tarnwick::kOk), "");
}

TEST(ErrorTable, EveryOwnCodeHasAMessage) {
  for (int code = 8000; code <= 8034; ++code) EXPECT_NE(tarnwick::GetErrorMsg(code), "") << code;
  for (int code = 8050; code <= 8073; ++code) EXPECT_NE(tarnwick::GetErrorMsg(code), "") << code;
  for (int code : {8100, 8101, 8305, 10001}) EXPECT_NE(tarnwick::GetErrorMsg(code), "") << code;
}

// Inside the agent every text is a byte string of the ANSI code page, its own messages included;
// an answer says the same characters in every code page, and so does the text a label is made of.
TEST(CodePage, MessagesAnswersAndLabelsSayTheSameCharactersInEveryCodePage) {
  for (const InCodePages& c : kCodePages) {
    SCOPED_TRACE(c.codePage);
    AnsiCodePage codePage(c.codePage);
    EXPECT_EQ(tarnwick::AnsiText("中文"), c.chinese);
    EXPECT_EQ(tarnwick::GetErrorMsg(tarnwick::kErrUnknownRequest), c.message);

    Json::Value answer(Json::objectValue);
    answer["ErrorMsg"] = tarnwick::GetErrorMsg(tarnwick::kErrUnknownRequest);
    answer["Result"][c.chinese] = c.chinese + " & \"quoted\" \\u4e2d";
    const std::string text = tarnwick::StyledJson(answer);
    // Characters beyond ASCII are escapes, so the answer's bytes need no further conversion.
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char ch) { return (ch & 0x80) == 0; }))
        << text;
    EXPECT_NE(text.find("\\u4e2d\\u6587"), std::string::npos) << text;
    const Json::Value parsed = Parsed(text);
    EXPECT_EQ(parsed["ErrorMsg"], "无法识别的请求");
    EXPECT_EQ(parsed["Result"]["中文"], "中文 & \"quoted\" \\u4e2d");

    // A label keeps its characters; what JSON must escape stays escaped. (GBK has no emoji: the
    // request's text already held "?" for it.)
    Json::Value label(Json::objectValue);
    label["b"] = 1;
    label["a"] = c.chinese;
    label["c"].append(tarnwick::AnsiText("中文\t\\u00e9 \"\xf0\x9f\x98\x80\""));
    EXPECT_EQ(
        tarnwick::StyledJsonAnsi(label),
        tarnwick::AnsiText("{\n   \"a\" : \"中文\",\n   \"b\" : 1,\n"
                           "   \"c\" : [ \"中文\\t\\\\u00e9 \\\"\xf0\x9f\x98\x80\\\"\" ]\n}\n"));
  }
}

// The operations that answer with another operation's code keep the code and say what failed.
TEST(ErrorTable, OwnTextsKeepTheCodeAndSayWhatFailed) {
  const struct {
    tarnwick::OwnText text;
    int32_t code;
    const char* message;
  } cases[] = {
      {tarnwick::OwnText::kTextExportPubKey, 8053, "导出公钥失败"},
      {tarnwick::OwnText::kTextImportSignCert, 8063, "写入签名证书失败"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tarnwick::OwnTextCode(c.text), c.code);
    EXPECT_EQ(tarnwick::GetOwnText(c.text), c.message);
    EXPECT_NE(tarnwick::GetOwnText(c.text), tarnwick::GetErrorMsg(c.code));
  }
}

// A request's JSON text in GBK: ASCII stays as it is, escapes beyond ASCII become characters of
// the code page, and one that the code page lacks refuses the text and leaves it as it was.
TEST(Utf8JsonToAnsi, AsciiStaysEscapesAreConverted) {
  AnsiCodePage scoped("GBK");
  struct Case {
    std::string json;
    bool ok;
    std::string ansi;
  };
  const std::string longAscii(100000, 'Q');
  const Case cases[] = {
      {"{\"a\":\"" + longAscii + "\"}", true, "{\"a\":\"" + longAscii + "\"}"},
      {"{\"a\":\"x\\u0041\"}", true, "{\"a\":\"x\\u0041\"}"},
      {"{\"a\":\"\\u4e2d\"}", true, "{\"a\":\"\xD6\xD0\"}"},
      {"{\"a\":\"\xE4\xB8\xAD\"}", true, "{\"a\":\"\xD6\xD0\"}"},
      {"{\"a\":\"" + longAscii + "\\u00a0\"}", false, "{\"a\":\"" + longAscii + "\\u00a0\"}"},
  };
  for (const Case& c : cases) {
    std::string json = c.json;
    EXPECT_EQ(tarnwick::Utf8JsonToAnsi(&json), c.ok) << c.json.substr(0, 40);
    EXPECT_TRUE(json == c.ansi) << c.json.substr(0, 40);
  }
}

// An answer written in parts says byte for byte what its styled text says, in both code pages;
// only long texts that go between quotes as they are leave the written text.
TEST(StyledParts, JoinedTheyAreTheStyledText) {
  const std::size_t kLong = tarnwick::StyledParts::kKeptBytes;
  std::string plain;
  for (char c = 0x20; c < 0x7F; ++c) {
    if (c != '"' && c != '\\') plain += c;  // '/' among them: the writer leaves it as it is
  }
  const std::string base64(kLong + 3, 'Q');
  std::string printable;
  while (printable.size() < kLong) printable += plain;
  auto object = [](std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value v(Json::objectValue);
    for (const auto& [name, value] : members) v[name] = value;
    return v;
  };
  Json::Value array(Json::arrayValue);
  array.append(base64);
  array.append(object({{"inner", printable}}));
  struct Case {
    const char* name;
    Json::Value value;
    std::size_t kept;
  };
  const Case cases[] = {
      {"small record", object({{"ErrorCode", 0}, {"ErrorMsg", "中文"}, {"Status", 1}}), 0},
      {"one long text", object({{"Result", object({{"encodeData", base64}})}, {"Status", 1}}), 1},
      {"every printable character", object({{"a", printable}, {"b", base64}}), 2},
      {"just below the bound", object({{"a", std::string(kLong - 1, 'x')}}), 0},
      {"a quote", object({{"a", base64 + "\""}}), 0},
      {"a backslash", object({{"a", "\\" + base64}}), 0},
      {"a line end", object({{"a", base64 + "\n"}}), 0},
      {"a tab", object({{"a", base64 + "\t"}}), 0},
      {"DEL", object({{"a", base64 + "\x7f"}}), 0},
      {"beyond ASCII", object({{"a", base64 + "中"}}), 0},
      {"a zero byte", object({{"a", std::string(kLong, 'a') + std::string(1, '\0') + "b"}}), 0},
      // An array's texts steer whether it is written on one line; its objects' texts are kept.
      {"array", object({{"list", array}}), 1},
      {"top-level text", Json::Value(base64), 0},
      {"a text like the mark", object({{"a", base64}, {"b", "kept-1-0"}}), 1},
  };
  for (const char* codePage : {"UTF-8", "GBK"}) {
    AnsiCodePage scoped(codePage);
    for (const Case& c : cases) {
      const std::string whole = tarnwick::StyledJson(c.value);
      const tarnwick::StyledParts parts{Json::Value(c.value)};
      const std::vector<std::string_view> pieces = parts.Pieces();
      std::string joined;
      for (std::string_view piece : pieces) joined.append(piece);
      EXPECT_TRUE(joined == whole) << codePage << ": " << c.name;
      EXPECT_EQ(pieces.size(), 2 * c.kept + 1) << codePage << ": " << c.name;
    }
  }
}

}  // namespace
