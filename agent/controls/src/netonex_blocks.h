#pragma once
// The steps the NetONEX adapter's operations are made of: resolving the control's ProgIDs (with
// one repair where an operation has it), creating its objects, choosing a certificate, handing
// the flags on and explaining a soft failure. Only the adapter's sources include this.
#include <string>

#include "control_call.h"
#include "controls/netonex.h"
#include "netonex_interfaces.h"
#include "platform/com/guid.h"
#include "support/errors.h"

namespace netonex_blocks {

using controls::ComPtr;
using netonex_com::INetonexCertificate;
using netonex_com::INetonexCollection;
using netonex_com::INetonexMain;
using platform::com::CLSID;

using controls::kErrInitControl;  // a ProgID does not resolve
using controls::kErrUnknown;      // an exception inside the operation
// An object or interface is not given.
inline constexpr tarnwick::ErrorCode kErrComInterface = tarnwick::kErrComCreate;
// No certificate chosen.
inline constexpr tarnwick::ErrorCode kErrNoChoice = tarnwick::kErrCertChoiceCancelled;
// The main object is not created.
inline constexpr tarnwick::ErrorCode kErrMainObject = tarnwick::kErrNetonexCall;

// Both ProgIDs of the certificate collection must resolve; `clsid` gets the collection's.
// With `repair` a failure is repaired once and resolved again. 0, or `failCode`.
int ResolveCollection(const char* fn, const CNetOneX::RepairFn* repair, int failCode, CLSID* clsid);
// The main object's ProgID, with one repair when `repair` is given. 0 or kErrInitControl.
int ResolveMain(const char* fn, const CNetOneX::RepairFn* repair, CLSID* clsid);
// Logs, repairs the registration, logs the outcome and gives the registration a moment.
void Repair(const char* fn, const CNetOneX::RepairFn& repair);

// 0 with the object, or kErrComInterface.
int CreateCollection(const char* fn, const CLSID& clsid, ComPtr<INetonexCollection>* out);
// 0 with the object, or `failCode`.
int CreateMain(const char* fn, const CLSID& clsid, int failCode, ComPtr<INetonexMain>* out);

// The main object (kErrMainObject when it is not created) and the collection it gives
// (kErrComInterface when none).
int OpenMainCollection(const char* fn, ComPtr<INetonexMain>* main,
                       ComPtr<INetonexCollection>* collection);

// The user's choice in the control's dialog among the certificates the selection value loads.
int ChooseByDialog(const char* fn, INetonexCollection* collection, int selection,
                   ComPtr<INetonexCertificate>* chosen);
// With defaultSelect 1 a single loaded certificate is taken without asking (none: kErrNoChoice);
// else, and with several, the dialog.
int ChooseByDefault(const char* fn, INetonexCollection* collection, int selection,
                    int defaultSelect, ComPtr<INetonexCertificate>* chosen);
// The certificate a text names (no dialog, also for an empty text).
int ChooseByText(const char* fn, INetonexCollection* collection, const std::string& text,
                 ComPtr<INetonexCertificate>* chosen);

// The collection's debug flag; the control's answer is not looked at.
void PutDebugUnchecked(INetonexCollection* collection, int debug);
// The certificate's debug and quiet flags.
void SetCertificateFlags(INetonexCertificate* cert, int debug, int quiet);
// An empty result explained by the certificate's last error: its code, or `ownCode` when the
// control reports 0 (a failure is never answered as success), with its text.
int LastError(const char* fn, INetonexCertificate* cert, int ownCode, std::string* error);
}  // namespace netonex_blocks
