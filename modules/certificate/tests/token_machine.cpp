#include "token_machine.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <cstdlib>

#include "tokenstore/token_store.h"

namespace certtest {

QString rsaLibrary() { return QStringLiteral(SKF_RSA_LIBRARY); }
QString sm2Library() { return QStringLiteral(SKF_SM2_LIBRARY); }
QString noDevInfoLibrary() { return QStringLiteral(SKF_NO_DEVINFO_LIBRARY); }

QString quoted(const QString& path) { return "'" + path + "'"; }

QByteArray shell(const QString& command) {
  int status = -1;
  std::string out = platform::testing::runCommand(command.toStdString(), &status);
  if (status != 0) qWarning().noquote() << "command failed:" << command;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return QByteArray::fromStdString(out);
}

TokenMachine::TokenMachine() : machine_(std::make_unique<platform::testing::TempMachine>()) {}

TokenMachine::~TokenMachine() {
  qunsetenv("VELMORA_SKF_JOURNAL");
  qunsetenv("VELMORA_SKF_FAIL");
}

QString TokenMachine::scratch(const QString& name) const {
  return QString::fromStdString(machine_->scratch()) + "/" + name;
}

void TokenMachine::addToken(const QString& serial, bool rsaVendor, bool sm2Keys) {
  tokenstore::NewToken t;
  t.serial = serial.toStdString();
  t.label = "Label " + t.serial;
  t.subjectName = "Holder " + t.serial;
  t.pid = rsaVendor ? "0309" : "0310";
  t.keyType = sm2Keys ? tokenstore::KeyType::Sm2 : tokenstore::KeyType::Rsa2048;
  t.userPin = "111111";
  t.adminPin = "22222222";
  t.maxRetries = 3;
  std::string error;
  if (!tokenstore::addToken(t, &error) || !tokenstore::plug(t.serial, &error)) QFAIL(error.c_str());
}

QString TokenMachine::containerDir(const QString& serial, const QString& container) const {
  return QString::fromStdString(tokenstore::tokenDir(serial.toStdString())) +
         "/applications/APP1/containers/" + container;
}

void TokenMachine::addSecondContainer(const QString& serial, bool bigSigning) {
  const QString dir = containerDir(serial, "CONTAINER2");
  QDir().mkpath(dir);
  for (const char* part : {"sign", "enc"}) {
    const bool big = bigSigning && QByteArray(part) == "sign";
    // A comment extension long enough to carry the certificate past 3000 bytes.
    const QString extra =
        big ? " -addext " + quoted("nsComment=" + QString(3200, QChar('c'))) : QString();
    shell("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
          quoted(dir + "/" + part + ".key") + " -out " + quoted(dir + "/" + part + ".pem") +
          " -days 30 -subj " + quoted("/CN=" + serial + " second " + part) + extra +
          " 2>/dev/null");
  }
}

QString TokenMachine::base64Of(const QString& pemFile) {
  return QString::fromLatin1(
      shell("openssl x509 -in " + quoted(pemFile) + " -outform DER | openssl base64 -A"));
}

void TokenMachine::startJournal() {
  journal_ = scratch("journal.txt");
  QFile::remove(journal_);
  qputenv("VELMORA_SKF_JOURNAL", QByteArray(journal_.toLocal8Bit().constData()));
}

QStringList TokenMachine::journal() const {
  QFile f(journal_);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

}  // namespace certtest
