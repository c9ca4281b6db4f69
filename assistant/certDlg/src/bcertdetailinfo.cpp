/*
 * Builds and fills the panel of one certificate, which is either showing a record or showing a tip
 * that none was found. SetCertInfo copies the record into the labels and into m_certBase64;
 * ShowNoCertTip drops that copy and hides the widgets in m_certItems; ShowCertItems brings them
 * and the normal heading style back. Going from the tip to a certificate therefore takes
 * ShowCertItems first and SetCertInfo second. The details button works from the kept copy alone,
 * so the caller's record may be gone by then.
 */
#include "certdlg/bcertdetailinfo.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "uilook.h"
#include "xcommon.h"
#include "xmessagebox.h"
#include "yahei_font.h"

namespace {

QLabel* Text(const QString& text, int px, int height, bool bold = false) {
  auto* label = new QLabel(text);
  label->setObjectName("localLabel");
  label->setFont(YaHeiFont(px, bold));
  // The fixed height keeps a row in place whatever text is set on the label later.
  label->setFixedHeight(AdjustSize::AdjustHeight(height));
  return label;
}

QPushButton* NameLine(const QString& text) {
  auto* button = new QPushButton(text);
  button->setObjectName("localLabel");
  // Left-aligned, without padding, at a size where the fifteen characters of the first line fit
  // beside the picture: a centred text wider than the button loses both its ends.
  button->setStyleSheet(
      "QPushButton{border:0px; padding:0px; text-align:left; color:#274abe; "
      "background:transparent;}");
  button->setFont(YaHeiFont(14));
  button->setFixedHeight(AdjustSize::AdjustHeight(20));
  return button;
}

QString SignPicture() {
  return AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/big_sign.png"
                                 : ":/Cert/Resources/skin2/cert/sign.png";
}
QString EncPicture() {
  return AdjustSize::IsBigMode() ? ":/big/Resources/skin2/big/big_enc.png"
                                 : ":/Cert/Resources/skin2/cert/secret.png";
}

// At most n code units of s from `from`, one fewer where the n-th would split a pair.
int CutAt(const QString& s, int from, int n) {
  // Positions count UTF-16 code units. With from 0 and n 15, a high surrogate at position 14 moves
  // the end from 15 back to 14, so the whole pair goes to the next part. When the text ends within
  // the n units, its full length is returned, as nothing is cut off.
  int end = std::min<int>(s.size(), from + n);
  if (end < s.size() && end > from && s[end - 1].isHighSurrogate()) --end;
  return end;
}

QWidget* Section(QVBoxLayout* layout) {
  // A splitter takes widgets and not layouts, so each section's layout needs a widget to carry it.
  auto* widget = new QWidget;
  widget->setLayout(layout);
  return widget;
}

QHBoxLayout* Row(std::initializer_list<QWidget*> widgets, bool stretch = true) {
  auto* row = new QHBoxLayout;
  row->addSpacing(AdjustSize::AdjustWidth(10));
  for (QWidget* w : widgets) row->addWidget(w);
  // The stretch at the end keeps the widgets together on the left. The usage row goes without it,
  // so its single label gets the whole width.
  if (stretch) row->addStretch();
  return row;
}

}  // namespace

BCertDetailBlock::BCertDetailBlock(QWidget* parent) : QWidget(parent) {
  // A QWidget subclass does not paint a style sheet background by itself; without this attribute
  // the square would not be seen.
  setAttribute(Qt::WA_StyledBackground);
  setFixedSize(AdjustSize::AdjustQSize(QSize(5, 5)));
  setStyleSheet("background-color:rgb(100,100,100)");
}

BCertDetailInfo::BCertDetailInfo(QWidget* parent) : QWidget(parent) {
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setHandleWidth(1);
  splitter->setChildrenCollapsible(false);
  setStyleSheet("QSplitter::handle{background-color:rgb(122,133,162); }");

  // The texts given to the heading and the value labels here are placeholders, which the first
  // SetCertInfo overwrites.
  m_title = Text(QStringLiteral("签名证书"), 17, 22, true);
  m_name1 = NameLine(QStringLiteral("测试证书1"));
  m_name2 = NameLine(QStringLiteral("..."));
  {
    // A hidden second line keeps its room: the sections of the panel keep their heights, and
    // the picture beside the name stays whole, from one certificate to the next.
    QSizePolicy policy = m_name2->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    m_name2->setSizePolicy(policy);
  }
  m_picture = new QLabel;
  const QPixmap sign(SignPicture());
  m_picture->setPixmap(sign);
  // The size is taken from the signing picture once. SetCertInfo swaps only the pixmap, so the
  // encryption picture is shown in this same space.
  m_picture->setFixedSize(sign.size());
  auto* serialCaption = Text(QStringLiteral("序列号："), 12, 16);
  m_serial = Text("0123456789ABCDEF", 12, 16);
  auto* validityCaption = Text(QStringLiteral("有效期："), 12, 16);
  m_validity = Text(QStringLiteral("2019年2月18日-2020年2月18日"), 12, 16);
  auto* issuerCaption = Text(QStringLiteral("颁发者："), 12, 16);
  m_issuer = Text("CA", 12, 16);
  auto* usageBlock = new BCertDetailBlock;
  auto* usageCaption = Text(QStringLiteral("证书使用范围"), 15, 18, true);
  m_usage = Text(QStringLiteral("数据签名、加密、SSL"), 12, 18);
  auto* detailsBlock = new BCertDetailBlock;
  auto* detailsCaption = Text(QStringLiteral("证书详细信息"), 15, 19, true);
  auto* details = new QPushButton(QStringLiteral("点击查看详情"));
  details->setObjectName("startCheckBtn");
  details->setFont(YaHeiFont(15, true));
  details->setFixedSize(AdjustSize::AdjustQSize(QSize(108, 25)));
  // Everything but the heading and its square belongs in this list. A widget added to the panel
  // and left out of it would stay visible beside the no-certificate tip.
  m_certItems = {m_name1,         m_name2,    m_picture,     serialCaption,  m_serial,
                 validityCaption, m_validity, issuerCaption, m_issuer,       usageBlock,
                 usageCaption,    m_usage,    detailsBlock,  detailsCaption, details};

  auto* s1 = new QVBoxLayout;
  auto* heading = new QHBoxLayout;
  heading->addWidget(new BCertDetailBlock);
  heading->addWidget(m_title);
  heading->addStretch();
  s1->addLayout(heading);
  // The picture stands beside both name lines, as high as the two.
  auto* names = new QVBoxLayout;
  names->addLayout(Row({m_name1}));
  names->addLayout(Row({m_name2}));
  names->addStretch();
  auto* nameRow = new QHBoxLayout;
  nameRow->addLayout(names);
  nameRow->addWidget(m_picture, 0, Qt::AlignTop);
  s1->addLayout(nameRow);
  auto* s2 = new QVBoxLayout;
  s2->addLayout(Row({serialCaption, m_serial}));
  s2->addLayout(Row({validityCaption, m_validity}));
  s2->addLayout(Row({issuerCaption, m_issuer}));
  auto* s3 = new QVBoxLayout;
  auto* usageHeading = new QHBoxLayout;
  usageHeading->addWidget(usageBlock);
  usageHeading->addWidget(usageCaption);
  usageHeading->addStretch();
  s3->addLayout(usageHeading);
  s3->addLayout(Row({m_usage}, false));
  auto* s4 = new QVBoxLayout;
  auto* detailsHeading = new QHBoxLayout;
  detailsHeading->addWidget(detailsBlock);
  detailsHeading->addWidget(detailsCaption);
  detailsHeading->addStretch();
  s4->addLayout(detailsHeading);
  s4->addLayout(Row({details}));
  // The order of this list is the order of the sections from top to bottom: holder, validity data,
  // usage, details.
  for (QVBoxLayout* s : {s1, s2, s3, s4}) splitter->addWidget(Section(s));

  auto* box = new QGroupBox;
  auto* boxLayout = new QVBoxLayout(box);
  boxLayout->addWidget(splitter);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(box);
  setFixedWidth(AdjustSize::AdjustWidth(325));

  connect(details, &QPushButton::clicked, this, &BCertDetailInfo::ShowCertDetailDlg);
  // The handles serve only as lines between the sections. Disabling them keeps the user from
  // dragging the sections to other heights.
  for (int i = 0; i < 4 && i < splitter->count(); ++i) {
    if (QSplitterHandle* handle = splitter->handle(i)) handle->setEnabled(false);
  }
}

QPair<QString, QString> BCertDetailInfo::SplitName(const QString& name) {
  // A name of 31 units gives 15 and 16, both shown whole. One of 32 leaves a rest of 17, which is
  // cut to 15 plus three dots. If the first cut falls back to 14 to spare a pair, the rest is one
  // unit longer and is measured at that length.
  const int first = CutAt(name, 0, 15);
  if (first >= name.size()) return {name, QString()};
  const QString rest = name.mid(first);
  if (rest.size() <= 16) return {name.left(first), rest};
  return {name.left(first), rest.left(CutAt(rest, 0, 15)) + "..."};
}

void BCertDetailInfo::SetCertInfo(const t_cert_info* certInfo) {
  // A null record leaves the panel as it was; the empty state is reached only through
  // ShowNoCertTip.
  if (!certInfo) return;
  m_hasCert = true;
  m_certBase64 = certInfo->certBase64;
  static const char* const kTitles[] = {"签名证书（RSA）", "加密证书（RSA）", "签名证书（SM2）",
                                        "加密证书（SM2）"};
  const int kind = certInfo->kind;
  // The kind indexes the table directly, so it is checked against 0 to 3 first. Any other kind
  // gets an empty heading.
  m_title->setText(kind >= 0 && kind <= 3 ? QString::fromUtf8(kTitles[kind]) : QString());
  const auto lines = SplitName(certInfo->subjectCN);
  m_name1->setText(lines.first);
  // Both lines carry the full name as tooltip, since the second may have been shortened.
  m_name1->setToolTip(certInfo->subjectCN);
  m_name2->setText(lines.second);
  m_name2->setToolTip(certInfo->subjectCN);
  m_name2->setVisible(!lines.second.isEmpty());
  const bool signing = kind == 0 || kind == 2;
  m_picture->setPixmap(QPixmap(signing ? SignPicture() : EncPicture()));
  m_usage->setText(signing ? QStringLiteral("数据签名、文件签名")
                           : QStringLiteral("数据加密、文件加密"));
  m_serial->setText(certInfo->serialHex);
  m_validity->setText(certInfo->notBefore.toString("yyyy-MM-dd") + QStringLiteral(" 到 ") +
                      certInfo->notAfter.toString("yyyy-MM-dd"));
  m_issuer->setText(certInfo->issuerCN);
}

void BCertDetailInfo::ShowNoCertTip(bool isSign) {
  // The certificate of the token shown before is no longer this panel's to open.
  m_hasCert = false;
  m_certBase64.clear();
  m_title->setText(isSign ? QStringLiteral("没有检测到签名证书")
                          : QStringLiteral("没有检测到加密证书"));
  m_title->setObjectName("redLabel");
  // Qt does not apply the style sheet rules for a new object name by itself. Taking the style off
  // and putting it on again makes the heading change its look at once.
  m_title->style()->unpolish(m_title);
  m_title->style()->polish(m_title);
  for (QWidget* w : m_certItems) w->hide();
}

void BCertDetailInfo::ShowCertItems() {
  m_title->setObjectName("localLabel");
  m_title->style()->unpolish(m_title);
  m_title->style()->polish(m_title);
  for (QWidget* w : m_certItems) w->show();
}

void BCertDetailInfo::ShowCertDetailDlg() {
  // A record may come without certificate data; the button then ends in the message below instead
  // of opening the viewer.
  if (m_hasCert && !m_certBase64.isEmpty()) {
    XCommon::ViewCertificate(m_certBase64, window()->winId());
    return;
  }
  XMessageBox box;
  box.SetText(QStringLiteral(" 该证书暂不支持详情展示！"));
  box.exec();
}

QString BCertDetailInfo::ShownHolder() const {
  // isHidden() tells whether the line itself was hidden. isVisible() would also be false while the
  // page around it is not on screen, and half the name would be lost.
  return m_name1->text() + (m_name2->isHidden() ? QString() : m_name2->text());
}
QString BCertDetailInfo::ShownSerial() const { return m_serial->text(); }
QString BCertDetailInfo::ShownValidity() const { return m_validity->text(); }
QString BCertDetailInfo::ShownIssuer() const { return m_issuer->text(); }
