#pragma once
// The updater window's title bar: logo, title, minimise and close buttons. It only reports the
// user's choices.
#include <QWidget>

namespace updater {

class TitleClass : public QWidget {
  Q_OBJECT

 public:
  explicit TitleClass(QWidget* parent = nullptr);

 signals:
  void showMin();
  void closeWidget();
};

}  // namespace updater
