/*
 * Works out which web origin a request comes from, using its header block alone. CallerOf walks
 * the header lines, lets Origin outrank Referer, and has OriginPart reduce the chosen value to a
 * lower-case scheme, host and port. The result is such an origin, kAnonymousPage when a page is
 * evident but its origin is not usable, or an empty string when no header points to a page.
 * ParseGetMsg stores it with SetCaller before the message part is handled.
 */
#include <string_view>
#include <vector>

#include "core/http_reader.h"
#include "core/parse_request.h"
#include "platform/ascii.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Lines are cut at '\n' alone, so the '\r' before it is still at the end of the value.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

bool IsSchemeChar(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return letter || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// Colon and brackets admit a port and an IPv6 literal. '@' is left out, so an address with user
// information is refused by OriginPart.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

// "scheme://host[:port]" in lower case, from an address that begins with it (an origin, or a
// page's address with its path); empty when it does not.
std::string OriginPart(std::string_view address, bool pathAllowed) {
  const std::size_t colon = address.find("://");
  if (colon == 0 || colon == std::string_view::npos) return std::string();
  for (std::size_t i = 0; i < colon; ++i)
    if (!IsSchemeChar(address[i], i == 0)) return std::string();
  std::size_t end = colon + 3;
  while (end < address.size() && IsHostChar(address[end])) ++end;
  if (end == colon + 3) return std::string();
  if (end < address.size()) {
    const char next = address[end];
    if (!pathAllowed || (next != '/' && next != '?' && next != '#')) return std::string();
  }
  std::string origin(address.substr(0, end));
  for (char& c : origin)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return origin;
}

}  // namespace

std::string CParseRequest::CallerOf(const std::string& request) {
  const std::size_t headerEnd = http::HeaderEnd(request);
  const std::string_view head(request.data(),
                              headerEnd == std::string::npos ? request.size() : headerEnd);
  std::vector<std::string_view> origins;
  std::string_view referer;
  bool hasReferer = false, fromBrowser = false;
  // Starting after the first '\n' skips the request line. The last line has no '\n' after it; the
  // length then computed is huge, and substr cuts it to what remains.
  for (std::size_t pos = head.find('\n'); pos != std::string_view::npos;
       pos = head.find('\n', pos + 1)) {
    const std::string_view line = head.substr(pos + 1, head.find('\n', pos + 1) - pos - 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = Trimmed(line.substr(0, colon));
    const std::string_view value = Trimmed(line.substr(colon + 1));
    if (platform::equalsNoCase(name, "origin")) {
      origins.push_back(value);
    } else if (platform::equalsNoCase(name, "referer") && !hasReferer) {
      referer = value;
      hasReferer = true;
    } else if (platform::startsWithNoCase(name, "sec-fetch-")) {
      fromBrowser = true;
    }
  }
  if (!origins.empty()) {
    // Repeated Origin headers must match byte for byte, even in letter case, as lowering comes
    // later.
    for (std::string_view o : origins)
      if (o != origins.front()) return kAnonymousPage;
    const std::string origin = OriginPart(origins.front(), false);
    return origin.empty() ? std::string(kAnonymousPage) : origin;
  }
  if (hasReferer) {
    const std::string origin = OriginPart(referer, true);
    return origin.empty() ? std::string(kAnonymousPage) : origin;
  }
  return fromBrowser ? std::string(kAnonymousPage) : std::string();
}
