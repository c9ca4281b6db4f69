// The answers' own styled writer against the library's StyledWriter: the same bytes for every
// value it writes, and the library's writer for every value it leaves to it.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/json_util.h"
#include "support/styled_writer.h"

namespace {

std::string LibraryText(const Json::Value& value) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::StyledWriter writer;
  return writer.write(value);
#pragma GCC diagnostic pop
}

Json::Value Parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(tarnwick::ParseJsonText(text, &value)) << text;
  return value;
}

// Values of every shape the writer decides on: nesting, arrays that fit on a line or not (by
// their count, their length, or a container among their items), empty containers, numbers at
// their ends.
Json::Value RandomValue(std::mt19937& random, int depth) {
  std::uniform_int_distribution<int> kind(0, depth > 0 ? 9 : 5);
  switch (kind(random)) {
    case 0:
      return Json::Value();
    case 1:
      return Json::Value(static_cast<Json::Int64>(random()) - (Json::Int64(1) << 31));
    case 2:
      return Json::Value(static_cast<Json::UInt64>(random()) << 32 | random());
    case 3:
      return Json::Value(random() % 2 == 0);
    case 4:
    case 5: {
      static const char kLetters[] = "abcXYZ019 /:-_.{}[],";
      std::string text(random() % 40, ' ');
      for (char& c : text) c = kLetters[random() % (sizeof kLetters - 1)];
      return Json::Value(text);
    }
    case 6:
    case 7: {
      Json::Value array(Json::arrayValue);
      const int items = random() % 3 == 0 ? int(random() % 30) : int(random() % 6);
      for (int i = 0; i < items; ++i) array.append(RandomValue(random, depth - 1));
      return array;
    }
    default: {
      Json::Value object(Json::objectValue);
      const int members = int(random() % 6);
      for (int i = 0; i < members; ++i)
        object["k" + std::to_string(random() % 20)] = RandomValue(random, depth - 1);
      return object;
    }
  }
}

}  // namespace

TEST(StyledWriter, WritesWhatTheLibrarysStyledWriterWrites) {
  const char* const texts[] = {
      "{}",
      "[]",
      "0",
      "\"\"",
      "null",
      "{\"ErrorCode\":0,\"ErrorMsg\":\"\",\"Result\":{\"signData\":\"MEUCIQ==\",\"cert\":\"MII\"}}",
      "{\"a\":[],\"b\":{},\"c\":[1,2,3],\"d\":[{\"e\":1}],\"f\":[[]],\"g\":[[1]]}",
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24]",
      "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25]",
      "[\"a text of some length\",\"another text of some length\",\"and a third\"]",
      "[\"a text of some length\",\"another text of some length\",\"and a 3rd\"]",
      "[-9223372036854775808,9223372036854775807,18446744073709551615,true,false,null]",
      "{\"z\":1,\"a\":2,\"aa\":3,\"A\":4,\"\":5}",
      "[{},[],{\"x\":[{\"y\":[]}]}]",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const Json::Value value = Parsed(text);
    std::string written;
    ASSERT_TRUE(tarnwick::WritePlainStyled(value, &written));
    EXPECT_EQ(written, LibraryText(value));
  }
  std::mt19937 random(20261218);
  int written = 0;
  for (int i = 0; i < 3000; ++i) {
    const Json::Value value = RandomValue(random, 4);
    std::string text;
    ASSERT_TRUE(tarnwick::WritePlainStyled(value, &text)) << LibraryText(value);
    ASSERT_EQ(text, LibraryText(value));
    ++written;
  }
  EXPECT_EQ(written, 3000);
}

TEST(StyledWriter, LeavesToTheLibraryWhatHasAFormOfItsOwn) {
  Json::Value withName(Json::objectValue);
  withName[std::string("a\0b", 3)] = 1;
  const Json::Value values[] = {
      Parsed("{\"a\":1.5}"),
      Parsed("[0.1]"),
      Parsed("{\"a\":\"\xe4\xb8\xad\"}"),
      Parsed("{\"a\":\"say \\\"so\\\"\"}"),
      Parsed("{\"a\":\"back\\\\slash\"}"),
      Parsed("{\"a\":\"line\\nend\"}"),
      Parsed("{\"\xe4\xb8\xad\":1}"),
      Parsed("{\"a\": /* a page's comment */ 1}"),
      withName,
  };
  for (const Json::Value& value : values) {
    SCOPED_TRACE(LibraryText(value));
    std::string text = "untouched";
    EXPECT_FALSE(tarnwick::WritePlainStyled(value, &text));
    EXPECT_EQ(text, "untouched");
    // The answer's text is the library's then.
    EXPECT_EQ(tarnwick::StyledJson(value), LibraryText(value));
  }
}

// Each byte that is not printable ASCII, or is a quote or a backslash, is found wherever it
// stands in a text; the printable bytes next to them in the table are not.
TEST(StyledWriter, FindsEveryByteWithAFormOfItsOwnAtEveryPlace) {
  const struct {
    char byte;
    bool plain;
  } bytes[] = {{'\x00', false}, {'\x1f', false}, {'\x7f', false}, {'\x80', false}, {'\xff', false},
               {'"', false},    {'\\', false},   {'\x20', true},  {'\x7e', true},  {'!', true},
               {'#', true},     {'[', true},     {']', true},     {'\x5b', true}};
  for (const auto& b : bytes) {
    for (std::size_t at = 0; at < 21; ++at) {
      std::string text(21, 'a');
      text[at] = b.byte;
      SCOPED_TRACE("byte " + std::to_string(static_cast<unsigned char>(b.byte)) + " at " +
                   std::to_string(at));
      Json::Value value(Json::objectValue);
      value["t"] = text;
      std::string written;
      EXPECT_EQ(tarnwick::WritePlainStyled(value, &written), b.plain);
      if (b.plain) {
        EXPECT_EQ(written, LibraryText(value));
      }
    }
  }
}
