#pragma once
// The dialog in which the holder changes the user PIN of one token. It changes the token it was
// opened for, which its title row names: a certificate list that arrives while it is open aims
// the next opening, not this one. Enter means "确定". The PINs never reach the log, and the three
// fields are emptied after every call to the module.
#include <QString>

#include "dropshadowwidget.h"
#include "velmora_modules.h"

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

class PWChangeDlg : public DropShadowWidget {
  Q_OBJECT

 public:
  explicit PWChangeDlg(QWidget* parent = nullptr);
  ~PWChangeDlg() override;

  // The record of the token the page shows; it becomes the target when the dialog next opens.
  void SetCertInfo(t_cert_info certInfo);
  void SetCertModule(Calvessa* certModule);
  void ClearInput();
  void SetPwdShow(bool show);

  // The token the dialog changes now.
  const t_cert_info& Target() const { return m_certInfo; }

 public slots:
  void changePwd();
  void inputChangeOld(const QString& txt);
  void inputChangeNew1(const QString& txt);
  void inputChangeNew2(const QString& txt);
  void clickPwdShow();
  void eidtChangedOldPwd(const QString& txt);
  void eidtChangedNew1(const QString& txt);
  void eidtChangedNew2(const QString& txt);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void CheckCharacters(QLineEdit* field, const QString& txt);
  void CapsLockHint(QLineEdit* field);
  void ShowTarget();

  QHBoxLayout* m_titleRow;
  QLabel* m_tokenLabel;
  QLabel* m_oldCaption;
  QLabel* m_newCaption1;
  QLabel* m_newCaption2;
  QLineEdit* m_oldPwdEdit;
  QLineEdit* m_newPwdEdit1;
  QLineEdit* m_newPwdEdit2;
  QPushButton* m_okBtn;
  QPushButton* m_cancelBtn;
  t_cert_info m_certInfo;
  t_cert_info m_nextCertInfo;
  Calvessa* m_certModule = nullptr;
  QPushButton* m_showPwdBtn;
  bool m_isPwdShow = false;
};
