#include "request_exchange.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "core/parse_request.h"
#include "support/errors.h"
#include "support/json_util.h"

namespace coretest {

std::string PageMessage(int code) {
  std::size_t count = 0;
  const tarnwick::CErrorEntry* table = tarnwick::ErrorTable(&count);
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].code == code) return table[i].message;
  return std::string();
}

Answer ParseAnswer(const std::string& raw) {
  Answer a;
  a.raw = raw;
  std::size_t end = a.raw.find("\r\n\r\n");
  if (end == std::string::npos) return a;
  a.headers = a.raw.substr(0, end + 2);
  // Compiled once: answers are parsed from many threads at once, and compiling a pattern writes
  // the locale's shared narrowing cache, which ThreadSanitizer reports as a race.
  static const std::regex kLength("Content-Length: (\\d+)\r\n");
  static const std::regex kCallback(R"(([A-Za-z0-9_$.]+)\(([\s\S]*)\)\r\n)");
  std::smatch m;
  if (!std::regex_search(a.headers, m, kLength)) return a;
  std::size_t length = std::stoul(m[1]);
  a.body = a.raw.substr(end + 4, length);
  a.trailer = a.raw.substr(std::min(a.raw.size(), end + 4 + length));
  std::string text = a.body;
  std::smatch cb;
  if (std::regex_match(text, cb, kCallback)) {
    a.callback = cb[1];
    text = cb[2];
  }
  a.ok = tarnwick::ParseJsonText(text, &a.json);
  return a;
}

std::string ExchangeBytes(const std::function<void(CParseRequest&)>& act) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // Read while the answer is written: a large one does not fit in the socket's buffer.
  std::string raw;
  std::thread reader([&raw, fd = sv[1]] {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  });
  {
    CParseRequest request(nullptr, sv[0], false);
    act(request);
  }
  ::close(sv[0]);
  reader.join();
  ::close(sv[1]);
  return raw;
}

Answer Exchange(const std::function<void(CParseRequest&)>& act) {
  return ParseAnswer(ExchangeBytes(act));
}

}  // namespace coretest
