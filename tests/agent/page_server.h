#pragma once
// A web server of a test's own that serves one page to every GET, on a port other than the
// agent's, so that the page and the agent are different origins as on a real site.
#include <atomic>
#include <string>
#include <thread>

namespace agenttest {

class PageServer {
 public:
  explicit PageServer(std::string page);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string url() const;

 private:
  void Serve();

  std::string page_;
  int port_ = 0;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Loads `url` in headless Chromium with a profile folder of its own under `scratch` and gives
// the page's DOM once its scripts have run.
std::string LoadInChromium(const std::string& url, const std::string& scratch);
bool HaveChromium();

}  // namespace agenttest
