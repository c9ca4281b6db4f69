#pragma once
// The authority's update server, as test equipment of the suite: the version query, the
// installer query, the installation report, the notice paths and the downloads of a folder of
// releases, on 127.0.0.1 only, over HTTP or HTTPS. A script can change any answer; every request
// is logged.
#include <memory>
#include <string>

namespace updateserver {

struct Options {
  std::string releasesDir;
  std::string scriptText;  // JSON of a script (script.h); empty for none
  std::string logPath;     // request log, one JSON object a line; empty for none
  std::string noticesDir;  // <id>.json notices and delayUrlList.json; empty for none
  std::string authorization = "807192";
  int port = 0;  // 0: a free port
  // HTTPS (TLS 1.2 and later) with this chain (PEM, leaf first) and key; plain HTTP when empty.
  std::string tlsChainPath;
  std::string tlsKeyPath;
  // The query paths, as section API of serverInfo.ini names them.
  std::string versionPath = "/api/version/query";
  std::string reportPath = "/api/install/report";
  std::string msgListPath = "/api/notice/idList";
  std::string msgPath = "/api/notice/detail";
  std::string delayUrlPath = "/api/cert/delayUrlList";
};

// Takes the query paths (section API) and the access value (AUTHORIZATION of section SERVER) of a
// serverInfo.ini, where present.
void applyServerInfo(const std::string& iniPath, Options& options);

class Server {
 public:
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the releases and the script and binds the port; the server accepts connections from
  // here on (they wait for run()).
  bool start(std::string* error);
  int port() const;
  std::string baseUrl() const;
  // Serves until stop(); requests kept waiting by a script end then.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace updateserver
