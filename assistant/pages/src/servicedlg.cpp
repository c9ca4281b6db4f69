#include "pages/servicedlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "homeurl.h"
#include "pages/selfbutton.h"
#include "xcommon.h"

ServiceDlg::ServiceDlg(QWidget* parent) : QWidget(parent) {
  // The applications tile has no service behind it yet: it is shown and lights up, and a press
  // opens nothing.
  app_ = new SelfButton(QStringLiteral("应用"), ":/Service/Resources/skin2/service/app-normal.png",
                        ":/Service/Resources/skin2/service/app-checked.png");
  home_ =
      new SelfButton(QStringLiteral("官网"), ":/Service/Resources/skin2/service/home-normal.png",
                     ":/Service/Resources/skin2/service/home-checked.png");
  auto* row = new QHBoxLayout;
  row->setSpacing(0);  // the tiles stand exactly their gap apart
  row->addStretch();
  row->addWidget(app_);
  row->addSpacing(AdjustSize::AdjustWidth(80));
  row->addWidget(home_);
  row->addStretch();
  auto* page = new QVBoxLayout;
  page->addStretch();
  page->addLayout(row);
  page->addStretch();
  setLayout(page);
  setFixedSize(AdjustSize::AdjustQSize(QSize(850, 400)));
  connect(home_, &SelfButton::onClicked, this, &ServiceDlg::openHomeUrl);
}

void ServiceDlg::openHomeUrl() { XCommon::OpenUrl(homeurl::Address()); }
