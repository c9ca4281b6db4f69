#include "core/quick_request.h"

#include <json/json.h>

#include <algorithm>
#include <string_view>

#include "core/http_reader.h"
#include "platform/ascii.h"
#include "platform/text.h"
#include "support/json_util.h"

namespace quick {

namespace {

// Served by the agent itself or by the control's codec and digests, without a token.
constexpr const char* kQuickMethods[] = {
    "SOF_GetVersion",         "SOF_Base64EncodeString",     "SOF_Base64EncodeUtf8String",
    "SOF_Base64DecodeString", "SOF_Base64DecodeUtf8String", "SOF_HashString",
};

// Words of which every quick name holds one, in ASCII letters of any case.
constexpr const char* kQuickWords[] = {"version", "base64", "hashstring"};

bool HoldsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(),
                     [](char a, char b) { return platform::lowerAscii(a) == b; }) != text.end();
}

// Without an escape a JSON text holds its strings as they are, so a text that holds no quick
// word names no quick method or action: most requests are told apart without being parsed, which
// the handler does anyway. Any escape leaves the answer to the parse.
bool MayNameQuick(std::string_view body) {
  if (body.find('\\') != std::string_view::npos) return true;
  for (const char* word : kQuickWords) {
    if (HoldsNoCase(body, word)) return true;
  }
  return false;
}

}  // namespace

bool IsQuickPost(const std::string& request) {
  if (request.size() > kMaxBytes) return false;
  // A preflight is answered from its header block alone.
  if (platform::startsWith(request, "OPTIONS ")) return true;
  const bool netonex = platform::startsWith(request, "POST /netonex");
  if (!netonex && !platform::startsWith(request, "POST /quenlida")) return false;
  const std::size_t headerEnd = http::HeaderEnd(request);
  if (headerEnd == std::string::npos) return false;
  const std::string_view body = std::string_view(request).substr(headerEnd + 4);
  // An empty action request asks for the version.
  if (netonex && body.empty()) return true;
  if (!MayNameQuick(body)) return false;
  Json::Value root;
  if (!tarnwick::ParseJsonText(std::string(body), &root) || !root.isObject()) return false;
  if (netonex) {
    // The action's name counts up to its first zero byte, as the dispatch reads it.
    const Json::Value& action = root["action"];
    return action.isString() && platform::equalsNoCase(action.asString().c_str(), "version");
  }
  const Json::Value& method = root["method"];
  if (!method.isString()) return false;
  // Compared as the dispatch compares it: ASCII letters in any case.
  const std::string name = method.asString();
  for (const char* quick : kQuickMethods) {
    if (platform::equalsNoCase(name, quick)) return true;
  }
  return false;
}

bool IsQuickGetPart(const CMsgPart& part) { return part.total >= 2 && part.sort < part.total - 1; }

}  // namespace quick
