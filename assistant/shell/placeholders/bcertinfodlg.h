#pragma once
// The certificate page, in its place until the certificate pages are built: it keeps what the
// window hands it.
#include <QVector>
#include <QWidget>

#include "velmora_modules.h"

class BCertInfoDlg : public QWidget {
  Q_OBJECT
 public:
  explicit BCertInfoDlg(QWidget* parent = nullptr);

  void SetCertModule(Calvessa* module);
  void SetCertInfoList(QVector<t_cert_info> list);

  Calvessa* CertModule() const { return module_; }
  const QVector<t_cert_info>& CertInfoList() const { return list_; }

 private:
  Calvessa* module_ = nullptr;
  QVector<t_cert_info> list_;
};
