#include "xcommon_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace xcommon_test {

namespace {
// Folders the library reads beside the running program.
const char* const kAppFolders[] = {"config", "message"};
}  // namespace

Fixture::Fixture() : machine_(std::make_unique<platform::testing::TempMachine>()) {
  for (const char* dir : kAppFolders) QDir(appDir() + "/" + dir).removeRecursively();
}

Fixture::~Fixture() {
  for (const char* dir : kAppFolders) QDir(appDir() + "/" + dir).removeRecursively();
}

QString Fixture::appDir() { return QString::fromStdString(platform::paths::programDir()); }

QString Fixture::scratch(const QString& relative) const {
  return QString::fromStdString(machine_->scratch()) + "/" + relative;
}

QString Fixture::writeFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
  return path;
}

QByteArray Fixture::readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray toGb2312(const QString& text) {
  return QTextCodec::codecForName("GB2312")->fromUnicode(text);
}

bool importRegFixture(const Fixture& f, const QString& regText) {
  const QString standin = QStringLiteral(VELMORA_STANDINS_DIR "/regedit.exe");
  if (QFileInfo(standin).isExecutable()) {
    const QString file = f.scratch("fixture.reg");
    Fixture::writeFile(file, regText.toUtf8());
    return platform::process::runAndWait(standin.toStdString(), {"/s", file.toStdString()},
                                         std::string(), 10000) == 0;
  }
  return platform::reg::importText(regText.toStdString());
}

}  // namespace xcommon_test
