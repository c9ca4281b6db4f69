#pragma once
// The request object answering on one end of a socket pair, and its answer taken apart.
#include <json/json.h>

#include <functional>
#include <string>

class CParseRequest;

namespace coretest {

struct Answer {
  std::string raw;
  std::string headers;   // status line and header lines, up to the blank line
  std::string body;      // exactly Content-Length bytes
  std::string trailer;   // what follows the counted body
  Json::Value json;      // the body parsed (JSONP wrapping removed)
  std::string callback;  // the JSONP name, when the body is wrapped
  bool ok = false;
};

// The message of an agent code as a page reads it: the table's text as the sources hold it (UTF-8),
// whatever the ANSI code page the agent keeps its texts in; empty for a code without a row.
std::string PageMessage(int code);

// Runs `act` on a request object of a plain connection and takes everything it sent.
Answer Exchange(const std::function<void(CParseRequest&)>& act);
std::string ExchangeBytes(const std::function<void(CParseRequest&)>& act);
// Takes an answer apart (also one read from a real connection).
Answer ParseAnswer(const std::string& raw);

}  // namespace coretest
