/*
 * Shows how the update ended and lets the OK button act on it. SetInfo stores the text and the
 * outcome together, and DoOkClick later picks its road from that stored outcome. Sig_OkClick tells
 * the window to end the program, so it is sent only after the web site or the assistant has been
 * asked to open.
 */
#include "updater/infocontent.h"

#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "platform/paths.h"
#include "uilook.h"
#include "xcommon.h"

InfoContent::InfoContent(QWidget* parent) : QWidget(parent), webSite_(XCommon::GetHomeUrl()) {
  QPalette palette;
  palette.setColor(QPalette::Window, QColor(250, 250, 250));
  setPalette(palette);
  setAutoFillBackground(true);
  setFixedSize(AdjustSize::AdjustQSize(QSize(575, 340)));

  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPixelSize(AdjustSize::AdjustWidth(23));
  message_ = new QLabel("升级完成！");
  message_->setObjectName("localLabel");
  message_->setFont(font);
  // A reason can be longer than the page is wide.
  message_->setWordWrap(true);
  message_->setAlignment(Qt::AlignCenter);
  message_->setFixedWidth(AdjustSize::AdjustWidth(540));
  okButton_ = new QPushButton("确定");
  okButton_->setObjectName("startCheckBtn");
  // The button's text grows with the page on large screens.
  QFont buttonFont(QString::fromUtf8(uilook::kYaHei));
  buttonFont.setPixelSize(AdjustSize::AdjustWidth(13));
  okButton_->setFont(buttonFont);
  okButton_->setFixedSize(AdjustSize::AdjustQSize(QSize(100, 30)));

  auto* column = new QVBoxLayout;
  column->addStretch();
  column->addWidget(message_, 0, Qt::AlignHCenter);
  column->addSpacing(AdjustSize::AdjustHeight(20));
  column->addWidget(okButton_, 0, Qt::AlignHCenter);
  column->addStretch();
  auto* layout = new QHBoxLayout;
  layout->addLayout(column);
  setLayout(layout);
  connect(okButton_, &QPushButton::clicked, this, &InfoContent::DoOkClick);
}

// Call this before the page is shown: until then the label claims success while isError_ is still
// true, so OK would lead to the web site.
void InfoContent::SetInfo(QString text, bool isError) {
  message_->setText(text);
  isError_ = isError;
  // A longer text takes more lines: the page lays itself out again at once.
  layout()->invalidate();
  layout()->activate();
}

QString InfoContent::Text() const { return message_->text(); }

void InfoContent::DoOkClick() {
  if (isError_) {
    XCommon::OpenUrl(webSite_);
    emit Sig_OkClick();
    return;
  }
  const QString exe = XCommon::GetAppDirPath() + "Velmora.exe";
  // Without the assistant's file no signal is sent, so the window stays open on the result page.
  // The path is converted because QFileInfo works on the host's own form of it.
  if (!QFileInfo(QString::fromStdString(platform::paths::toNative(exe.toStdString()))).isFile()) {
    qWarning().noquote() << "starRepairCheckInfo failed，Check.exe missing, strExePath=" + exe;
    return;
  }
  XCommon::xOpenProcessExIsHide("Velmora.exe", exe, false);
  emit Sig_OkClick();
}
