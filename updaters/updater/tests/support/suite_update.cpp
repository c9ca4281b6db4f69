/*
 * Prepares on disk what an update test needs: its own copy of an installed suite, release folders
 * for a server to offer, and the suite's settings aimed at that server. WriteRelease puts every
 * file of a release in place through write(), and its byte arguments can come from VersionIni and
 * RecordingInstaller. The functions share no state, but PointSuiteAt edits the copy made by
 * CopySuite, so the copy comes first.
 */
#include "suite_update.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QUrl>

namespace suite_update {

namespace {

// Creates the parent folders first, since QFile does not. A failed mkpath shows up as a failed
// open, and a short write also gives false.
bool write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

}  // namespace

// The "/." after `from` makes cp put the folder's contents, hidden files included, straight into
// `to` instead of nesting a folder there. A cp that cannot start gives a negative code, so that is
// false too.
bool CopySuite(const QString& from, const QString& to) {
  if (!QDir().mkpath(to)) return false;
  // The programs find their folder through their real path: copies, not links.
  return QProcess::execute("cp", {"-a", from + "/.", to}) == 0;
}

bool WriteRelease(const QString& releasesDir, const Release& release) {
  const QString dir = releasesDir + "/" + release.version;
  QByteArray ini = "[RELEASE]\r\nPROJECT_ID=" + release.projectId.toUtf8() +
                   "\r\nPROJECT_NAME=Velmora\r\nUPGRADE_STRATEGY=" + release.strategy.toUtf8() +
                   "\r\nDESCRIBE=release " + release.version.toUtf8() + "\r\n";
  if (!release.installerName.isEmpty()) {
    ini += "INSTALLER=" + release.installerName.toUtf8() + "\r\n";
    if (!write(dir + "/" + release.installerName, release.installer)) return false;
  }
  if (!write(dir + "/release.ini", ini)) return false;
  // Rows given without files are ignored here.
  if (release.packageFiles.isEmpty()) return true;
  for (auto it = release.packageFiles.begin(); it != release.packageFiles.end(); ++it)
    if (!write(dir + "/package/update/" + it.key(), it.value())) return false;
  // QMap sorts by key, so the sections come out as add, delete, replace whatever the order of the
  // rows. Within one section the rows keep their order.
  QMap<QString, QByteArray> sections;
  for (const QString& row : release.packageRows) {
    const QStringList f = row.split('|');
    if (f.size() != 4) return false;
    sections[f[0]] += QString("    <file name=\"%1\" currentPath=\"%2\" dstPath=\"%3\"/>\n")
                          .arg(f[1], f[2], f[3])
                          .toUtf8();
  }
  QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<updateCfg>\n";
  for (auto it = sections.begin(); it != sections.end(); ++it)
    xml += "  <" + it.key().toUtf8() + ">\n" + it.value() + "  </" + it.key().toUtf8() + ">\n";
  xml += "</updateCfg>\n";
  return write(dir + "/package/updateCfg.xml", xml);
}

QByteArray VersionIni(const QString& version) {
  return "[VERSIONINFO]\r\nVER=" + version.toUtf8() + "\r\n";
}

QByteArray RecordingInstaller(const QString& record) {
  QString quoted = record;
  // Inside single quotes the shell needs a'b written as a'\''b: close, an escaped quote, reopen.
  quoted.replace("'", "'\\''");
  return ("#!/bin/sh\necho \"ran $*\" >> '" + quoted + "'\n").toUtf8();
}

bool PointSuiteAt(const QString& suite, const QString& baseUrl) {
  const QUrl base(baseUrl);
  QSettings ini(suite + "/config/serverInfo.ini", QSettings::IniFormat);
  ini.setValue("SERVER/ADDRESS", base.scheme() + "://" + base.host());
  // The URL must name its port: QUrl::port() gives -1 when there is none, and that would be
  // written.
  ini.setValue("SERVER/PORT", QString::number(base.port()));
  // The sync writes the file now, so that status() can report a failed write.
  ini.sync();
  return ini.status() == QSettings::NoError;
}

}  // namespace suite_update
