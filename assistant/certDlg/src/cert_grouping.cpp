/*
 * Pairs the signing and encryption certificates of a list into tokens. Group goes through the
 * records once: FreeSlotFor looks for a token that waits for the record's other half, and a record
 * without one opens a new token, named by KeyName. Tokens hold list positions, so reordering the
 * list would make them point at the wrong records.
 */
#include "certdlg/cert_grouping.h"

namespace cert_grouping {

namespace {

bool SameHolder(const t_cert_info& a, const t_cert_info& b) {
  return a.subjectCN == b.subjectCN && a.devSerial == b.devSerial &&
         FamilyOf(a.kind) == FamilyOf(b.kind);
}

// The half that `c` would fill in `token`, when the token's other half is c's partner.
int* FreeSlotFor(t_key_info& token, const QVector<t_cert_info>& list, const t_cert_info& c) {
  // The other half must be present, as it is what the record is compared with. A token of an
  // unknown kind has neither half and so never takes a partner.
  if (IsEncryption(c.kind) && token.encCert < 0 && token.signCert >= 0 &&
      SameHolder(list[token.signCert], c)) {
    return &token.encCert;
  }
  if (IsSigning(c.kind) && token.signCert < 0 && token.encCert >= 0 &&
      SameHolder(list[token.encCert], c)) {
    return &token.signCert;
  }
  return nullptr;
}

QString KeyName(const t_cert_info& c, int sameCspIndex) {
  const QString suffix = c.devSerial.isEmpty() ? QString() : "[" + c.devSerial + "]";
  if (!c.keyName.isEmpty()) return c.keyName + suffix;
  // The number is added only to this fallback name: the second token of a CSP, with index 1 and
  // serial A1, becomes "CA证书[A1](2)".
  QString name = QStringLiteral("CA证书") + suffix;
  if (sameCspIndex > 0) name += "(" + QString::number(sameCspIndex + 1) + ")";
  return name;
}

}  // namespace

Family FamilyOf(int kind) {
  if (kind == 0 || kind == 1) return Family::Rsa;
  if (kind == 2 || kind == 3) return Family::Sm2;
  return Family::Unknown;
}

bool IsSigning(int kind) { return kind == 0 || kind == 2; }
bool IsEncryption(int kind) { return kind == 1 || kind == 3; }

QVector<t_key_info> Group(const QVector<t_cert_info>& list) {
  QVector<t_key_info> tokens;
  for (int i = 0; i < list.size(); ++i) {
    const t_cert_info& c = list[i];
    bool joined = false;
    if (FamilyOf(c.kind) != Family::Unknown) {
      // The first fitting token wins. For one holder, device and CSP, the kinds 0, 1, 0, 1 give
      // two tokens: the third record finds the signing slot taken and opens the second token,
      // which the fourth then joins.
      for (t_key_info& token : tokens) {
        if (token.cspName != c.cspName) continue;
        if (int* slot = FreeSlotFor(token, list, c)) {
          *slot = i;
          joined = true;
          break;
        }
      }
    }
    if (joined) continue;
    t_key_info token;
    token.cspName = c.cspName;
    token.devSerial = c.devSerial;
    for (const t_key_info& before : tokens) {
      if (before.cspName == c.cspName) ++token.sameCspIndex;
    }
    token.keyName = KeyName(c, token.sameCspIndex);
    if (IsSigning(c.kind)) {
      token.signCert = i;
    } else if (IsEncryption(c.kind)) {
      token.encCert = i;
    } else {
      token.unknownCert = i;
    }
    tokens.append(token);
  }
  return tokens;
}

}  // namespace cert_grouping
