#include "xcommon_test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextCodec>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "xcommon.h"

namespace xcommon_test {

namespace {
// Folders the library reads beside the running program.
const char* const kAppFolders[] = {"config", "message"};
// What XCommon::MapStandardPaths changes; the next fixture's machine must not be made inside
// this one's temporary folder.
const char* const kMappedVariables[] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                        "TMPDIR"};
}  // namespace

Fixture::Fixture() {
  for (const char* name : kMappedVariables)
    savedEnvironment_.emplace_back(name, qEnvironmentVariableIsSet(name)
                                             ? std::optional<QByteArray>(qgetenv(name))
                                             : std::nullopt);
  machine_ = std::make_unique<platform::testing::TempMachine>();
  XCommon::MapStandardPaths();
  for (const char* dir : kAppFolders) QDir(appDir() + "/" + dir).removeRecursively();
}

Fixture::~Fixture() {
  for (const char* dir : kAppFolders) QDir(appDir() + "/" + dir).removeRecursively();
  machine_.reset();
  for (const auto& v : savedEnvironment_) {
    if (v.second)
      qputenv(v.first, *v.second);
    else
      qunsetenv(v.first);
  }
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
