#pragma once
// The repair program's one, never shown dialog. Its findable window takes command texts from the
// suite's assistant (and from a second start of this program, which hands its command on); the
// argument list of the start is worked through about a second after the start.
#include <QDialog>
#include <QStringList>
#include <cstdint>

#include "platform/winmsg.h"

class CommonCheck;
class NativeWindow;
class QTimer;

class VelmoraCheck : public QDialog {
  Q_OBJECT
 public:
  explicit VelmoraCheck(QWidget* parent = nullptr);

  // Makes the window findable by its title; false when another window bears it.
  bool openWindow();
  // One message of the window: true only when it closed the program.
  bool winEvent(const platform::winmsg::Message& message, int64_t* result);

 public slots:
  void StartCheck();
  void SetCmdList(QStringList strList);
  void SendMessageToAssiant(QString strMsg);

 private:
  QTimer* m_timer = nullptr;
  CommonCheck* m_check = nullptr;
  NativeWindow* m_window = nullptr;
  QStringList m_cmdList;
};
