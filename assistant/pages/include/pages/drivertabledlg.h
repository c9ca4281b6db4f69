#pragma once
// The driver management block of the settings page: one row per driver of the driver list with
// its name, version and the operation it offers, asked of the driver module.
#include <QElapsedTimer>
#include <QMap>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include "xtypes.h"

class DriverOprItem;
class Estrovel;
class QTableWidget;

struct t_driver_row {
  t_driver_info info;
  // True when the driver was found missing, so that the row offers installation.
  bool isInstall = true;
  int nIndex = 0;
  DriverOprItem* cell = nullptr;  // owned by the table
};

class DriverTableDlg : public QWidget {
  Q_OBJECT
 public:
  explicit DriverTableDlg(QWidget* parent = nullptr);
  ~DriverTableDlg() override;

  // Borrowed: the main window's module host owns it and outlives the page.
  void SetDriverModule(Estrovel* module);
  void RefreshDriverTable();

  QTableWidget* Table() const { return table_; }
  const QVector<t_driver_row>& Rows() const { return rows_; }
  // How often and how long a started setup or uninstaller is watched for the state it brings.
  void SetWatch(int intervalMs, int limitMs);

 public slots:
  void DoDriverOprate(bool isInstall, int nIndex);

 private:
  struct Watch {
    bool installed;  // the state the started program is to bring
    QElapsedTimer since;
  };

  void ShowMessage(const QString& text);
  void CheckWatched();
  void ApplyState(const QString& vidpid, bool installed, bool busy);

  QTableWidget* table_;
  QVector<t_driver_row> rows_;
  Estrovel* module_ = nullptr;
  // By vidpid in lower case: a rebuild while a setup runs keeps its row waiting.
  QMap<QString, Watch> watched_;
  QTimer watchTimer_;
  int watchLimitMs_ = 180000;
};
