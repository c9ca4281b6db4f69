// The GET road: method requests sent as JSONP query parts.
#include "core/log.h"
#include "core/parse_request.h"

int CParseRequest::ParseGetMsg(const std::string& request) {
  std::size_t lineEnd = request.find("\r\n");
  std::string line = lineEnd == std::string::npos ? std::string() : request.substr(0, lineEnd);
  std::string target;
  std::size_t first = line.find(' ');
  std::size_t last = line.rfind(' ');
  if (first != std::string::npos && last > first) target = line.substr(first + 1, last - first - 1);
  std::size_t mark = target.find('?');
  std::string query = mark == std::string::npos ? target : target.substr(mark + 1);
  std::string compact;
  for (char c : query) {
    if (c != ' ') compact += c;
  }
  return DealGetRequest(compact);
}

std::string CParseRequest::GetUrlParam(const std::string& query, const std::string& key) {
  std::size_t at = query.find(key + "=");
  if (at == std::string::npos) return std::string();
  std::size_t from = at + key.size() + 1;
  std::size_t to = query.find('&', from);
  return query.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

int CParseRequest::DealGetRequest(const std::string& query) {
  TW_LOG("CParseRequest::DealGetRequest", "0620 DealGetRequest: %zu", query.size());
  callback_ = GetUrlParam(query, "callback");
  // Message parts are not collected by this build; every GET message is an unknown request.
  SendErrorMsg(callback_, 8001);
  return 1;
}
