/*
 * Builds the settings page: the version with its check button, two start switches and the driver
 * table, all inside one scroll area. The stored switch values are read once, by the constructor,
 * into two fields; RefreshSwitchState hands these to the controls, and a user's toggle updates
 * field and store together. A version check goes from DoUpdate to the main window and comes back
 * as a signal to ShowVersionResult, which enables the button again. SetMainWnd must therefore come
 * before the first check, or no request goes out.
 */
#include "pages/settingtopdlg.h"

#include <QDebug>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "assistant/main_window_services.h"
#include "homeurl.h"
#include "pagelook.h"
#include "pages/drivertabledlg.h"
#include "pages/switchcontrol.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace {
// The switches are stored under these keys; with a changed key a choice saved earlier would no
// longer be found.
const char* const kAutoStart = "AUTOSTART";
const char* const kUkeyStart = "UKEYSTART";

// Font sizes scale with the height, as do the fixed heights of the labels that hold the text.
QFont YaHeiPixels(int pixels, bool bold = false) {
  return pagelook::YaHei(AdjustSize::AdjustHeight(pixels), bold);
}

QLabel* TextLabel(const QString& text, int pixels, bool bold = false) {
  auto* label = new QLabel(text);
  label->setObjectName("localLabel");
  label->setFont(YaHeiPixels(pixels, bold));
  return label;
}

// What is stored: "1" is on, anything else (an empty or missing value too) is off.
bool StoredSwitch(const char* key) {
  QString value;
  XCommon::ReadUserClientSwitch(key, value);
  return value == "1";
}

// The row and its inner layout have no parent yet. Adding the row to the page's layouts passes the
// ownership on, and the widgets become children of the widget that finally carries the layout.
QHBoxLayout* OptionRow(QLabel* icon, QLabel* caption, QLabel* hint, SwitchControl* toggle) {
  auto* texts = new QVBoxLayout;
  texts->addWidget(caption);
  texts->addSpacing(AdjustSize::AdjustWidth(3));
  texts->addWidget(hint);
  auto* row = new QHBoxLayout;
  row->addWidget(icon, 0, Qt::AlignVCenter);
  row->addLayout(texts);
  row->addWidget(toggle, 0, Qt::AlignVCenter);
  return row;
}
}  // namespace

SettingTopDlg::SettingTopDlg(QWidget* parent) : QWidget(parent) {
  QLabel* settingsIcon = pagelook::Picture(":/Setting/Resources/skin2/setting/setting.png");
  QLabel* title = TextLabel(QStringLiteral("系统设置"), 19, true);
  title->setFixedHeight(AdjustSize::AdjustHeight(24));

  QString version;
  XCommon::ReadLocalVersion(version);
  QLabel* versionLabel = TextLabel(QStringLiteral("当前版本: ") + version, 16);
  versionLabel->setFixedHeight(AdjustSize::AdjustHeight(18));

  checkVersion_ = new QPushButton(QStringLiteral("检测版本"));
  checkVersion_->setObjectName("startCheckBtn");
  checkVersion_->setFont(YaHeiPixels(18));
  checkVersion_->setFixedSize(AdjustSize::AdjustQSize(QSize(105, 30)));

  QLabel* autoIcon = pagelook::Picture(":/Setting/Resources/skin2/setting/on-off.png");
  QLabel* autoCaption = TextLabel(QStringLiteral("开机时自动启动"), 18);
  QLabel* autoHint = TextLabel(QStringLiteral("打开电脑时，程序自动启动"), 13);
  QLabel* ukeyIcon = pagelook::Picture(":/Setting/Resources/skin2/setting/start.png");
  QLabel* ukeyCaption = TextLabel(QStringLiteral("插CA证书时自动启动"), 18);
  QLabel* ukeyHint = TextLabel(QStringLiteral("插入CA证书时，程序自动弹出"), 13);
  autoStart_ = new SwitchControl;
  autoStart_->setFixedWidth(40);
  ukeyStart_ = new SwitchControl;
  ukeyStart_->setFixedWidth(40);

  // Connecting before the first state is set does no harm: setChecked emits no toggled signal, so
  // showing a stored value never writes it back.
  connect(autoStart_, &SwitchControl::toggled, this, &SettingTopDlg::UpdataAutoStart);
  connect(ukeyStart_, &SwitchControl::toggled, this, &SettingTopDlg::UpdataUkeyStart);

  // The switches show what the token watcher will read; they are set when the page is shown.
  autoStartOn_ = StoredSwitch(kAutoStart);
  ukeyStartOn_ = StoredSwitch(kUkeyStart);

  connect(checkVersion_, &QPushButton::clicked, this, &SettingTopDlg::DoUpdate);

  auto* titleRow = new QHBoxLayout;
  titleRow->addSpacing(AdjustSize::AdjustWidth(10));
  titleRow->addWidget(settingsIcon);
  titleRow->addSpacing(AdjustSize::AdjustWidth(5));
  titleRow->addWidget(title);
  titleRow->addStretch();

  auto* versionColumn = new QVBoxLayout;
  versionColumn->addWidget(versionLabel, 0, Qt::AlignCenter);
  versionColumn->addSpacing(AdjustSize::AdjustWidth(10));
  versionColumn->addWidget(checkVersion_, 0, Qt::AlignCenter);

  auto* options = new QVBoxLayout;
  options->addLayout(OptionRow(autoIcon, autoCaption, autoHint, autoStart_));
  options->addSpacing(AdjustSize::AdjustWidth(30));
  options->addLayout(OptionRow(ukeyIcon, ukeyCaption, ukeyHint, ukeyStart_));

  auto* mainRow = new QHBoxLayout;
  mainRow->addSpacing(AdjustSize::AdjustWidth(10));
  mainRow->addLayout(versionColumn);
  mainRow->addSpacing(AdjustSize::AdjustWidth(50));
  mainRow->addLayout(options);

  auto* upper = new QWidget;
  upper->setFixedSize(AdjustSize::AdjustQSize(QSize(680, 300)));
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->addLayout(titleRow);
  upperLayout->addStretch();
  upperLayout->addLayout(mainRow);
  upperLayout->addStretch();

  driverTable_ = new DriverTableDlg;
  auto* content = new QWidget(this);
  content->setObjectName("scrollAreaWidgetContents");
  // Before scaling, 300 of the 750 pixels of height belong to the upper part, which leaves 450 for
  // the driver table and the stretch below it.
  content->setFixedSize(AdjustSize::AdjustQSize(QSize(680, 750)));
  content->setBackgroundRole(QPalette::NoRole);
  auto* contentLayout = new QVBoxLayout(content);
  contentLayout->setContentsMargins(0, 0, 0, 0);  // the panels are as wide as the content
  contentLayout->addWidget(upper);
  contentLayout->addWidget(driverTable_);
  contentLayout->addStretch();

  scroll_ = new QScrollArea;
  // Before scaling, the view is 20 pixels wider than the content, room enough for the 8 pixel
  // vertical bar without a horizontal one. Its height of 400 against 750 is what makes the page
  // scroll.
  scroll_->setFixedSize(AdjustSize::AdjustQSize(QSize(700, 400)));
  scroll_->setFrameShape(QFrame::NoFrame);
  // The scroll area takes ownership here and moves the content out of the page into its own
  // viewport. The content's layout is already complete at this point, as QScrollArea expects.
  scroll_->setWidget(content);
  scroll_->setStyleSheet(ScrollAreaStyleSheet());
  auto* pageLayout = new QHBoxLayout;
  pageLayout->addWidget(scroll_, 0, Qt::AlignTop);
  setLayout(pageLayout);
}

QString SettingTopDlg::ScrollAreaStyleSheet() {
  // Lengths carry their unit and margins are separated by blanks, so no rule is dropped.
  return QStringLiteral(
      "QScrollArea { background-color: rgb(250,250,250); }"
      "QScrollBar:vertical { width: 8px; background: rgba(0,0,0,0%); margin: 0px 0px 0px 0px;"
      " padding-top: 0px; padding-bottom: 0px; }"
      "QScrollBar::handle:vertical { width: 8px; background: #274abe; border-radius: 2px;"
      " min-height: 20px; }"
      "QScrollBar::handle:vertical:hover { width: 8px; background: rgba(0,0,0,25%);"
      " border-radius: 4px; min-height: 20px; }"
      "QScrollBar::add-line:vertical { height: 9px; width: 8px;"
      " border-image: url(:/images/a/3.png); subcontrol-position: bottom; }"
      "QScrollBar::sub-line:vertical { height: 9px; width: 8px;"
      " border-image: url(:/images/a/1.png); subcontrol-position: top; }"
      "QScrollBar::add-line:vertical:hover { height: 9px; width: 8px;"
      " border-image: url(:/images/a/4.png); subcontrol-position: bottom; }"
      "QScrollBar::sub-line:vertical:hover { height: 9px; width: 8px;"
      " border-image: url(:/images/a/2.png); subcontrol-position: top; }"
      "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {"
      " background: rgba(0,0,0,5%); border-radius: 4px; }");
}

// A null window is accepted and makes DoUpdate release its button at once. Call this once per
// window: each call adds a connection, and a second one would show every result twice.
void SettingTopDlg::SetMainWnd(IMainWindowServices* wnd) {
  mainWnd_ = wnd;
  if (!wnd || !wnd->MainWidget()) return;
  // The signal is looked up by its text at run time, so this file needs no declaration of it. If
  // its name or parameter types change, the code still compiles and the connect fails with only a
  // warning.
  connect(wnd->MainWidget(), SIGNAL(Sig_CheckVersionResult(QString, bool)), this,
          SLOT(ShowVersionResult(QString, bool)));
}

void SettingTopDlg::SetDriverModule(Estrovel* module) { driverTable_->SetDriverModule(module); }

void SettingTopDlg::RefreshDriverTable() { driverTable_->RefreshDriverTable(); }

// Works from the fields and does not read the store again. The knobs slide to their places, since
// setChecked starts the animation.
void SettingTopDlg::RefreshSwitchState() {
  autoStart_->setChecked(autoStartOn_);
  ukeyStart_->setChecked(ukeyStartOn_);
}

// The field is set first and keeps the new value even if the write fails, so the page goes on
// showing the user's choice; the failure is only logged.
void SettingTopDlg::UpdataAutoStart(bool isChecked) {
  autoStartOn_ = isChecked;
  if (!XCommon::WriteUserClientSwitch(kAutoStart, isChecked ? "1" : "0"))
    qWarning() << "AUTOSTART not stored";
}

void SettingTopDlg::UpdataUkeyStart(bool isChecked) {
  ukeyStartOn_ = isChecked;
  if (!XCommon::WriteUserClientSwitch(kUkeyStart, isChecked ? "1" : "0"))
    qWarning() << "UKEYSTART not stored";
}

void SettingTopDlg::DoUpdate() {
  // Disabled until the answer arrives, so a second press cannot start another check meanwhile.
  checkVersion_->setEnabled(false);
  if (mainWnd_)
    mainWnd_->StartVersionCheck();
  else
    SetUpdateBtn();  // nobody to answer: the button must not stay dead
}

void SettingTopDlg::SetUpdateBtn() { checkVersion_->setEnabled(true); }

// exec blocks until the user closes the box, so the button is enabled and the browser opened only
// afterwards. The two arguments work independently: an empty message with a true result shows no
// box but still opens the home page.
void SettingTopDlg::ShowVersionResult(QString msg, bool result) {
  if (!msg.isEmpty()) {
    XMessageBox box;
    box.SetText(msg);
    box.exec();
  }
  SetUpdateBtn();
  if (result) XCommon::OpenUrl(homeurl::Address());
}
