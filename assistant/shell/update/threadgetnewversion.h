#pragma once
// The version check: one query to the update server per start of the thread. It ends with one
// of three outcomes: Sig_Info with a failure text and true, Sig_Info with "当前已经是最新版本！"
// and false, or Sig_GetNewVersion with the offered version's record. The record travels in the
// signal, so the owner receives it in its own thread; nothing of the owner is written from here.
#include <QMetaType>
#include <QString>
#include <QThread>

#include "xtypes.h"

Q_DECLARE_METATYPE(t_version_info_new)

class ThreadGetNewVersion : public QThread {
  Q_OBJECT

 public:
  // The outcomes of one query (GetNewVersionInfo's nResult).
  static constexpr int kFailed = -1;
  static constexpr int kCurrent = 0;
  static constexpr int kOffered = 1;

  explicit ThreadGetNewVersion(QObject* owner);

  // Sends the query, parses the answer into `info` and sets `nResult`; true when the answer was
  // understood. Used by run.
  bool GetNewVersionInfo(t_version_info_new& info, int& nResult);

  // Whether a parsed answer offers an update to `installed`: it names a version or a package,
  // and either the server asks for an update (a strategy other than "NONE") or the version it
  // names is not the installed one.
  static bool OffersUpdate(const t_version_info_new& info, const QString& installed);

  static QString FailureText();
  static QString CurrentText();

 signals:
  void Sig_GetNewVersion(bool isForce, t_version_info_new info);
  void Sig_Info(QString msg, bool failed);

 protected:
  void run() override;

 private:
  QObject* m_owner;
  t_server_info m_serverInfo;
  QString m_projectId;
  QString m_version;
  t_version_info_new m_versionInfo;
};
