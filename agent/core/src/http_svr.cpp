#include "core/http_svr.h"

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
