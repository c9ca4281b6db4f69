/*
 * Builds the PIN change dialog and carries out the change. SetCertInfo stores the record for the
 * next opening, showEvent makes it the target, and changePwd checks the three fields, calls the
 * module under the token lock, empties the fields and reports the result. Each change of a field's
 * text goes through CheckCharacters, and typing also brings up the Caps Lock hint. The module must
 * have been set before a change can go through, and it is not owned here.
 */
#include "certdlg/pwchangedlg.h"

#include <QDebug>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <mutex>

#include "adjustsize.h"
#include "certdlg/token_operation_lock.h"
#include "platform/keyboard.h"
#include "promptframe.h"
#include "uilook.h"
#include "xmessagebox.h"
#include "yahei_font.h"

namespace {

const char* const kIcon = ":/Velmora/Resources/skin2/16-16.png";
const char* const kBand = ":/Tab/Resources/skin2/bg.png";

void ShowMessage(const QString& text) {
  XMessageBox box;
  box.SetText(text);
  box.exec();
}

// Only ASCII counts. QChar's own letter and digit tests would also accept Chinese characters and
// full-width digits.
bool IsLetterOrDigit(QChar c) {
  const ushort u = c.unicode();
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

QLineEdit* PinField() {
  auto* field = new QLineEdit;
  field->setFixedSize(AdjustSize::AdjustQSize(QSize(180, 20)));
  field->setEchoMode(QLineEdit::Password);
  return field;
}

QLabel* Caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setFont(YaHeiFont(15));
  label->setFixedHeight(AdjustSize::AdjustHeight(17));
  return label;
}

QPushButton* Button(const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName("startCheckBtn");
  button->setFixedSize(AdjustSize::AdjustQSize(QSize(80, 30)));
  button->setFont(YaHeiFont(15));
  return button;
}

// Builds the name from the same parts as the drop-down, so key name K with serial 01 reads "K[01]"
// in both places. The running number of unnamed tokens is not known here and is left out.
QString TokenTitle(const t_cert_info& info) {
  QString name = info.keyName.isEmpty() ? QStringLiteral("CA证书") : info.keyName;
  if (!info.devSerial.isEmpty()) name += "[" + info.devSerial + "]";
  return name;
}

}  // namespace

PWChangeDlg::PWChangeDlg(QWidget* parent) : DropShadowWidget(parent) {
  setFixedSize(AdjustSize::AdjustQSize(QSize(380, 220)));
  movable_ = false;

  auto* icon = new QLabel;
  icon->setPixmap(QPixmap(kIcon));
  icon->setFixedSize(20, 24);
  auto* title = new QLabel(QStringLiteral("修改密码"));
  title->setObjectName("whiteLabel");
  title->setFont(YaHeiFont(19, true));
  title->setFixedHeight(AdjustSize::AdjustWidth(22));
  m_tokenLabel = new QLabel;
  m_tokenLabel->setObjectName("whiteLabel");
  m_tokenLabel->setFont(YaHeiFont(15));
  m_tokenLabel->setFixedHeight(AdjustSize::AdjustWidth(22));
  QToolButton* close = promptframe::CloseButton();
  m_titleRow = new QHBoxLayout;
  m_titleRow->addWidget(icon, 0, Qt::AlignTop);
  m_titleRow->addWidget(title, 0, Qt::AlignTop);
  // The stretch of 1 gives the token name all the width left over by the icon, the title and the
  // close button, whose stretch is 0.
  m_titleRow->addWidget(m_tokenLabel, 1, Qt::AlignTop);
  m_titleRow->addWidget(close, 0, Qt::AlignTop);

  m_oldCaption = Caption(QStringLiteral("旧密码："));
  m_newCaption1 = Caption(QStringLiteral("新密码："));
  m_newCaption2 = Caption(QStringLiteral("再次确认新密码："));
  m_oldPwdEdit = PinField();
  m_newPwdEdit1 = PinField();
  m_newPwdEdit2 = PinField();
  m_oldPwdEdit->setObjectName("oldPwdEdit");
  m_newPwdEdit1->setObjectName("newPwdEdit1");
  m_newPwdEdit2->setObjectName("newPwdEdit2");
  m_showPwdBtn = new QPushButton(QStringLiteral("显示"));
  m_showPwdBtn->setObjectName("startCheckBtn");
  m_showPwdBtn->setFixedSize(AdjustSize::AdjustQSize(QSize(40, 20)));
  m_showPwdBtn->setFont(YaHeiFont(12));
  m_okBtn = Button(QStringLiteral("确定"));
  m_cancelBtn = Button(QStringLiteral("取消"));
  // Enter in a field confirms; it must never show the PINs on the screen.
  m_showPwdBtn->setAutoDefault(false);
  m_cancelBtn->setAutoDefault(false);
  m_okBtn->setDefault(true);

  auto* captions = new QVBoxLayout;
  captions->addWidget(m_oldCaption);
  captions->addWidget(m_newCaption1);
  captions->addWidget(m_newCaption2);
  auto* oldRow = new QHBoxLayout;
  oldRow->addWidget(m_oldPwdEdit);
  oldRow->addWidget(m_showPwdBtn);
  oldRow->addStretch();
  auto* fields = new QVBoxLayout;
  fields->addLayout(oldRow);
  fields->addWidget(m_newPwdEdit1, 0, Qt::AlignLeft);
  fields->addWidget(m_newPwdEdit2, 0, Qt::AlignLeft);
  auto* fieldRow = new QHBoxLayout;
  fieldRow->addStretch();
  fieldRow->addLayout(captions);
  fieldRow->addLayout(fields);
  fieldRow->addStretch();

  auto* hint =
      new QLabel(QStringLiteral("仅支持数字或字母（6-16位数字或字母或它们的组合，区分大小写）"));
  hint->setStyleSheet("QLabel{color:red;}");
  hint->setFont(YaHeiFont(12));
  hint->setFixedHeight(AdjustSize::AdjustHeight(15));
  auto* hintRow = new QHBoxLayout;
  hintRow->addStretch();
  hintRow->addWidget(hint);
  hintRow->addStretch();

  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  buttonRow->addWidget(m_okBtn);
  buttonRow->addSpacing(AdjustSize::AdjustWidth(60));
  buttonRow->addWidget(m_cancelBtn);
  buttonRow->addStretch();

  auto* main = new QVBoxLayout(this);
  main->addLayout(m_titleRow);
  main->addSpacing(AdjustSize::AdjustHeight(20));
  main->addLayout(fieldRow);
  main->addLayout(hintRow);
  main->addSpacing(AdjustSize::AdjustHeight(20));
  main->addLayout(buttonRow);
  main->addSpacing(AdjustSize::AdjustHeight(10));

  connect(m_okBtn, &QPushButton::clicked, this, &PWChangeDlg::changePwd);
  connect(m_cancelBtn, &QPushButton::clicked, this, &QDialog::close);
  connect(close, &QToolButton::clicked, this, &QDialog::close);
  // textChanged also reports pasted text and changes made by code, so the character check sees
  // every way into a field.
  connect(m_oldPwdEdit, &QLineEdit::textChanged, this, &PWChangeDlg::inputChangeOld);
  connect(m_newPwdEdit1, &QLineEdit::textChanged, this, &PWChangeDlg::inputChangeNew1);
  connect(m_newPwdEdit2, &QLineEdit::textChanged, this, &PWChangeDlg::inputChangeNew2);
  connect(m_showPwdBtn, &QPushButton::clicked, this, &PWChangeDlg::clickPwdShow);
  // textEdited reports only the user's own edits, so emptying the fields by code brings up no Caps
  // Lock hint.
  connect(m_oldPwdEdit, &QLineEdit::textEdited, this, &PWChangeDlg::eidtChangedOldPwd);
  connect(m_newPwdEdit1, &QLineEdit::textEdited, this, &PWChangeDlg::eidtChangedNew1);
  connect(m_newPwdEdit2, &QLineEdit::textEdited, this, &PWChangeDlg::eidtChangedNew2);
}

PWChangeDlg::~PWChangeDlg() = default;

void PWChangeDlg::SetCertInfo(t_cert_info certInfo) {
  m_nextCertInfo = std::move(certInfo);
  // While the dialog is open only m_nextCertInfo changes, and the title and the target stay as
  // they are. When it is closed both are updated at once, so Target() already gives the new token
  // before the next opening.
  if (!isVisible()) {
    m_certInfo = m_nextCertInfo;
    ShowTarget();
  }
}

void PWChangeDlg::SetCertModule(Calvessa* certModule) { m_certModule = certModule; }

// Also returns to hidden characters, so PINs typed after a failed change are not readable just
// because the earlier ones were.
void PWChangeDlg::ClearInput() {
  m_oldPwdEdit->clear();
  m_newPwdEdit1->clear();
  m_newPwdEdit2->clear();
  SetPwdShow(false);
}

// The button's text names what the next click does, so it reads "隐藏" while the PINs are readable.
// The flag, the text and all three echo modes change together here, which is why clickPwdShow goes
// through this method.
void PWChangeDlg::SetPwdShow(bool show) {
  m_showPwdBtn->setText(show ? QStringLiteral("隐藏") : QStringLiteral("显示"));
  m_isPwdShow = show;
  const QLineEdit::EchoMode mode = show ? QLineEdit::Normal : QLineEdit::Password;
  m_oldPwdEdit->setEchoMode(mode);
  m_newPwdEdit1->setEchoMode(mode);
  m_newPwdEdit2->setEchoMode(mode);
  update();
}

void PWChangeDlg::clickPwdShow() { SetPwdShow(!m_isPwdShow); }

void PWChangeDlg::showEvent(QShowEvent* event) {
  // The target is fixed for as long as the dialog stays open.
  m_certInfo = m_nextCertInfo;
  ShowTarget();
  DropShadowWidget::showEvent(event);
}

void PWChangeDlg::ShowTarget() {
  const QString name = TokenTitle(m_certInfo);
  m_tokenLabel->setToolTip(name);
  // Of the 380 units of the dialog's width, 160 are kept for the rest of the title row, which
  // leaves 220 before scaling. A longer name ends in an ellipsis, and the tooltip has it whole.
  const int room = AdjustSize::AdjustWidth(380) - AdjustSize::AdjustWidth(160);
  m_tokenLabel->setText(QFontMetrics(m_tokenLabel->font()).elidedText(name, Qt::ElideRight, room));
}

// The checks run from the old PIN to the new ones and stop at the first failure. Each empties just
// the fields it complains about, so a mistyped new PIN does not cost the user the old one.
void PWChangeDlg::changePwd() {
  const QString oldPin = m_oldPwdEdit->text();
  const QString newPin = m_newPwdEdit1->text();
  const QString again = m_newPwdEdit2->text();
  // Only the lower limit is checked for the old PIN: five characters are refused here, while a
  // long one is left for the module to judge.
  if (oldPin.size() < 6) {
    ShowMessage(QStringLiteral("      请输入正确的旧密码！"));
    m_oldPwdEdit->clear();
    return;
  }
  // The limits are inclusive, so 6 and 16 characters pass and 5 and 17 do not. The repeated entry
  // is measured as well, so a short repeat gives the length message and not the one about a
  // mismatch.
  if (newPin.size() < 6 || newPin.size() > 16 || again.size() < 6 || again.size() > 16) {
    ShowMessage(QStringLiteral("     请输入正确长度的新密码！"));
    m_newPwdEdit1->clear();
    m_newPwdEdit2->clear();
    return;
  }
  if (newPin != again) {
    ShowMessage(QStringLiteral("      两次输入的新密码不一致！"));
    m_newPwdEdit1->clear();
    m_newPwdEdit2->clear();
    return;
  }
  // Without a module no change is possible in this run, so the dialog closes after the message
  // instead of inviting another try.
  if (!m_certModule) {
    ShowMessage(QStringLiteral("模块初始化失败，请重新启动助手程序！"));
    close();
    return;
  }
  QString errorText;
  bool changed = false;
  {
    // The inner block releases the lock as soon as the module call returns. The message boxes
    // below wait for the user, and holding the lock through them would keep the certificate thread
    // from reading tokens all that time. The wait for the lock and the call itself both run on the
    // thread of the dialog.
    std::lock_guard<std::mutex> token(token_operation::Mutex());
    changed = m_certModule->ChangePinEx(m_certInfo.skfPath, m_certInfo.devSerial, oldPin, newPin,
                                        errorText);
  }
  // The PINs leave the screen before anything else is shown.
  ClearInput();
  if (changed) {
    ShowMessage(QStringLiteral("   密码修改成功，请重新插拔key！"));
    close();
    return;
  }
  // After a failure the dialog stays open with empty fields, so the user can try again.
  ShowMessage(errorText);
}

// One wrong character empties the whole field, and the return after it limits this to one message
// per change, even for a pasted text with several. Emptying the field calls this method again with
// an empty text, over which the loop does nothing.
void PWChangeDlg::CheckCharacters(QLineEdit* field, const QString& txt) {
  for (const QChar c : txt) {
    if (IsLetterOrDigit(c)) continue;
    // The log line is a fixed text; adding the character or the field's content would put part of
    // a PIN into the log.
    qDebug() << "修改密码，输入的字符非法：";
    ShowMessage(QStringLiteral("        仅支持数字或字母！"));
    field->clear();
    return;
  }
}

void PWChangeDlg::inputChangeOld(const QString& txt) { CheckCharacters(m_oldPwdEdit, txt); }
void PWChangeDlg::inputChangeNew1(const QString& txt) { CheckCharacters(m_newPwdEdit1, txt); }
void PWChangeDlg::inputChangeNew2(const QString& txt) { CheckCharacters(m_newPwdEdit2, txt); }

void PWChangeDlg::CapsLockHint(QLineEdit* field) {
  // Only the xcb platform has an X server to ask; every other one is treated as offscreen.
  const auto windows = QGuiApplication::platformName() == "xcb"
                           ? platform::keyboard::WindowSystem::X11
                           : platform::keyboard::WindowSystem::Offscreen;
  if (platform::keyboard::capsLockOn(windows)) {
    QToolTip::showText(field->mapToGlobal(QPoint(0, 0)), QStringLiteral("大写锁定已打开"));
  } else {
    // A hint left from an earlier keystroke goes away with the first edit after Caps Lock is
    // turned off.
    QToolTip::hideText();
  }
}

// The edited text is not used, since the hint depends on the keyboard and only needs to know which
// field to stand at.
void PWChangeDlg::eidtChangedOldPwd(const QString&) { CapsLockHint(m_oldPwdEdit); }
void PWChangeDlg::eidtChangedNew1(const QString&) { CapsLockHint(m_newPwdEdit1); }
void PWChangeDlg::eidtChangedNew2(const QString&) { CapsLockHint(m_newPwdEdit2); }

void PWChangeDlg::paintEvent(QPaintEvent* event) {
  // The base class paints first, because the drawing below covers its middle. The outer 5 pixels
  // on each side are left as the base class painted them.
  DropShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  painter.drawPixmap(QRect(5, 5, width() - 10, height() - 10), QPixmap(kBand));
  // The white area starts at 45, so a strip 40 pixels high, from 5 to 45, remains of the band
  // behind the title row. At a height of 220 the white is 170 high and ends at 215, level with the
  // band's lower edge.
  painter.fillRect(QRect(5, 45, width() - 10, height() - 50), Qt::white);
}
