#pragma once
// A web server of a test's own that serves one page to every GET, on a port other than the
// agent's, so that the page and the agent are different origins as on a real site.
#include <openssl/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace agenttest {

class PageServer {
 public:
  explicit PageServer(std::string page);
  // The same over HTTPS, with the server's certificate and key (PEM files).
  PageServer(std::string page, const std::string& certFile, const std::string& keyFile);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  bool ok() const { return ok_; }
  int port() const { return port_; }
  std::string url() const;

 private:
  void Serve();
  void ServeTls(int connection);

  std::string page_;
  int port_ = 0;
  int fd_ = -1;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  SSL_CTX* tls_ = nullptr;
  std::vector<std::thread> tlsConnections_;
};

// Loads `url` in headless Chromium with a profile folder of its own under `scratch` and gives
// the page's DOM once its scripts have run.
std::string LoadInChromium(const std::string& url, const std::string& scratch);
bool HaveChromium();
// The same with HOME set to `home` for Chromium, which then trusts the roots of the NSS
// database in `home`/.pki/nssdb.
std::string LoadInChromium(const std::string& url, const std::string& scratch,
                           const std::string& home);
// With further command-line switches for Chromium.
std::string LoadInChromiumWith(const std::string& url, const std::string& scratch,
                               const std::string& switches);

}  // namespace agenttest
