#pragma once
// The certificate module's token tests: a machine of the test's own with soft tokens of the two
// vendors, the vendors' SKF libraries as built, the libraries' call journal, and openssl for
// what the tests compare with.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>

#include "platform/testing/temp_machine.h"

namespace certtest {

// The vendors' libraries and a variant that lacks SKF_GetDevInfo.
QString rsaLibrary();
QString sm2Library();
QString noDevInfoLibrary();

// Runs a shell command that must succeed; its output without the final line end.
QByteArray shell(const QString& command);
QString quoted(const QString& path);

class TokenMachine {
 public:
  TokenMachine();
  ~TokenMachine();
  TokenMachine(const TokenMachine&) = delete;
  TokenMachine& operator=(const TokenMachine&) = delete;

  platform::testing::TempMachine& machine() { return *machine_; }
  QString scratch(const QString& name) const;

  // A plugged-in token with user PIN 111111 and one container CONTAINER1. `rsaVendor` picks the
  // vendor's ids (the RSA vendor's or the SM2 vendor's); `sm2Keys` the kind of its keys.
  void addToken(const QString& serial, bool rsaVendor, bool sm2Keys);
  // A second container, CONTAINER2, with certificates of its own made by openssl (`bigSigning`:
  // a signing certificate of more than 3000 bytes).
  void addSecondContainer(const QString& serial, bool bigSigning = false);
  QString containerDir(const QString& serial, const QString& container) const;
  // The Base64 of a certificate file's DER, as openssl gives it.
  static QString base64Of(const QString& pemFile);

  // The libraries' journal: switched on for this machine, read, emptied.
  void startJournal();
  QStringList journal() const;

 private:
  std::unique_ptr<platform::testing::TempMachine> machine_;
  QString journal_;
};

}  // namespace certtest
