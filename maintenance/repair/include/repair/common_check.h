#pragma once
// The repair program's executor: its own module host and lists, and one repair for every command
// word of a command text, each answered before the next part is looked at.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVector>
#include <functional>
#include <string>

#include "loadclass.h"
#include "maintenance/repair_protocol.h"
#include "velmora_modules.h"

class CommonCheck : public QObject {
 public:
  using AnswerSink = std::function<void(const QString& answer)>;

  explicit CommonCheck(QObject* parent = nullptr);

  // Loads each module and reads each list on its own, so that one that is missing fails only its
  // own items; false when any of them is missing.
  bool Init();

  // Where every answer goes (the assistant's window); answers are dropped until one is set.
  void setAnswerSink(AnswerSink sink);

  // Works through one list of parts: every command is repaired and answered in order, the
  // closing answer comes last.
  void StartCheck(QStringList parts);

  static QString GetCmdName(QString part);
  static QString GetCmdIndex(QString part);
  void SendCheckResult(QString index, bool ok);

  // Each repair answers CHECK_NORMAL (nothing was to do) or CHECK_REPAIRED only when the item is
  // found healthy again afterwards.
  CHECK_RESULT RepairDriver(t_driver_info* driver);
  CHECK_RESULT RepairIeSetting(t_ie_settings* setting);
  CHECK_RESULT RepairTrustSite(t_trust_site* site);
  CHECK_RESULT RepairNetonex();
  CHECK_RESULT RepairQuenlida();
  CHECK_RESULT RepairLocalNewServer();
  CHECK_RESULT RepairHttpsRootCert();

 private:
  bool repairPart(const maintenance::protocol::Part& part);
  void answer(const QString& text);
  // The agent's installer, run at most once per command text: its exit code, or -1 when it is
  // missing or did not finish.
  int runAgentInstaller();

  LoadClass m_loader;
  Estrovel* m_driverMod = nullptr;
  Dormaine* m_sysCheckMod = nullptr;
  QVector<t_driver_info> m_driverList;
  QVector<t_ie_settings> m_ieSettings;
  QVector<t_trust_site> m_trustSites;
  AnswerSink m_sink;
  bool m_installerRan = false;
  int m_installerExit = -1;
};
