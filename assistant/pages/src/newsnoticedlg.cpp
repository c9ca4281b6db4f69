/*
 * Builds a small notice pop-up, places it at the bottom right of the primary screen and reports
 * when the user wants the details. The constructor stacks title band, message and buttons in a
 * fixed-size window, and paintEvent draws the background they stand on, so both work from the same
 * inset and band height. The detail button emits the notice's address through ShowMsgInfo and then
 * closes the window; the other two buttons only close it. The notice is read again at that press,
 * so it must stay alive until then.
 */
#include "pages/newsnoticedlg.h"

#include <QApplication>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "promptframe.h"
#include "uilook.h"

namespace {
const char* const kIcon = ":/Velmora/Resources/skin2/16-16.png";
const char* const kDetailIcon = ":/Setting/Resources/skin2/msg_read_ico.png";
const char* const kBand = ":/Tab/Resources/skin2/bg.png";

constexpr int kWidth = 300;
constexpr int kHeight = 220;
// The panel is painted 5 pixels inside the pop-up's edges, the band 40 pixels high above the white
// body; the rows keep within it so that nothing is drawn over the frame.
constexpr int kInset = 5;
constexpr int kBand_ = 40;
// The width between the painted edges: 300 - 2 * 5 = 290.
constexpr int kInner = kWidth - 2 * kInset;
// Of the 210 pixels inside the insets, the band takes 40, this panel 140, the splitter handle 1
// and the separator 2, which leaves 27 for the buttons.
constexpr int kBodyHeight = 140;

QFont YaHei(int points, bool bold) {
  QFont font(QString::fromUtf8(uilook::kYaHei));
  font.setPointSize(points);
  if (bold) font.setWeight(QFont::Bold);
  return font;
}
}  // namespace

NewsNoticeDlg::NewsNoticeDlg(t_msg_info* notice, QWidget* parent)
    : DropShadowWidget(parent), notice_(notice) {
  setFixedSize(kWidth, kHeight);
  movable_ = false;

  auto* icon = new QLabel;
  icon->setPixmap(QPixmap(kIcon));
  icon->setFixedSize(20, 24);
  auto* title = new QLabel(QStringLiteral("公告通知"));
  title->setObjectName("whiteLabel");
  title->setFont(YaHei(14, true));
  QToolButton* close = promptframe::CloseButton();
  auto* titleBand = new QWidget;
  titleBand->setFixedSize(kInner, kBand_);
  auto* titleRow = new QHBoxLayout(titleBand);
  titleRow->setContentsMargins(5, 0, 0, 0);
  titleRow->addWidget(icon);
  titleRow->addWidget(title);
  titleRow->addStretch();
  titleRow->addWidget(close, 0, Qt::AlignTop);

  // Without a notice the pop-up still opens, with an empty message.
  body_ = new QLabel(notice_ ? notice_->content : QString());
  body_->setObjectName("localLabel");
  body_->setWordWrap(true);
  body_->setFont(YaHei(11, false));
  auto* panel = new QWidget;
  panel->setFixedSize(kInner, kBodyHeight);
  auto* bodyRow = new QHBoxLayout(panel);
  bodyRow->addWidget(body_, 0, Qt::AlignCenter);

  detail_ = new QPushButton(QIcon(kDetailIcon), QStringLiteral("查看详情"));
  detail_->setObjectName("msgNoticeBox");
  ignore_ = new QPushButton(QStringLiteral("忽略"));
  ignore_->setObjectName("msgNoticeBox");

  auto* separator = new QWidget;
  separator->setFixedSize(kInner, 2);

  auto* splitter = new QSplitter(Qt::Vertical);
  splitter->setHandleWidth(1);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(panel);
  splitter->addWidget(separator);
  // Handle 1 lies between panel and separator (QSplitter keeps handle 0 hidden). Disabled, it
  // remains as a thin line that cannot be dragged.
  splitter->handle(1)->setEnabled(false);
  auto* splitterRow = new QHBoxLayout;
  splitterRow->addWidget(splitter, 0, Qt::AlignHCenter);

  // The buttons' see-through background would show what lies below the window, not the white
  // body: they stand on a white strip of their own.
  auto* buttonStrip = new QWidget;
  buttonStrip->setStyleSheet("QWidget { background: white; }");
  auto* buttonRow = new QHBoxLayout(buttonStrip);
  buttonRow->setContentsMargins(0, 0, 0, 0);
  buttonRow->addSpacing(30);
  buttonRow->addWidget(detail_);
  buttonRow->addSpacing(20);
  buttonRow->addWidget(ignore_);
  buttonRow->addStretch();

  auto* main = new QVBoxLayout;
  main->setContentsMargins(kInset, kInset, kInset, kInset);
  main->setSpacing(0);
  main->addWidget(titleBand);
  main->addLayout(splitterRow);
  main->addStretch();
  main->addWidget(buttonStrip);
  setLayout(main);

  // The available area leaves out the task bar. With 1920 by 1040 pixels available, the top left
  // corner goes to (1620, 820).
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.width() - width(), area.height() - height());
  }

  connect(detail_, &QPushButton::clicked, this, &NewsNoticeDlg::ReadMsgDetail);
  connect(ignore_, &QPushButton::clicked, this, &QWidget::close);
  connect(close, &QToolButton::clicked, this, &QWidget::close);

  // Replaces the dialog flags of the base: a bare notice above the tray, never in the task bar.
  setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                 Qt::X11BypassWindowManagerHint);
}

NewsNoticeDlg::~NewsNoticeDlg() = default;

// The signal goes out before the window closes, so a directly connected slot has the address
// first. Without a notice the address is empty.
void NewsNoticeDlg::ReadMsgDetail() {
  emit ShowMsgInfo(notice_ ? notice_->url : QString());
  close();
}

void NewsNoticeDlg::paintEvent(QPaintEvent* event) {
  DropShadowWidget::paintEvent(event);
  QPainter painter(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  // The picture is stretched over the whole 290 by 210 panel. The white fill then starts at y = 45
  // and covers all but the top 40 pixels, so the order of the two calls matters.
  painter.drawPixmap(QRect(kInset, kInset, width() - 2 * kInset, height() - 2 * kInset),
                     QPixmap(kBand));
  painter.fillRect(
      QRect(kInset, kInset + kBand_, width() - 2 * kInset, height() - 2 * kInset - kBand_),
      Qt::white);
}
