// Token devices and containers of the Quenlida adapter: each operation creates the control's
// token object, makes its one call, reads the control's last error when the call failed, and
// releases the object. None logs an input: PINs, certificates and file contents never reach the
// log.
#include "control_call.h"
#include "controls/quenlida_new.h"
#include "last_pin_try.h"
#include "platform/com/runtime.h"
#include "quenlida_token_interfaces.h"
#include "support/errors.h"
#include "support/log.h"
#include "support/textconv.h"

using namespace controls;
using quenlida_com::Igenreq;
using tarnwick::OwnText;

namespace {

// A failed call explained by the token object: its code, or `ownCode` when it says 0 (a failure
// is never answered as success); its text, possibly empty, into errText. With `ownText` a failure
// the control leaves unexplained says what failed in a text of its own.
int Failure(const char* fn, Igenreq* token, int ownCode, std::string& errText,
            const OwnText* ownText = nullptr) {
  // Both properties are read from the object that made the failed call, so this has to run inside
  // the callable given to WithToken, before that object is released. Another token object need not
  // know of the failure.
  const int32_t code = GetInt(token, &Igenreq::LastErrorCode);
  std::string text = GetText(token, &Igenreq::LastErrorText);
  // Logged before the replacement below, so the log keeps the control's own words even when the
  // caller is given a text of ours.
  CTL_LOG(fn, "failed, control code %d, \"%s\"", code, text.c_str());
  // The literal means "success", which some failures leave as their last text; it must match
  // exactly, and in ANSI, as GetText's result is compared byte for byte. With code 0 and this text
  // the caller gets the own text and ownCode. With code 5 and an empty text it gets 5 and an empty
  // errText, because a code counts as an explanation.
  if (code == 0 && ownText && (text.empty() || text == tarnwick::AnsiText("成功")))
    text = tarnwick::GetOwnText(*ownText);
  errText = text;
  // The promise that a failure is never 0 rests on ownCode being non-zero, so each caller has to
  // pass a real error code.
  return code != 0 ? code : ownCode;
}

// Runs `call` with a token object of its own. The control's library may be unloaded after a
// success (and, with `freeAfterFailure`, after a failure too); the object is released first.
template <class Call>
int WithToken(const char* fn, Call&& call, bool freeAfterFailure = false) {
  // The callable does the whole job on the object, from the control call to reading its last
  // error. Its locals, such as strings, PIN copies and tickets, are gone before the object is
  // released.
  return Guard(fn, [&]() -> int {
    ComPtr<Igenreq> token;
    // When no object can be made the callable does not run, so errText and the output parameters
    // keep what the caller had in them.
    if (CreateObject(fn, &token) != 0) return kErrInitControl;
    const int code = call(token.get());
    // COM unloads a library only when the library reports that nothing of it is in use. Left to
    // the end of the scope, the release would come after the request below, and this object would
    // still hold the library in memory.
    token.reset();
    if (code == 0 || freeAfterFailure) platform::com::CoFreeUnusedLibraries();
    return code;
  });
}

// A status call succeeds exactly when the control answers 1; 0, 2 or -1 are all failures.
int StatusOf(const char* fn, Igenreq* token, int32_t result, int ownCode, std::string& errText,
             const OwnText* ownText = nullptr) {
  // Only Failure writes errText; after a success it still holds what the caller passed in, so the
  // return code decides whether to read it.
  if (result != 1) return Failure(fn, token, ownCode, errText, ownText);
  CTL_LOG(fn, "succeeded");
  return 0;
}

// A text call succeeds when the text is not empty; the text is stored either way.
int TextOf(const char* fn, Igenreq* token, Bstr& text, int ownCode, std::string& result,
           std::string& errText, const OwnText* ownText = nullptr) {
  // Stored before the test, so a failed call clears an earlier value of the caller's instead of
  // leaving it to be taken for the answer. When there is text, the control's last error is not
  // consulted.
  result = text.toAnsi();
  if (result.empty()) return Failure(fn, token, ownCode, errText, ownText);
  CTL_LOG(fn, "succeeded, %zu bytes", result.size());
  return 0;
}

// A count call succeeds with 0 or more; the count is stored either way.
int CountOf(const char* fn, Igenreq* token, int32_t count, int ownCode, int& result,
            std::string& errText) {
  // A control answer of -1 thus reaches the caller as the count too, next to the error code. An
  // answer of 0 is a valid count and returns success.
  result = count;
  if (count < 0) return Failure(fn, token, ownCode, errText);
  CTL_LOG(fn, "succeeded, %d", count);
  return 0;
}

// The result is a temporary that lives until the end of the full statement, so Text(x).get() is
// valid for the control call it is passed to and must not be kept in a variable.
Bstr Text(const std::string& ansi) { return Bstr::fromAnsi(ansi); }

// Each constant supplies both the fallback code, through OwnTextCode, and the fallback text, so
// the two cannot drift apart. Being at namespace scope, they have an address that can be passed
// down to Failure.
constexpr OwnText kExportPubKeyText = OwnText::kTextExportPubKey;
constexpr OwnText kImportSignCertText = OwnText::kTextImportSignCert;

}  // namespace

// Tries the administrator PIN, so it goes through admission first. The PINs come by reference,
// unlike the other inputs, which spares one more plain copy of each.
int CQuenlidaNew::ChangeAdminPass(std::string sDeviceSN, const std::string& sOldPass,
                                  const std::string& sNewPass, std::string& errText) {
  const char* fn = "CQuenlidaNew::ChangeAdminPass";
  return WithToken(fn, [&](Igenreq* token) -> int {
    // Kept in a named local so that the ticket lasts until the control has tried the PIN and its
    // answer has been read. As an unnamed temporary it would end with its own statement, before
    // the PIN is used.
    const PinAdmission::Ticket admitted = AdmitRequestPin(fn, token, sDeviceSN, PinOf::kAdmin);
    // Refused here, the PIN is not sent to the token and no try is spent. errText stays untouched,
    // so the code alone tells the caller why.
    if (!admitted.admitted()) return tarnwick::kErrPinLastTry;
    SecretBstr oldPin(sOldPass), newPin(sNewPass);
    // Starts as 0, which StatusOf counts as a failure: an answer the control did not fill in
    // cannot pass for success.
    int32_t r = 0;
    Check(token->ChangeAdminPass(Text(sDeviceSN).get(), oldPin.get(), newPin.get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrChangeAdminPin, errText);
  });
}

int CQuenlidaNew::DeleteContainer(std::string sDeviceSN, std::string sContainerName,
                                  std::string& errText) {
  const char* fn = "CQuenlidaNew::DeleteContainer";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t r = 0;
    Check(token->DeleteContainer(Text(sDeviceSN).get(), Text(sContainerName).get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrDeleteContainer, errText);
  });
}

int CQuenlidaNew::ExportCFCAPKCS10(std::string sDeviceSN, std::string sContainerName,
                                   std::string sDN, int bSign, std::string& sP10,
                                   std::string& errText) {
  const char* fn = "CQuenlidaNew::ExportCFCAPKCS10";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->ExportCFCAPKCS10(Text(sDeviceSN).get(), Text(sContainerName).get(),
                                  Text(sDN).get(), bSign, text.out()));
    return TextOf(fn, token, text, tarnwick::kErrExportRulePkcs10, sP10, errText);
  });
}

int CQuenlidaNew::ExportPKCS10(std::string sDeviceSN, std::string sContainerName, std::string sDN,
                               int bSign, std::string& sP10, std::string& errText) {
  const char* fn = "CQuenlidaNew::ExportPKCS10";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->ExportPKCS10(Text(sDeviceSN).get(), Text(sContainerName).get(), Text(sDN).get(),
                              bSign, text.out()));
    return TextOf(fn, token, text, tarnwick::kErrExportPkcs10, sP10, errText);
  });
}

int CQuenlidaNew::ExportPubKey(std::string sDeviceSN, std::string sContainerName, int bSign,
                               std::string& sPubKey, std::string& errText) {
  const char* fn = "CQuenlidaNew::ExportPubKey";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(
        token->ExportPubKey(Text(sDeviceSN).get(), Text(sContainerName).get(), bSign, text.out()));
    // If the control returns no key, reports code 0 and has no text, sPubKey becomes empty,
    // errText gets the own text and the code belonging to that text is returned.
    return TextOf(fn, token, text, tarnwick::OwnTextCode(kExportPubKeyText), sPubKey, errText,
                  &kExportPubKeyText);
  });
}

int CQuenlidaNew::GenerateKeyPair(std::string sDeviceSN, std::string sContainerName, int iKeyType,
                                  int bSign, std::string& errText) {
  const char* fn = "CQuenlidaNew::GenerateKeyPair";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t r = 0;
    Check(token->GenerateKeyPair(Text(sDeviceSN).get(), Text(sContainerName).get(), iKeyType, bSign,
                                 &r));
    return StatusOf(fn, token, r, tarnwick::kErrGenerateKeyPair, errText);
  });
}

int CQuenlidaNew::GetAllContainerName(std::string sDeviceSN, std::string& sContainers,
                                      std::string& errText) {
  const char* fn = "CQuenlidaNew::GetAllContainerName";
  (void)errText;  // the list is its own answer: nothing of the control explains it
  // A token before its enrolment has no containers: the empty list is an answer, as a count of 0
  // is, not a failure.
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->GetAllContainerName(Text(sDeviceSN).get(), text.out()));
    // Converted here and not through TextOf, which would turn the empty list of a new token into a
    // failure.
    sContainers = text.toAnsi();
    CTL_LOG(fn, "listed, %zu bytes", sContainers.size());
    return 0;
  });
}

int CQuenlidaNew::GetAllDeviceSN(std::string& sDeviceSNs, std::string& errText) {
  const char* fn = "CQuenlidaNew::GetAllDeviceSN";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->GetAllDeviceSN(text.out()));
    // Unlike the container list, an empty list of serials is a failure here. A caller that wants
    // "no token present" as an ordinary answer can use GetDeviceCount, where 0 succeeds. Several
    // serials come in one string, separated by "|".
    return TextOf(fn, token, text, tarnwick::kErrAllDeviceSn, sDeviceSNs, errText);
  });
}

int CQuenlidaNew::GetCertDn(std::string sDeviceSN, std::string& sCertDn, std::string& errText) {
  const char* fn = "CQuenlidaNew::GetCertDn";
  // The one operation that passes true at the end, so the control's library may be unloaded even
  // when no name was found.
  return WithToken(
      fn,
      [&](Igenreq* token) -> int {
        Bstr text;
        Check(token->GetCertDn(Text(sDeviceSN).get(), text.out()));
        return TextOf(fn, token, text, tarnwick::kErrCertDn, sCertDn, errText);
      },
      true);
}

int CQuenlidaNew::GetContainerCount(std::string sDeviceSN, int& lConNum, std::string& errText) {
  const char* fn = "CQuenlidaNew::GetContainerCount";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t n = 0;
    Check(token->GetContainerCount(Text(sDeviceSN).get(), &n));
    return CountOf(fn, token, n, tarnwick::kErrContainerCount, lConNum, errText);
  });
}

int CQuenlidaNew::GetDeviceCount(int& lDevNum, std::string& errText) {
  const char* fn = "CQuenlidaNew::GetDeviceCount";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t n = 0;
    Check(token->GetDeviceCount(&n));
    // No token plugged in gives a count of 0 and success; only a negative count is explained
    // through the last error.
    return CountOf(fn, token, n, tarnwick::kErrDeviceCount, lDevNum, errText);
  });
}

// The enrolment code asks for type 1 as the label and type 2 as the manufacturer. The type is
// passed on unchanged, and an empty field is answered as a failure.
int CQuenlidaNew::GetDeviceInfo(std::string sDeviceSN, int iType, std::string& sDeviceInfo,
                                std::string& errText) {
  const char* fn = "CQuenlidaNew::GetDeviceInfo";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->GetDeviceInfo(Text(sDeviceSN).get(), iType, text.out()));
    return TextOf(fn, token, text, tarnwick::kErrDeviceInfo, sDeviceInfo, errText);
  });
}

// Reads the last error from a new object, since the other operations have released theirs by the
// time they return. That is why each of them collects its own explanation before the release.
int CQuenlidaNew::QuenlidaGetLastError(int& code, std::string& text) {
  const char* fn = "CQuenlidaNew::QuenlidaGetLastError";
  return WithToken(fn, [&](Igenreq* token) -> int {
    code = GetInt(token, &Igenreq::LastErrorCode);
    text = GetText(token, &Igenreq::LastErrorText);
    // The return value tells whether the read worked, not whether an error was found: a code of 7
    // returns 0 with 7 in the output. A code of -5 goes on to the second read.
    if (code >= 0) return 0;
    // A negative code tells of the control's own trouble: its error is read again to explain it.
    const int32_t again = GetInt(token, &Igenreq::LastErrorCode);
    // The second read replaces the text but not the code. If the first gave -5 and the second
    // gives 0, the caller finds -5 in code, the second text, and kErrLastError as the return
    // value.
    text = GetText(token, &Igenreq::LastErrorText);
    CTL_LOG(fn, "failed, control code %d, \"%s\"", again, text.c_str());
    // Should the second read say 0, the failure still is one.
    return again != 0 ? again : int{tarnwick::kErrLastError};
  });
}

int CQuenlidaNew::ImportEncCert(std::string sDeviceSN, std::string sContainerName,
                                std::string sCert, std::string sPriKeyCipher,
                                std::string& errText) {
  const char* fn = "CQuenlidaNew::ImportEncCert";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t r = 0;
    Check(token->ImportEncCert(Text(sDeviceSN).get(), Text(sContainerName).get(), Text(sCert).get(),
                               Text(sPriKeyCipher).get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrImportEncCert, errText);
  });
}

int CQuenlidaNew::ImportSignCert(std::string sDeviceSN, std::string sContainerName,
                                 std::string sCert, std::string& errText) {
  const char* fn = "CQuenlidaNew::ImportSignCert";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t r = 0;
    Check(token->ImportSignCert(Text(sDeviceSN).get(), Text(sContainerName).get(),
                                Text(sCert).get(), &r));
    // Uses its own text on the same terms as ExportPubKey: only when the control gives code 0 with
    // an empty or "success" text.
    return StatusOf(fn, token, r, tarnwick::OwnTextCode(kImportSignCertText), errText,
                    &kImportSignCertText);
  });
}

// Returns 0 when the container exists; a missing one comes back as an error code with errText
// filled. CSP_KeyExists works the other way round, with 0 for absent and -1 for present, so the
// two answers must not be tested alike.
int CQuenlidaNew::IsContainerExist(std::string sDeviceSN, std::string sContainerName,
                                   std::string& errText) {
  const char* fn = "CQuenlidaNew::IsContainerExist";
  return WithToken(fn, [&](Igenreq* token) -> int {
    int32_t r = 0;
    Check(token->IsContainerExist(Text(sDeviceSN).get(), Text(sContainerName).get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrContainerExists, errText);
  });
}

int CQuenlidaNew::ReadFile(std::string sDeviceSN, std::string sFileName, std::string& sContent,
                           std::string& errText) {
  const char* fn = "CQuenlidaNew::ReadFile";
  return WithToken(fn, [&](Igenreq* token) -> int {
    Bstr text;
    Check(token->ReadFile(Text(sDeviceSN).get(), Text(sFileName).get(), text.out()));
    // TextOf cannot tell an empty file from a failed read, so both return an error code. Only the
    // size of the content is logged.
    return TextOf(fn, token, text, tarnwick::kErrReadFile, sContent, errText);
  });
}

int CQuenlidaNew::UnlockUserPass(std::string sDeviceSN, const std::string& sAdminPass,
                                 const std::string& sNewUserPass, std::string& errText) {
  const char* fn = "CQuenlidaNew::UnlockUserPass";
  return WithToken(fn, [&](Igenreq* token) -> int {
    // Admission is asked for the administrator PIN because that is the one the token checks here;
    // the new user PIN is only set, so the tries left on the user PIN do not matter.
    const PinAdmission::Ticket admitted = AdmitRequestPin(fn, token, sDeviceSN, PinOf::kAdmin);
    if (!admitted.admitted()) return tarnwick::kErrPinLastTry;
    SecretBstr adminPin(sAdminPass), userPin(sNewUserPass);
    int32_t r = 0;
    Check(token->UnlockUserPass(Text(sDeviceSN).get(), adminPin.get(), userPin.get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrUnlockUserPin, errText);
  });
}

int CQuenlidaNew::VerifyUserPin(std::string sDeviceSN, const std::string& sUserPin,
                                std::string& errText) {
  const char* fn = "CQuenlidaNew::VerifyUserPin";
  return WithToken(fn, [&](Igenreq* token) -> int {
    // The user PIN has its own count of tries, hence kUser here where the administrator operations
    // pass kAdmin. Asking for the wrong one would guard the wrong count.
    const PinAdmission::Ticket admitted = AdmitRequestPin(fn, token, sDeviceSN, PinOf::kUser);
    if (!admitted.admitted()) return tarnwick::kErrPinLastTry;
    SecretBstr pin(sUserPin);
    int32_t r = 0;
    Check(token->VerifyUserPin(Text(sDeviceSN).get(), pin.get(), &r));
    return StatusOf(fn, token, r, tarnwick::kErrVerifyUserPin, errText);
  });
}

int CQuenlidaNew::WriteFile(std::string sDeviceSN, std::string sFileName, std::string sContent,
                            int bPrivate, std::string& errText) {
  const char* fn = "CQuenlidaNew::WriteFile";
  return WithToken(fn, [&](Igenreq* token) -> int {
    // A token file may hold a secret of the page's: its copy is wiped like a PIN's.
    SecretBstr content(sContent);
    int32_t r = 0;
    Check(token->WriteFile(Text(sDeviceSN).get(), Text(sFileName).get(), content.get(), bPrivate,
                           &r));
    // StatusOf logs no size, so unlike ReadFile a successful write leaves no trace of how long the
    // content was.
    return StatusOf(fn, token, r, tarnwick::kErrWriteFile, errText);
  });
}
