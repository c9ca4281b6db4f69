#pragma once
// The updater's only window: its title bar over a stack of the download page and the result
// page. Closing it ends the program; the user's close asks first.
#include <QString>

#include "rectshadowset.h"

class InfoContent;
class MainContent;
class QStackedWidget;

namespace updater {
class TitleClass;
class UpdateTipsDlg;
}  // namespace updater

class DownloadWnd : public RectShadowSet {
  Q_OBJECT

 public:
  explicit DownloadWnd(QWidget* parent = nullptr);

  // 0 the download page, 1 the result page; any other value changes nothing.
  void SetCurrentPage(int page);
  int CurrentPage() const;
  MainContent* DownloadPage() const { return mainContent_; }
  InfoContent* ResultPage() const { return infoContent_; }

 public slots:
  void CloseWidget();
  void ShowMin();
  void ShowInfo(QString strInfo, bool isbool);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Closes the window for good, which ends the program.
  void EndProgram();

  updater::TitleClass* title_;
  QStackedWidget* pages_;
  InfoContent* infoContent_;
  MainContent* mainContent_;
  bool closing_ = false;
};
