#pragma once
// Update.exe: fetches the newest installer from the update server, checks it against the
// server's digest and starts it when the user agrees. Every failure ends without a message.
#include <QObject>
#include <QString>

#include "xtypes.h"

class Update : public QObject {
 public:
  Update();

  // The whole road: query, download (unless a verified copy is there), question, start.
  void StartUpdate();
  void GetNewVersionInfo(t_download_info& answer);
  bool DownloadNewVersion(QString path);
  void InstallNewVersion();

  // The query's address: the values encoded, as a server reads them back.
  static QString QueryUrl(const t_server_info& server, const QString& version);

 private:
  t_server_info serverInfo_;
  QString localVersion_;
  t_download_info answer_;
  QString downloadPath_;
};

namespace downloader {
// The program: no window, no log handler, no single-instance guard.
int RunDownloader(int argc, char** argv);
}  // namespace downloader
