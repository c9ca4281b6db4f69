#pragma once
// A window composed the way the assistant's main window is, with an empty page area: the title
// bar, the page area and the bottom bar on the background picture. Used to look at the parts.
#include "rectshadowset.h"

class BottomDlg;
class QWidget;
class TitleClass;

class SampleWindow : public RectShadowSet {
  Q_OBJECT

 public:
  explicit SampleWindow(QWidget* parent = nullptr);

  TitleClass* Title() const { return title_; }
  QWidget* PageArea() const { return pages_; }
  BottomDlg* Bottom() const { return bottom_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TitleClass* title_;
  QWidget* pages_;
  BottomDlg* bottom_;
};
