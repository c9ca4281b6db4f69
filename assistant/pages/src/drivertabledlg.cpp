/*
 * Lists the configured drivers and follows the programs started from their rows. A rebuild reads
 * the driver file, asks the module for each state and fills the table; a press in a cell comes
 * back through DoDriverOprate, which starts the program and enters the driver in watched_. A timer
 * then polls the module until the wanted state appears or the limit passes, and the row is
 * released. Because watched_ is apart from rows_, rebuilding the table does not lose a running
 * operation.
 */
#include "pages/drivertabledlg.h"

#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "adjustsize.h"
#include "pagelook.h"
#include "pages/driveropritem.h"
#include "velmora_modules.h"
#include "xcommon.h"
#include "xmessagebox.h"

namespace {
const char* const kPicture = ":/Setting/Resources/skin2/setting/drive.png";
const QStringList kHeaders{QStringLiteral("名称"), QStringLiteral("版本"), QStringLiteral("操作")};

// The item has no owner until setItem hands it to the table.
QTableWidgetItem* CentredItem(const QString& text) {
  auto* item = new QTableWidgetItem(text);
  item->setTextAlignment(Qt::AlignCenter);
  item->setForeground(QColor("#274abe"));
  return item;
}
}  // namespace

DriverTableDlg::DriverTableDlg(QWidget* parent) : QWidget(parent) {
  QLabel* picture = pagelook::Picture(kPicture);
  auto* title = new QLabel(QStringLiteral("驱动管理"));
  title->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(19), true));
  title->setObjectName("localLabel");
  title->setFixedHeight(AdjustSize::AdjustHeight(24));
  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(picture);
  titleRow->addSpacing(5);
  titleRow->addWidget(title);
  titleRow->addStretch();

  table_ = new QTableWidget;
  table_->setColumnCount(3);
  table_->setHorizontalHeaderLabels(kHeaders);
  // The rows' texts grow with the screen like the rest of the page.
  table_->setFont(pagelook::YaHei(AdjustSize::AdjustWidth(14)));
  table_->horizontalHeader()->setFont(table_->font());
  table_->verticalHeader()->setVisible(false);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table_->setShowGrid(false);
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table_->setStyleSheet("QTableWidget::item:selected { background-color: #DCDCDC; }");
  table_->horizontalHeader()->setStyleSheet(
      "QHeaderView::section { background-color: #fafafa; color: #274abe; }");
  table_->setFixedSize(AdjustSize::AdjustQSize(QSize(520, 300)));
  auto* tableRow = new QHBoxLayout;
  tableRow->addWidget(table_, 0, Qt::AlignCenter);

  auto* inner = new QWidget;
  inner->setFixedSize(AdjustSize::AdjustQSize(QSize(680, 400)));
  auto* column = new QVBoxLayout(inner);
  column->addLayout(titleRow);
  column->addLayout(tableRow);
  auto* outer = new QHBoxLayout;
  outer->setContentsMargins(0, 0, 0, 0);  // the block is as wide as the page's content
  outer->addWidget(inner, 0, Qt::AlignHCenter);
  setLayout(outer);

  watchTimer_.setInterval(500);
  connect(&watchTimer_, &QTimer::timeout, this, &DriverTableDlg::CheckWatched);
}

DriverTableDlg::~DriverTableDlg() = default;

void DriverTableDlg::SetDriverModule(Estrovel* module) { module_ = module; }

// The limit is tested only on a tick, so giving up can come up to about one interval late: with
// 500 and 180000 ms, at roughly 180.5 s.
void DriverTableDlg::SetWatch(int intervalMs, int limitMs) {
  watchTimer_.setInterval(intervalMs);
  watchLimitMs_ = limitMs;
}

// Rows and cells are made anew each time, while watched_ is left alone. If the driver file cannot
// be parsed, the table stays empty under its headers.
void DriverTableDlg::RefreshDriverTable() {
  rows_.clear();
  table_->clearContents();
  table_->setRowCount(0);
  table_->setColumnCount(3);
  table_->setHorizontalHeaderLabels(kHeaders);

  QVector<t_driver_info> drivers;
  if (!XCommon::ParseDriversXml(XCommon::GetAppDirPath() + "config\\driverCfg.xml", drivers))
    return;
  // Every driver is asked before the first row shows.
  for (int i = 0; i < drivers.size(); ++i) {
    t_driver_row row;
    row.info = drivers[i];
    // A driver counts as installed only if a module is set and finds it; without a module each row
    // shows the install button, disabled below.
    row.isInstall = !(module_ && module_->CheckDriver(drivers[i].vidpid));
    row.nIndex = i;
    rows_.append(row);
  }
  for (int j = 0; j < rows_.size(); ++j) {
    // The reference stays valid because nothing is appended to rows_ in this loop; through it the
    // row learns its cell, which ApplyState needs.
    t_driver_row& row = rows_[j];
    table_->insertRow(j);
    table_->setRowHeight(j, AdjustSize::AdjustHeight(50));
    table_->setItem(j, 0, CentredItem(row.info.desc));
    table_->setItem(j, 1, CentredItem(row.info.version));
    auto* cell = new DriverOprItem;
    cell->SetInstallState(row.isInstall, row.nIndex);
    // Without the driver module the drivers can be neither asked nor installed.
    cell->SetBusy(!module_ || watched_.contains(row.info.vidpid.toLower()));
    table_->setCellWidget(j, 2, cell);
    row.cell = cell;
    connect(cell, &DriverOprItem::Signal_Install, this, &DriverTableDlg::DoDriverOprate);
  }
  table_->viewport()->update();
}

// Ignores an unknown index, a missing module and a driver already being watched, so one driver
// never has two operations under watch at once.
void DriverTableDlg::DoDriverOprate(bool isInstall, int nIndex) {
  const t_driver_row* found = nullptr;
  for (const t_driver_row& row : rows_)
    if (row.nIndex == nIndex) {
      found = &row;
      break;
    }
  if (!found || !module_) return;
  // Copies, because the message box runs its own event loop, in which a rebuild could clear rows_
  // and leave the found pointer dangling.
  const QString vidpid = found->info.vidpid;
  const QString desc = found->info.desc;
  const QString key = vidpid.toLower();
  if (watched_.contains(key)) return;

  const bool started =
      isInstall ? module_->DriverInstall(vidpid) : module_->DriverUnInstall(vidpid);
  // A failed start enters no watch and leaves the cell enabled, so the user can press again.
  if (!started) {
    ShowMessage(desc + (isInstall ? QStringLiteral(" 驱动安装失败，请重试！")
                                  : QStringLiteral(" 驱动卸载失败，请重试！")));
    return;
  }
  // The module only starts the setup or uninstaller; the row follows the state that it brings.
  Watch watch;
  watch.installed = isInstall;
  watch.since.start();
  watched_.insert(key, watch);
  // Passes the state as it still is, so the button stays the same but disabled: for an
  // installation, installed is false and the row goes on offering to install.
  ApplyState(key, !isInstall, true);
  // Restarting a running timer would put off the check of the drivers already watched. It starts
  // before the message box, so watching goes on while the box is open.
  if (!watchTimer_.isActive()) watchTimer_.start();
  ShowMessage(desc + (isInstall ? QStringLiteral(" 驱动安装已启动！")
                                : QStringLiteral(" 驱动卸载已启动！")));
}

void DriverTableDlg::ShowMessage(const QString& text) {
  XMessageBox box;
  box.SetText(text);
  box.exec();
}

// A watch ends when the module reports the wanted state or the limit has passed. Either way the
// row takes the state found now: an installation that timed out with the driver still missing
// offers to install again.
void DriverTableDlg::CheckWatched() {
  for (auto it = watched_.begin(); it != watched_.end();) {
    const bool installed = module_ && module_->CheckDriver(it.key());
    const bool done = installed == it->installed;
    if (done || it->since.elapsed() > watchLimitMs_) {
      // Must come before the erase, since the key is passed by reference to the map's entry.
      ApplyState(it.key(), installed, false);
      // erase() returns the next entry, so the iterator advances by itself only in the other
      // branch.
      it = watched_.erase(it);
    } else {
      ++it;
    }
  }
  if (watched_.isEmpty()) watchTimer_.stop();
}

// Compares without case, as the watch keys are lower case and the rows keep the file's spelling.
// The loop runs on after a match, so rows that share a vidpid change together.
void DriverTableDlg::ApplyState(const QString& vidpid, bool installed, bool busy) {
  for (t_driver_row& row : rows_) {
    if (row.info.vidpid.compare(vidpid, Qt::CaseInsensitive) != 0 || !row.cell) continue;
    row.isInstall = !installed;
    row.cell->SetInstallState(row.isInstall, row.nIndex);
    row.cell->SetBusy(busy);
  }
}
