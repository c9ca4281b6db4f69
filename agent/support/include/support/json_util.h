#pragma once
// JSON reading and writing as the agent's pages have always seen it.
#include <json/json.h>

#include <stdexcept>
#include <string>

namespace tarnwick {

// The text of an answer: jsoncpp's styled text (three-blank indent, " : " between key and value, a
// line end at the end) of a value whose texts are byte strings of the ANSI code page. The texts
// are made UTF-8 first, which the writer reads them as; it writes every character beyond ASCII
// as a \u escape, so the answer's text is the same in every code page.
std::string StyledJson(const Json::Value& value);

// The same styled text for a reader inside the agent: its characters as they are, in the ANSI
// code page, where the answer's text has \u escapes.
std::string StyledJsonAnsi(const Json::Value& value);

// Comments allowed, as the pages' older scripts send them; false for text that is no JSON, and
// for text after the value other than white space and comments. Nesting deeper than the reader's
// stack limit is no JSON either.
bool ParseJsonText(const std::string& text, Json::Value* root);
// True when every string and member name is valid UTF-8. A "\udc00" escape, which names half a
// character, gives bytes that are not: text the page never had would be signed.
bool HoldsOnlyUtf8(const Json::Value& value);

// A request's JSON text (UTF-8) in the ANSI code page, in place. Escapes of characters beyond
// ASCII become the characters first, so that they are converted like the others and not read as
// UTF-8 bytes inside a text of another code page. False, with the text left as it was, when some
// character has no form of its own in the code page (an emoji, U+00A0, a combining mark in GBK):
// the control would sign or hash "?" in its place.
bool Utf8JsonToAnsi(std::string* json);

// Parameter type tests of the method handlers: true when the value has the wrong type. An empty
// value (null, [] or {}) never has the wrong type.
bool IsJsonStringTypeError(const Json::Value& v);
bool IsJsonIntTypeError(const Json::Value& v);

// A request key whose JSON type cannot stand for what the action reads; the action protocol turns
// it into its kErrUnknown answer.
class JsonKeyTypeError : public std::runtime_error {
 public:
  explicit JsonKeyTypeError(const std::string& key)
      : std::runtime_error("wrong JSON type of key " + key) {}
};

// Text key: absent or null is "", a string itself, true/false "true"/"false"; anything else throws.
std::string ReadTextKey(const Json::Value& root, const char* key);
// Integer key: absent or null is 0, an integer of the signed 32-bit range itself, true/false 1/0,
// a number with a fraction its integer part; anything else throws.
int ReadIntKey(const Json::Value& root, const char* key);

}  // namespace tarnwick
