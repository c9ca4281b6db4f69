#pragma once
// An update of an installed suite of a test's own, from the suite's update server: the copy of
// the installed suite, the releases the server offers, and the suite's settings pointed at the
// server. For tests that run the suite's real programs in an emulated PC.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

namespace suite_update {

// Copies the installed suite (every file, its modes kept) into `to`; false when the copy failed.
bool CopySuite(const QString& from, const QString& to);

// One release of the update server's releases folder.
struct Release {
  QString version;
  QString projectId = QStringLiteral("velmora");
  QString strategy = QStringLiteral("NORMAL");
  // The package: files by their path inside update/ ("config/version.ini"), and the rows of
  // updateCfg.xml, each "kind|name|currentPath|dstPath" (kind: replace, add or delete, paths
  // with "\"). No files: no package.
  QMap<QString, QByteArray> packageFiles;
  QStringList packageRows;
  // The install program under this name, when not empty.
  QString installerName;
  QByteArray installer;
};

bool WriteRelease(const QString& releasesDir, const Release& release);

// A version.ini of this version, as the suite ships it.
QByteArray VersionIni(const QString& version);

// An install program that appends one line to `record` for each run: its arguments, separated
// by spaces, after the word "ran".
QByteArray RecordingInstaller(const QString& record);

// Points the suite's serverInfo.ini at the server at `baseUrl` ("https://127.0.0.1:<port>").
bool PointSuiteAt(const QString& suite, const QString& baseUrl);

}  // namespace suite_update
