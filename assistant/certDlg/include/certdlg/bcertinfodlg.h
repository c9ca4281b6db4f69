#pragma once
// The certificate page: the tokens of the last certificate list in a drop-down, the chosen one in
// the overview. It works on its own copy of the list, replaced whole with its tokens.
#include <QVector>
#include <QWidget>

#include "certdlg/cert_grouping.h"
#include "velmora_modules.h"

class BCertAllInfo;
class BCertKeyList;

class BCertInfoDlg : public QWidget {
  Q_OBJECT
 public:
  explicit BCertInfoDlg(QWidget* parent = nullptr);

  void SetCertInfoList(QVector<t_cert_info> list);
  void SetCertModule(Calvessa* certModule);

  const QVector<t_key_info>& Tokens() const { return m_keyList; }
  const QVector<t_cert_info>& CertInfoList() const { return m_certList; }
  Calvessa* CertModule() const { return m_certModule; }
  // The token shown now, -1 before any.
  int ShownToken() const { return m_shown; }
  BCertKeyList* KeyList() const { return m_certKeyList; }
  BCertAllInfo* Overview() const { return m_certAllInfo; }

 public slots:
  // Shows the token at that place of the drop-down; a place outside it changes nothing.
  void UpdateDetailCertInfo(int index);

 private:
  BCertKeyList* m_certKeyList;
  BCertAllInfo* m_certAllInfo;
  QVector<t_cert_info> m_certList;
  QVector<t_key_info> m_keyList;
  Calvessa* m_certModule = nullptr;
  int m_shown = -1;
};
