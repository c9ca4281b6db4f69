#pragma once
// The certificate page's tokens, grouped from a certificate list. A token refers to records by
// their position in the list it was grouped from, so it is only read beside that same list.
#include <QString>
#include <QVector>

#include "velmora_modules.h"

struct t_key_info {
  QString keyName;       // the drop-down's text; two tokens may share one
  QString cspName;       // of the record that created the token
  int sameCspIndex = 0;  // tokens before this one with the same cspName
  QString devSerial;     // of the record that created the token
  int signCert = -1;     // record of kind 0 or 2, or -1
  int encCert = -1;      // record of kind 1 or 3, or -1
  int unknownCert = -1;  // a record whose kind is none of these: it stands alone
};

namespace cert_grouping {

enum class Family { Rsa, Sm2, Unknown };

Family FamilyOf(int kind);
bool IsSigning(int kind);
bool IsEncryption(int kind);

// Tokens in the order their first record comes. A record joins a token of the same CSP whose
// other half has the same holder and device, the same algorithm family and a free slot for it;
// any other record opens a token of its own, so nothing listed is lost.
QVector<t_key_info> Group(const QVector<t_cert_info>& list);

}  // namespace cert_grouping
