#pragma once
// What a test tells the update server to do instead of (or on top of) its normal answers. A
// script is a JSON file:
//
//   {"rules": [
//     {"method": "POST", "path": "/api/version/query", "times": 1, "status": 500},
//     {"path": "/api/version/query", "body": "{\"code\":"},
//     {"path": "/api/version/query", "set": {"data.version": 5}, "remove":
//     ["data.upgradePackInfo.packMd5"]},
//     {"path": "/download/*", "slow": {"bytes": 1024, "intervalMs": 20}, "length": false},
//     {"path": "/api/install/report", "hang": true},
//     {"path": "/old", "status": 302, "location": "/download/1.0.0.2/updatePack_1.0.0.2.zip"},
//     {"path": "/api/version/query", "offer": "FORCED", "version": "2.0.0.1"},
//     {"path": "/api/install/report", "headers": {"Set-Cookie": "sid=1; Path=/"}}
//   ]}
//
// The first rule whose method (any when missing) and path (exact, or a prefix before a final "*")
// match a request decides it; "times" limits how many requests a rule takes. A rule replaces the
// status ("status"), the body ("body", raw text) and adds headers ("headers", "location"); "set"
// and "remove" change members of the normal JSON answer (dotted paths); "hang" keeps the request
// waiting with no answer until the server stops; "slow" sends the body in pieces with a pause
// between them and "length": false leaves out the Content-Length (chunked transfer). "offer"
// ("NONE", "OPTIONAL", "FORCED", or any strategy text) makes the version query answer as if the
// asker's project had a release of that kind, "version" naming it (default: the newest release
// when newer, else one step above the asker's version); "NONE" offers nothing.
#include <json/json.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace updateserver {

struct Rule {
  std::string method;
  std::string path;
  int times = -1;  // -1: every matching request
  int status = 0;  // 0: the normal status
  bool hasBody = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, Json::Value>> set;
  std::vector<std::string> remove;
  bool hang = false;
  size_t slowBytes = 0;
  int slowIntervalMs = 0;
  bool sendLength = true;
  std::string offer;         // empty: the releases decide
  std::string offerVersion;  // empty: see above
};

class Script {
 public:
  bool load(const std::string& jsonText, std::string* error);
  // The rule for a request, counted as used; null when none matches.
  std::shared_ptr<const Rule> take(const std::string& method, const std::string& path);

 private:
  struct Entry {
    std::shared_ptr<Rule> rule;
    int left;
  };
  std::mutex mutex_;
  std::vector<Entry> rules_;
};

// Applies a rule's "set" and "remove" to a JSON answer.
void patchJson(const Rule& rule, Json::Value& answer);

}  // namespace updateserver
