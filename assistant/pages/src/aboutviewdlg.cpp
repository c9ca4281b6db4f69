/*
 * Builds a fixed-size page once, in its constructor, and keeps no pointers to the parts, since
 * nothing changes after that. A heading row stands above a vertical splitter that holds a caption
 * and the profile text, and the splitter's handle serves as the dividing line. Sizes pass through
 * AdjustSize, so the figures below are design sizes that have to add up before scaling.
 */
#include "pages/aboutviewdlg.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "pagelook.h"

namespace {
// The pieces join into one paragraph without separators, and the leading spaces are its indent.
// Keep markup out: QLabel would then take it for rich text and collapse those spaces. The bytes
// must be UTF-8, as fromUtf8 reads them.
const char* const kProfile =
    "    Velmora证书服务中心是依法设立的电子认证服务机构，面向政府部门、企事业单位和个人用户"
    "提供数字证书的申请、签发、更新、吊销和查询服务，以及电子签名、时间戳、安全认证等配套服务。"
    "中心建有符合国家密码管理要求的证书认证系统和密钥管理系统，采用国产密码算法，保障网上身份可信、"
    "数据完整和行为不可否认。多年来，中心的数字证书广泛应用于网上报税、招标投标、社会保障、"
    "公积金、工商登记和电子政务等领域，服务网点覆盖全省各地。证书助手是中心为证书用户提供的"
    "桌面工具，帮助用户查看和管理证书、修改口令、检测和修复使用环境。中心将秉承安全、可靠、"
    "便捷的服务宗旨，持续提升服务质量，为数字经济发展保驾护航。";

}  // namespace

// Widgets made without a parent get one when their layout is installed or the splitter takes them,
// so Qt deletes them with the page.
AboutViewDlg::AboutViewDlg(QWidget* parent) : QWidget(parent) {
  QLabel* picture = pagelook::Picture(":/Setting/Resources/skin2/about.png");
  auto* heading = new QLabel(QStringLiteral("关于我们"));
  heading->setObjectName("localLabel");
  heading->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(26), true));
  heading->setFixedHeight(AdjustSize::AdjustHeight(29));
  auto* headingRow = new QHBoxLayout;
  headingRow->addSpacing(AdjustSize::AdjustWidth(30));
  headingRow->addWidget(picture);
  headingRow->addSpacing(AdjustSize::AdjustWidth(5));
  headingRow->addWidget(heading);
  headingRow->addStretch();

  // A caption in the look of a button; it leads nowhere.
  auto* caption = new QPushButton(QStringLiteral("公司简介"));
  caption->setObjectName("startCheckBtn");
  caption->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(19)));
  caption->setFixedSize(AdjustSize::AdjustQSize(QSize(105, 30)));
  auto* upper = new QWidget;
  auto* upperLayout = new QVBoxLayout(upper);
  upperLayout->setContentsMargins(0, 0, 0, 0);
  upperLayout->addWidget(caption);
  upperLayout->addSpacing(AdjustSize::AdjustHeight(10));

  auto* profile = new QLabel(QString::fromUtf8(kProfile));
  profile->setObjectName("localLabel");
  profile->setWordWrap(true);
  profile->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(19)));
  auto* lower = new QWidget;
  // Of the splitter's 336, this part takes 290 and the handle 1, which leaves 45 for the caption's
  // 30 and the spacing below it. The fixed height also gives the handle no room to be dragged.
  lower->setFixedSize(AdjustSize::AdjustQSize(QSize(720, 290)));
  auto* lowerLayout = new QVBoxLayout(lower);
  lowerLayout->addSpacing(AdjustSize::AdjustHeight(10));
  lowerLayout->addWidget(profile);
  lowerLayout->addStretch();

  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setHandleWidth(1);
  splitter->setChildrenCollapsible(false);
  splitter->addWidget(upper);
  splitter->addWidget(lower);
  // The parts add up to the page's fixed size, so that neither the line nor the profile's last
  // line is cut off at its edges.
  splitter->setFixedSize(AdjustSize::AdjustQSize(QSize(720, 336)));
  // Set on the page but applied to the splitter inside it; the colour makes the one-pixel handle
  // visible as a line.
  setStyleSheet("QSplitter::handle{background-color:rgb(122,133,162); }");
  auto* splitterRow = new QHBoxLayout;
  splitterRow->setSpacing(0);
  splitterRow->addSpacing(AdjustSize::AdjustWidth(60));
  splitterRow->addWidget(splitter);

  auto* page = new QVBoxLayout;
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addSpacing(AdjustSize::AdjustHeight(30));
  page->addLayout(headingRow);
  page->addSpacing(AdjustSize::AdjustHeight(5));
  page->addLayout(splitterRow);
  page->addStretch();
  setLayout(page);
  // Width is 60 of indent plus 720 of splitter; height is 30 + 29 + 5 + 336 = 400 with a heading
  // row of 29. The zero margins and spacing of the page layout keep these sums exact.
  setFixedSize(AdjustSize::AdjustQSize(QSize(780, 400)));
}
