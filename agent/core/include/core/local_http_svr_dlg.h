#pragma once
// The agent's start-up after the instance check: configuration, watchdog, autostart, port choice,
// publication of the HTTPS port and the two listeners. It has no window here; it serves until the
// program is told to end.
#include <cstdint>
#include <memory>
#include <string>

#include "core/http_ssl_srv.h"
#include "core/http_svr.h"

class CLocalHttpSvrDlg {
 public:
  CLocalHttpSvrDlg();
  ~CLocalHttpSvrDlg();
  CLocalHttpSvrDlg(const CLocalHttpSvrDlg&) = delete;
  CLocalHttpSvrDlg& operator=(const CLocalHttpSvrDlg&) = delete;

  // True when at least one listener serves.
  bool OnInitDialog();
  void InitCfg();
  void CheckProtectSvr();
  bool StartServer();
  // Stops both listeners; true when every connection was served to its end.
  bool EndDialog();

  // True when nothing accepts a TCP connection on host:port.
  static bool IsPortFree(const std::string& host, uint16_t port);
  uint16_t GetFreeHttpPort() const;
  uint16_t GetFreeSslPort() const;

  // The configuration file beside the program.
  static std::string ConfigPath();

  int httpPort() const { return httpPort_; }
  int sslPort() const { return sslPort_; }

 private:
  std::unique_ptr<CHttpSSLSrv> m_pHttpSSLSrv;
  std::unique_ptr<CHttpSvr> m_pHttpSrv;
  int sslPort_ = 9690;
  int sslPortStart_ = 36300;
  int httpPort_ = 9630;
  int httpPortStart_ = 36320;
  int isAutoStart_ = 1;
  std::string sslUrl_;
  std::string version_;
};
