/*
 * Asks the update server for an installer, gets a copy on disk whose MD5 matches the server's
 * answer, and runs it if the user says yes. StartUpdate() drives the steps in order, and they pass
 * results on through the members: the version goes into the query, and the answer supplies the
 * address, token and digest.
 */
#include "downloader/update.h"

#include <QApplication>
#include <QDebug>
#include <QFile>
#include <QMessageBox>
#include <QUrl>
#include <QUrlQuery>

#include "platform/paths.h"
#include "xcommon.h"
#include "xhttpclassex.h"

namespace {

QString native(const QString& path) {
  return QString::fromStdString(platform::paths::toNative(path.toStdString()));
}

// What is downloaded to be run comes over HTTPS, its server verified by the client.
bool isHttps(const QString& url) {
  const QUrl u(url, QUrl::StrictMode);
  return u.isValid() && u.scheme().compare("https", Qt::CaseInsensitive) == 0 &&
         !u.host().isEmpty();
}

}  // namespace

Update::Update() = default;

QString Update::QueryUrl(const t_server_info& server, const QString& version) {
  QUrl url(server.address + ":" + server.port + server.getVersionInfo, QUrl::TolerantMode);
  QUrlQuery query;
  // Encoded first because QUrlQuery leaves a plus sign as it is: "1.0+2" goes out as "1.0%2B2", so
  // the plus is not read as a space.
  query.addQueryItem("version", QString(QUrl::toPercentEncoding(version)));
  query.addQueryItem("fileName", "Assistant");
  query.addQueryItem("fileGroup", "Velmora");
  url.setQuery(query);
  return url.toString(QUrl::FullyEncoded);
}

void Update::StartUpdate() {
  XCommon::ReadServerInfo(serverInfo_);
  XCommon::ReadLocalVersion(localVersion_);
  GetNewVersionInfo(answer_);
  if (answer_.url.isEmpty()) return;
  XCommon::GetDownloadDir(answer_.filename, downloadPath_);
  if (downloadPath_.isEmpty()) return;
  // A file already there is reused only if its digest matches; otherwise it is downloaded again.
  if (!QFile::exists(native(downloadPath_)) || !XCommon::CheckFileMD5(downloadPath_, answer_.md5)) {
    if (!DownloadNewVersion(downloadPath_)) return;
  }
  InstallNewVersion();
}

void Update::GetNewVersionInfo(t_download_info& answer) {
  try {
    // Returning here leaves the address empty, which StartUpdate() takes as nothing to do.
    if (localVersion_.isEmpty()) return;
    XHttpClassEx http;
    http.httpGet(QueryUrl(serverInfo_, localVersion_));
    const QByteArray body = http.getDownloadData();
    if (body.isEmpty()) return;
    XCommon::ParseDownloadInfo(body, answer);
  } catch (...) {
  }
}

bool Update::DownloadNewVersion(QString path) {
  try {
    if (!isHttps(answer_.url)) {
      qWarning() << "installer refused: not an HTTPS address";
      return false;
    }
    QUrl url(answer_.url, QUrl::StrictMode);
    // Starts from the address's own parameters, so adding the token keeps them.
    QUrlQuery query(url);
    query.addQueryItem("token", QString(QUrl::toPercentEncoding(answer_.token)));
    url.setQuery(query);
    XHttpClassEx http;
    http.httpGet(url.toString(QUrl::FullyEncoded));
    const QByteArray body = http.getDownloadData();
    if (body.isEmpty()) return false;
    QFile file(native(path));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The flush brings out write errors that buffering would hide; the file is closed before its
    // digest is checked.
    const bool written = file.write(body) == body.size() && file.flush();
    file.close();
    if (!written || !XCommon::CheckFileMD5(path, answer_.md5)) return false;
    // A program that Windows would run as it is: here it needs its execute bits.
    return file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
  } catch (...) {
    return false;
  }
}

void Update::InstallNewVersion() {
  QMessageBox box(QMessageBox::Question, "Update", "新版本已下载完成，请问是否立即安装新版本？",
                  QMessageBox::Yes | QMessageBox::No);
  box.setDefaultButton(QMessageBox::Yes);
  if (box.exec() == QMessageBox::Yes) XCommon::xOpenProcess(downloadPath_, false);
}

namespace downloader {

int RunDownloader(int argc, char** argv) {
  XCommon::MapStandardPaths();
  QApplication app(argc, argv);
  Update update;
  // The exit code is 0 whatever happens here, so a caller cannot tell from it whether an installer
  // was started.
  update.StartUpdate();
  return 0;
}

}  // namespace downloader
