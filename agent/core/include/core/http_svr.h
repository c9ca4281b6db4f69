#pragma once
// The plain HTTP listener on 127.0.0.1.
#include "core/listener.h"

class CHttpSvr : public CListener {
 public:
  explicit CHttpSvr(int port);
  ~CHttpSvr() override;

  bool StartHttpSrv();
  bool InitWinSocket();
};
