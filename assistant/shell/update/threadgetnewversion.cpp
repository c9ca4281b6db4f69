/*
 * Asks the update server whether a newer version is on offer and reports the result as one signal
 * per run. run loads the settings into members, GetNewVersionInfo posts them as JSON and parses
 * the reply, and OffersUpdate decides between an offer and being current. GetNewVersionInfo relies
 * on the members run has filled, so the settings must be loaded first.
 */
#include "threadgetnewversion.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

#include "xcommon.h"
#include "xhttpclassex.h"

namespace {
// Registered once per process, before any signal carries the record across threads.
const int kRecordType = qRegisterMetaType<t_version_info_new>("t_version_info_new");

// A text as a JSON string, quotes and escapes included.
QByteArray JsonString(const QString& text) {
  // Qt writes whole documents, so the text goes into a one-element array whose brackets are then
  // cut off: a"b gives ["a\"b"] and then "a\"b".
  return QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact).mid(1).chopped(1);
}
}  // namespace

// The base gets no parent, so the owner does not delete the thread.
ThreadGetNewVersion::ThreadGetNewVersion(QObject* owner) : QThread(nullptr), m_owner(owner) {
  (void)kRecordType;
}

QString ThreadGetNewVersion::FailureText() {
  return QStringLiteral("获取新版本失败，请到官网下载最新版本！");
}

QString ThreadGetNewVersion::CurrentText() { return QStringLiteral("当前已经是最新版本！"); }

bool ThreadGetNewVersion::OffersUpdate(const t_version_info_new& info, const QString& installed) {
  const bool names = !info.version.isEmpty() || !info.installPackInfo.downloadUrl.isEmpty() ||
                     !info.upgradePackInfo.downloadUrl.isEmpty();
  if (!names) return false;
  return info.upgradeStrategy != QLatin1String("NONE") ||
         (!info.version.isEmpty() && info.version != installed);
}

void ThreadGetNewVersion::run() {
  qDebug() << "********start getNewVersion thread************";
  t_client_cfg cfg;
  XCommon::ReadClientCfg(cfg);
  m_projectId = cfg.projectId;
  qDebug() << "ProjectId=" << m_projectId;
  // Emptied first, so that the last run's version cannot stand in for one that is not read now.
  m_version.clear();
  XCommon::ReadLocalVersion(m_version);
  qDebug() << "CurrentVersion=" << m_version;
  m_serverInfo = t_server_info();
  XCommon::ReadServerInfo(m_serverInfo);
  qDebug() << "ServerInfo:" << m_serverInfo.address << " " << m_serverInfo.port;
  qDebug() << "API:" << m_serverInfo.getVersionInfo;

  if (m_projectId.isEmpty() || m_version.isEmpty() || m_serverInfo.address.isEmpty() ||
      m_serverInfo.port.isEmpty() || m_serverInfo.getVersionInfo.isEmpty()) {
    qDebug() << "some info is empty!";
    emit Sig_Info(FailureText(), true);
  } else {
    // Starts as failed, and the switch goes by this value; the returned flag is only logged.
    int nResult = kFailed;
    const bool result = GetNewVersionInfo(m_versionInfo, nResult);
    qDebug() << "GetNewVersionInfo Result = " << result << ", nResult = " << nResult;
    switch (nResult) {
      case kOffered:
        emit Sig_GetNewVersion(m_versionInfo.upgradeStrategy == QLatin1String("FORCED"),
                               m_versionInfo);
        break;
      case kCurrent:
        emit Sig_Info(CurrentText(), false);
        break;
      default:
        emit Sig_Info(FailureText(), true);
        break;
    }
  }
  qDebug() << "-------End getNewVersion thread--------------";
}

bool ThreadGetNewVersion::GetNewVersionInfo(t_version_info_new& info, int& nResult) {
  qDebug() << "****Start GetNewVersionInfo*****";
  // Plain joining: the address brings the scheme and the path its leading slash.
  const QString url = m_serverInfo.address + ":" + m_serverInfo.port + m_serverInfo.getVersionInfo;
  // The members in the order the server was made for (a QJsonObject would sort them).
  const QByteArray body = "{\"projectId\":" + JsonString(m_projectId) +
                          ",\"supportSystem\":\"PC\",\"version\":" + JsonString(m_version) + "}";

  QByteArray reply;
  {
    XHttpClassEx client;
    client.httpPost(url, body);
    reply = client.getDownloadData();
  }
  if (reply.isEmpty()) {
    qDebug() << "httpPostFaild, ret empty";
    qDebug() << "----End GetNewVersionInfo-----";
    nResult = kFailed;
    return false;
  }
  // The answer's size and what was read from it; the answer itself stays out of the log.
  qDebug() << "ServerReturnInfo=" << reply.size() << "bytes";
  t_version_info_new parsed;
  const bool ok = XCommon::ParseServerVersionInfo(QString::fromUtf8(reply).toUtf8(), parsed);
  if (!ok) {
    // An answer that cannot be understood says nothing about the installed version.
    nResult = kFailed;
    return false;
  }
  // Copied only after a successful parse, so a failed query leaves the caller's record untouched.
  info = parsed;
  qDebug() << "version=" << info.version << "upgradeStrategy=" << info.upgradeStrategy;
  nResult = OffersUpdate(info, m_version) ? kOffered : kCurrent;
  return true;
}
