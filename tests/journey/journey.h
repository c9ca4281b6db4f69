#pragma once
// The whole suite as a token holder meets it, on an emulated PC and a program folder of the
// journey's own: each step does what the user (or the PC) does and checks what the user would see
// or get. The steps run in order; the first that fails ends the journey.
#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent_install.h"
#include "platform/testing/temp_machine.h"
#include "tray_host.h"
#include "update_server_process.h"
#include "x_desktop.h"

namespace journey {

class Journey {
 public:
  Journey();
  ~Journey();
  Journey(const Journey&) = delete;
  Journey& operator=(const Journey&) = delete;

  struct Step {
    const char* name;
    bool (Journey::*run)();
  };
  static const std::vector<Step>& Steps();

  // The number of the step that runs, which names its screenshots.
  void SetStep(int number) { step_ = number; }
  // Why the last step failed.
  const QString& failure() const { return failure_; }
  // The last lines of each program's log under the emulated PC.
  QString LogTails(int lines) const;
  // Stops what the journey started, the watchdog before the agent it would bring back.
  void StopAll();
  void Stop(std::initializer_list<const char*> names);

  bool FreshPcIsSetUp();
  bool TokenStartsTheAssistant();
  bool BrokenPcIsMended();
  bool BrowserSignsOverHttps();
  bool CertificatesAndPinChange();
  bool UpdateIsApplied();
  bool QuitLeavesTheAgentRunning();

 private:
  bool Fail(const QString& why);
  // Waits (bounded) for `done`; false with `why` as the failure after the bound.
  bool Expect(const std::function<bool()>& done, int boundMs, const QString& why);
  // Runs a command through the shell; its output, and its exit status in `status`.
  QString Run(const QString& command, int* status = nullptr) const;
  bool RunOk(const QString& command, const QString& what);
  void Shot(const QString& name) const;
  QString AssistantLog() const;
  int LogCount(const QString& what) const { return AssistantLog().count(what); }
  bool AgentAnswers() const;
  Json::Value Agent(const std::string& method, const Json::Value& param) const;
  int RunningOfSuite(const char* exe) const;
  QString SuitePath(const QString& relative) const { return suite_ + "/" + relative; }
  QString Tool() const;
  bool ControlRegistered() const;
  bool FirefoxTrusts(const QString& nickname) const;
  static QString LastLine(const QString& text, const QString& what);
  // Answers the message boxes that stand on the screen.
  void CloseMessageBoxes();
  // (Re)starts the update server, offering `release_` when set, and points the suite at it.
  bool StartUpdateServer(const QString& name);
  bool WriteRelease(const QString& releases, const QString& release);
  static QList<xdesktop::Window> MessageBoxes();
  static xdesktop::Window PinDialog();
  static bool WindowPainted(const QString& title);
  // Whether the text field at `field` of the window shows any text.
  static bool FieldShowsText(const xdesktop::Window& window, QPoint field);
  static void ClickIn(const xdesktop::Window& window, QPoint at);
  // How many listings of the certificate page named a certificate of that token.
  int CertListings(const QString& serial) const;
  // Opens the certificate tab (from the check tab); whether it listed the token's certificates.
  bool OpenCertificateTab(const xdesktop::Window& main, const char* serial);

  std::unique_ptr<platform::testing::TempMachine> machine_;
  std::unique_ptr<xdesktop::TrayHost> tray_;
  std::unique_ptr<http_test::UpdateServerProcess> updateServer_;
  QString suite_;    // the program folder, copied from the built suite
  QString home_;     // the user's home: the browser's NSS database
  QString firefox_;  // the user's Firefox profile
  agenttest::Ports ports_;
  QString failure_;
  int step_ = 0;
  QString release_;  // the version the update server offers; none when empty
};

}  // namespace journey
