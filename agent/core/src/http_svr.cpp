#include "core/http_svr.h"

#include <sys/socket.h>

#include <cerrno>

#include "core/parse_request.h"
#include "support/log.h"

CHttpSvr::CHttpSvr(int port) : CListener("CHttpSvr", port) {}

CHttpSvr::~CHttpSvr() { StopHttpSrv(); }

bool CHttpSvr::InitWinSocket() {
  TW_LOG("CHttpSvr::InitWinSocket", "init http sokcet success");
  return true;
}

bool CHttpSvr::StartHttpSrv() {
  TW_LOG("CHttpSvr::StartHttpSrv", "http start");
  if (!InitWinSocket()) {
    TW_LOG("CHttpSvr::StartHttpSrv", "InitWinsock() faild");
    return false;
  }
  if (!CreateListenSocket()) {
    TW_LOG("CHttpSvr::StartHttpSrv", "create listen socket faild: nport=%d", port());
    return false;
  }
  if (!StartListenThread()) return false;
  TW_LOG("CHttpSvr::StartHttpSrv", "成功开启本地netonex服务！");
  return true;
}

bool CHttpSvr::ServeConnection(int client) {
  servedSocket_ = client;
  bool peerMaySend = false;
  if (!OnAccept(client, &peerMaySend)) TW_LOG("CHttpSvr::AcceptThread", "onaccept faild");
  TW_LOG("CHttpSvr::AcceptThread", "onaccept deal success!");
  servedSocket_ = -1;
  return peerMaySend;
}

bool CHttpSvr::OnAccept(int client, bool* peerMaySend) {
  SetTimeouts(client, kIoTimeoutMs);
  CParseRequest request(nullptr, client, false);
  *peerMaySend = ReadAndHandle(request, [client](char* buffer, std::size_t capacity) -> long {
    for (;;) {
      ssize_t n = ::recv(client, buffer, capacity, 0);
      if (n < 0 && errno == EINTR) continue;
      return static_cast<long>(n);
    }
  });
  return true;
}
