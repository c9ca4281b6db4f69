#pragma once
// The installation report: one GET to the update server naming the machine id, the product and
// the installed version. The server's answer is not used.
#include <QString>
#include <QThread>
#include <QUrl>

#include "xtypes.h"

class ThreadReportInstall : public QThread {
 public:
  ThreadReportInstall() : QThread(nullptr) {}

  void SetVersion(QString version) { m_version = version; }
  void SetServerInfo(t_server_info info) { m_serverInfo = info; }
  void SetMachineUuid(QString id) { m_machineUuid = id; }

  // ADDRESS:PORT REPORTURL with the query machineUUID, group, fileName and version, each value
  // encoded so that it stays one value whatever it holds.
  static QUrl ReportUrl(const t_server_info& info, const QString& machineUuid,
                        const QString& version);

 protected:
  void run() override;

 private:
  QString m_version;
  t_server_info m_serverInfo;
  QString m_machineUuid;
};
