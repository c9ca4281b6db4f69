#pragma once
// What the page tests share: the look of the program, files beside the test program as the
// installation has them, the message boxes that the pages open (closed as a user would) and the
// addresses handed to the system's browser.
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "uilook.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace pagestest {

inline void UseProgramLook() {
  uilook::InstallFontFallbacks();
  qApp->setFont(uilook::ApplicationFont());
  qApp->setStyleSheet(uilook::ApplicationStyleSheet());
}

// The two screens every page is laid out for: columns "screen" and "factor" (how much larger the
// layout is there).
inline void ScreenRows() {
  QTest::addColumn<QSize>("screen");
  QTest::addColumn<int>("factor");
  QTest::newRow("ratio 1") << QSize(1920, 1080) << 1;
  QTest::newRow("big mode") << QSize(3840, 2160) << 2;
}

inline QString AppDir() { return QCoreApplication::applicationDirPath(); }

// Writes a file below the program folder (creating its folders).
inline bool WriteAppFile(const QString& relative, const QByteArray& content) {
  const QString path = AppDir() + "/" + relative;
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(content) == content.size();
}

inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// One log of what the user saw, in order: "box:<text>" for every message box (closed at once, as
// a user pressing OK would) and "browser:<url>" for every address given to the system's browser.
class UserLog : public QObject {
  Q_OBJECT
 public:
  UserLog() {
    QDesktopServices::setUrlHandler("https", this, "openUrl");
    QDesktopServices::setUrlHandler("http", this, "openUrl");
    connect(&poll_, &QTimer::timeout, this, &UserLog::closeBoxes);
    poll_.start(10);
  }
  ~UserLog() override {
    QDesktopServices::unsetUrlHandler("https");
    QDesktopServices::unsetUrlHandler("http");
  }
  QStringList entries;

 public slots:
  void openUrl(const QUrl& url) { entries << "browser:" + url.toString(); }

 private:
  void closeBoxes() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<XMessageBox*>(w);
      if (box && box->isVisible()) {
        entries << "box:" + box->Text();
        box->close();
      }
    }
  }
  QTimer poll_;
};

}  // namespace pagestest
