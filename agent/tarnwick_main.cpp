/*
 * Runs one application object on the stack; its ExitCode, read after InitInstance returns, becomes
 * the process's exit status.
 */
#include "core/local_http_svr_app.h"

int main() {
  CLocalHttpSvrApp app;
  app.InitInstance();
  return app.ExitCode();
}
