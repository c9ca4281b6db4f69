#pragma once
// The overview of one token: its signing and encryption panels, the state pill, the PIN change
// button (offered only when every certificate of the token is SM2) and the PIN change dialog it
// opens.
#include <QWidget>

#include "velmora_modules.h"

class BCertDetailInfo;
class PWChangeDlg;
class QPushButton;

class BCertAllInfo : public QWidget {
  Q_OBJECT
 public:
  explicit BCertAllInfo(QWidget* parent = nullptr);

  // Either record may be null. The records are read here and not kept.
  void SetCertInfo(const t_cert_info* signCert, const t_cert_info* encCert);
  void SetCertModule(Calvessa* certModule);

  BCertDetailInfo* SignPanel() const { return m_signPanel; }
  BCertDetailInfo* EncPanel() const { return m_encPanel; }
  PWChangeDlg* PinDialog() const { return m_pwChangeDlg; }
  QPushButton* PinButton() const { return m_pwdBtn; }

 public slots:
  void ShowPwChangeDlg();

 private:
  BCertDetailInfo* m_signPanel;
  BCertDetailInfo* m_encPanel;
  QPushButton* m_stateBtn;
  QPushButton* m_pwdBtn;
  PWChangeDlg* m_pwChangeDlg;
};
