#include "core/local_http_svr_dlg.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include "core/agent_state.h"
#include "core/http_reader.h"
#include "core/request_budget.h"
#include "platform/msgbox.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/socket_table.h"
#include "platform/unique_fd.h"
#include "support/common.h"
#include "support/log.h"

namespace {

constexpr char kWebApiKey[] = "SoftWare\\Velmora\\WebApi";
constexpr char kDefaultSslDomain[] = "https://local.velmora.cn/";
constexpr char kDefaultVersion[] = "1.0.18.1";
constexpr std::size_t kTextKeySize = 300;

uint16_t FirstFreePort(int rangeStart) {
  // Ports are 16-bit values: a range that runs past 65535 wraps, as it always has.
  for (int k = 0; k <= 5; ++k) {
    const uint16_t port = static_cast<uint16_t>(rangeStart + k);
    if (CLocalHttpSvrDlg::IsPortFree("127.0.0.1", port)) return port;
  }
  return static_cast<uint16_t>(rangeStart + 6);
}

// The usual port is taken: the log says by whom, so that a user's program (or another user's)
// sitting on it can be found; the agent moves to its fallback range all the same.
void LogPortHolder(int port) {
  const std::vector<platform::sockets::Listener> found =
      platform::sockets::listenersOn(static_cast<unsigned>(port));
  for (const platform::sockets::Listener& l : found) {
    const std::string user = platform::sockets::userName(l.uid);
    if (l.holders.empty()) {
      TW_LOG("CLocalHttpSvrDlg::StartServer",
             "port %d is held by a process of user %s (uid %u) that this user cannot see", port,
             user.c_str(), static_cast<unsigned>(l.uid));
    }
    for (const platform::sockets::Holder& h : l.holders) {
      TW_LOG("CLocalHttpSvrDlg::StartServer",
             "port %d is held by process %d (%s) of user %s (uid %u)", port, h.pid, h.name.c_str(),
             user.c_str(), static_cast<unsigned>(l.uid));
    }
  }
}

uint16_t ChosenPort(int preferred, uint16_t (*fallback)(const CLocalHttpSvrDlg&),
                    const CLocalHttpSvrDlg& dlg) {
  if (CLocalHttpSvrDlg::IsPortFree("127.0.0.1", static_cast<uint16_t>(preferred)))
    return static_cast<uint16_t>(preferred);
  LogPortHolder(preferred);
  return fallback(dlg);
}

}  // namespace

CLocalHttpSvrDlg::CLocalHttpSvrDlg() = default;

CLocalHttpSvrDlg::~CLocalHttpSvrDlg() { EndDialog(); }

std::string CLocalHttpSvrDlg::ConfigPath() {
  return platform::paths::toNativeFrom(tarnwick::CCommon().GetAppPath(), "config\\cfg.ini");
}

bool CLocalHttpSvrDlg::OnInitDialog() {
  TW_LOG("CLocalHttpSvrDlg::OnInitDialog", "Init");
  InitCfg();
  CheckProtectSvr();
  if (isAutoStart_ == 1) {
    tarnwick::CCommon().SetAutoRun("Tarnwick", platform::paths::programPath());
  }
  if (!StartServer()) {
    TW_LOG("CLocalHttpSvrDlg::OnInitDialog", "StartServer faild ,程序退出");
    return false;
  }
  return true;
}

void CLocalHttpSvrDlg::InitCfg() {
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "读取配置文件！");
  const std::string cfg = ConfigPath();
  namespace profile = platform::profile;
  sslUrl_ = profile::getString(cfg, "HTTP", "SSLDOMAIN", kDefaultSslDomain, kTextKeySize);
  sslPort_ = profile::getInt(cfg, "HTTP", "SSLPORT", 9690);
  sslPortStart_ = profile::getInt(cfg, "HTTP", "SSLPORTSTART", 36300);
  httpPort_ = profile::getInt(cfg, "HTTP", "HTTPPORT", 9630);
  httpPortStart_ = profile::getInt(cfg, "HTTP", "HTTPPORTSTART", 36320);
  isAutoStart_ = profile::getInt(cfg, "SYSTEM", "ISAUTOSTART", 1);
  version_ = profile::getString(cfg, "VERSION", "VER", kDefaultVersion, kTextKeySize);
  // One budget for the bytes of all requests at once, in MiB; it holds at least one request of
  // the largest size.
  const int budgetMb =
      std::max(static_cast<int>(http::kMaxRequestBytes >> 20),
               profile::getInt(cfg, "HTTP", "REQUESTMEMORY",
                               static_cast<int>(CRequestBudget::kDefaultBytes >> 20)));
  CRequestBudget::Instance().SetLimit(static_cast<std::size_t>(budgetMb) << 20);
  tarnwick::SetVersion(version_);
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "配置文件读取结束：");
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "sslPort=%d", sslPort_);
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "sslPortStart=%d", sslPortStart_);
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "httpPort=%d", httpPort_);
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "httpPortStart=%d", httpPortStart_);
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "sslUrl=%s", sslUrl_.c_str());
  TW_LOG("CLocalHttpSvrDlg::InitCfg", "requestMemory=%d MiB", budgetMb);
}

void CLocalHttpSvrDlg::CheckProtectSvr() {
  tarnwick::CCommon common;
  if (common.FindProcessByName("TarnwickProtect.exe") != 0) return;
  TW_LOG("CLocalHttpSvrDlg::CheckProtectSvr", "开始启动守护程序....");
  const std::string path = common.GetAppPath() + "TarnwickProtect.exe";
  if (platform::paths::exists(path)) {
    platform::process::shellOpen(path, std::string(), std::string(), true);
    TW_LOG("CLocalHttpSvrDlg::CheckProtectSvr", "成功启动守护程序");
  }
}

bool CLocalHttpSvrDlg::IsPortFree(const std::string& host, uint16_t port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    platform::msgbox::show("初始化winsock失败");
    return false;  // the port counts as taken
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) return false;
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
}

uint16_t CLocalHttpSvrDlg::GetFreeHttpPort() const { return FirstFreePort(httpPortStart_); }

uint16_t CLocalHttpSvrDlg::GetFreeSslPort() const { return FirstFreePort(sslPortStart_); }

bool CLocalHttpSvrDlg::StartServer() {
  TW_LOG("CLocalHttpSvrDlg::StartServer", "**************startServer****************");
  TW_LOG("CLocalHttpSvrDlg::StartServer", "初始化结束");
  const uint16_t p = ChosenPort(
      httpPort_, [](const CLocalHttpSvrDlg& d) { return d.GetFreeHttpPort(); }, *this);
  TW_LOG("CLocalHttpSvrDlg::StartServer", "nLocPort = %d", p);
  if (p > httpPortStart_ + 5) {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "port is large, so close!");
    return false;
  }
  const uint16_t q = ChosenPort(
      sslPort_, [](const CLocalHttpSvrDlg& d) { return d.GetFreeSslPort(); }, *this);
  TW_LOG("CLocalHttpSvrDlg::StartServer", "SSL Port = %d", q);
  if (q > sslPortStart_ + 5) {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "ssl port is larger, so close!");
    return false;
  }

  namespace reg = platform::reg;
  reg::Key key;
  if (reg::openKey(reg::Root::CurrentUser, kWebApiKey, reg::Access::All, &key) != 0 &&
      reg::createKey(reg::Root::CurrentUser, kWebApiKey, &key) != 0) {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "注册表:SoftWare\\Velmora\\WebApi 打开失败，程序退出.");
    return false;
  }
  if (reg::setValue(key, "HTTPS Port", reg::Value::fromDword(q)) != 0) {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "注册表:RegSetValueEx(hKey） 失败，程序退出.");
    return false;
  }

  m_pHttpSSLSrv = std::make_unique<CHttpSSLSrv>(q);
  const bool sslStarted = m_pHttpSSLSrv->StartHttpSrv();
  if (sslStarted) {
    TW_LOG("CLocalHttpSvrDlg::StartServer",
           "*************成功开启本地 https ssl webapi服务*************");
  } else {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "m_pHttpSSLSrv->StartHttpSrv() faild");
    m_pHttpSSLSrv.reset();
  }
  m_pHttpSrv = std::make_unique<CHttpSvr>(p);
  const bool httpStarted = m_pHttpSrv->StartHttpSrv();
  if (httpStarted) {
    TW_LOG("CLocalHttpSvrDlg::StartServer",
           "************成功开启本地 Http webapi 服务器****************");
  } else {
    TW_LOG("CLocalHttpSvrDlg::StartServer", "m_pHttpSrv->StartHttpSrv() faild");
  }
  return sslStarted || httpStarted;
}

bool CLocalHttpSvrDlg::EndDialog() {
  bool drained = true;
  if (m_pHttpSSLSrv) drained = m_pHttpSSLSrv->StopHttpSrv() && drained;
  if (m_pHttpSrv) drained = m_pHttpSrv->StopHttpSrv() && drained;
  return drained;
}
