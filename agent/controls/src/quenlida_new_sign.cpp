// Certificate choice, signing, verification and certificate information of the Quenlida adapter.
#include <cstdio>

#include "control_call.h"
#include "controls/quenlida_new.h"
#include "kept_certificates.h"
#include "last_pin_try.h"
#include "platform/com/runtime.h"
#include "platform/winerror.h"
#include "quenlida_interfaces.h"
#include "support/log.h"
#include "support/textconv.h"

using namespace controls;
using controls::CertUse;
using controls::KeptCertificate;
using controls::KeptCertificates;
using quenlida_com::ICertCollectionX;
using quenlida_com::ICertObjectX;
using quenlida_com::IPkcs7VerifyX;
using tarnwick::kErrCertChoiceCancelled;
using tarnwick::kErrCertObject;
using tarnwick::kErrNoCertificate;
using tarnwick::kErrP7Load;
using tarnwick::kErrP7Verify;
using tarnwick::kErrPkcs1Sign;
using tarnwick::kErrPkcs7Sign;

namespace {

// The user's PIN is checked on the chosen certificate before it signs. 0 when accepted; else the
// control's answer (above 0: the tries left) with errText explaining it. The PIN is not logged.
// It comes from the page, so it is not tried when only the user's last try is left.
int CheckPin(const char* fn, ICertObjectX* cert, const std::string& serial, const std::string& pwd,
             std::string* errText) {
  // Held in a named variable so that the ticket lives until the function returns and so spans the
  // VerifyPIN call. A temporary would end before the PIN is presented.
  const PinAdmission::Ticket admitted = AdmitRequestPin(fn, nullptr, serial, PinOf::kUser);
  // Leaves before VerifyPIN, so a request that is not admitted never presents its PIN to the
  // control.
  if (!admitted.admitted()) return tarnwick::kErrPinLastTry;
  int32_t r = 0;
  {
    // The inner block ends the life of this copy of the PIN as soon as the control has answered,
    // before a text is built or a record written.
    SecretBstr pin(pwd);
    Check(cert->VerifyPIN(pin.get(), &r));
  }
  if (r == 0) return 0;
  CTL_LOG(fn, "VerifyPIN refused the PIN, result %d", r);
  std::string text = GetText(cert, &ICertObjectX::LastErrorText);
  // Only a positive result is a number of tries. With r = 3 the control's own text gets a suffix
  // ending in 3; with a negative r the text is left as it is.
  if (r > 0) {
    // In UTF-8 the fixed part takes 22 bytes and a positive int32_t at most ten digits, so 64
    // leaves room to spare. A longer wording needs this checked again, since snprintf would cut
    // it.
    char left[64];
    std::snprintf(left, sizeof left, ",剩余尝试次数：%d", r);
    text += tarnwick::AnsiText(left);
  }
  *errText = text.empty() ? "ERR_VERIFY_USERPIN" : text;
  // The raw result is returned, not one of the kErr codes, and Sign passes it on: with two tries
  // left the caller gets 2.
  return r;
}

// A text of the chosen certificate, read once when it is a kept one.
std::string TextOf(ICertObjectX* chosen, KeptCertificate* kept,
                   const std::string& (KeptCertificate::*keptText)(),
                   HRESULT (ICertObjectX::*method)(BSTR*)) {
  // keptText and method must name the same property, or the answer would depend on whether the
  // certificate happens to be kept.
  return kept ? (kept->*keptText)() : GetText(chosen, method);
}

}  // namespace

// Reaches only the store of the calling thread. Objects kept by another thread have to be released
// by a call made on that thread.
void CQuenlidaNew::ReleaseThreadObjects() { KeptCertificates::OfThisThread().Release(); }

// Finds the certificate for an operation, from the thread's kept objects if allowed, else from a
// new collection. On success chosen is set; kept is non-null only when chosen is a kept object,
// and TextOf then takes its texts from there. use tells the store what the coming operation will
// do to the object.
int CQuenlidaNew::Choose(const char* fn, const std::string& cert, const std::string& finger,
                         const CertChoice& choice, const CertUse& use, bool mayKeep,
                         const std::function<void(ICertCollectionX*)>& prepare,
                         ComPtr<ICertCollectionX>* collection, ComPtr<ICertObjectX>* chosen,
                         KeptCertificate** kept, std::string* errText) {
  *kept = nullptr;
  // A choice through the dialog never comes here: without a certificate or thumbprint there is
  // nothing to look up, and filters would have to be set on the shared collection.
  if (keeping_ == Keeping::kPerThread && mayKeep && (!cert.empty() || !finger.empty())) {
    KeptCertificates& thread = KeptCertificates::OfThisThread();
    // Kept certificates are found by thumbprint alone. When content is given it wins, so the
    // lookup is skipped even if a thumbprint stands beside it, though the thread's collection is
    // still used.
    if (cert.empty()) *kept = thread.Find(finger, use);
    if (!*kept) {
      // Two outcomes differ here: a nonzero code ends the choice, while 0 with no collection falls
      // through to the creation of a new one below.
      if (int rc = thread.Collection(fn, collection)) return rc;
      if (*collection) {
        const int code =
            ChooseCertificate(fn, collection->get(), cert, finger, choice, chosen, errText);
        if (code != 0) return code;
        // Only a certificate found by thumbprint is kept. One made from content is used for this
        // operation and then dropped by the caller.
        if (cert.empty()) *kept = thread.Keep(finger, *chosen);
      }
    }
    // Reached both by a hit in Find and by a fresh Keep. After a hit collection is still null
    // although the result is 0, so callers must work through chosen and not through collection.
    if (*kept) {
      *chosen = (*kept)->object();
      (*kept)->Used(use);
      return 0;
    }
    // The certificate was taken from the thread's collection but is not kept, as happens when it
    // was given by content. chosen is already set, so choosing again would be wasted work.
    if (*collection) return 0;
  }
  if (CreateObject(fn, collection) != 0) return kErrInitControl;
  // prepare sees only a collection made for this call, and sees it before the choice, since
  // filters set afterwards could not affect what is loaded.
  if (prepare) prepare(collection->get());
  return ChooseCertificate(fn, collection->get(), cert, finger, choice, chosen, errText);
}

// Takes a named certificate directly; otherwise sets the filters, loads, and picks the only match
// or asks the user. Returns 0 only with chosen set. errText is written only when a named
// certificate is not available; the other failures return a code alone.
int CQuenlidaNew::ChooseCertificate(const char* fn, ICertCollectionX* collection,
                                    const std::string& cert, const std::string& finger,
                                    const CertChoice& choice, ComPtr<ICertObjectX>* chosen,
                                    std::string* errText) {
  if (!cert.empty() || !finger.empty()) {
    // A certificate named by the page: its content wins over a thumbprint given beside it.
    if (!cert.empty())
      Check(collection->CreateFromBase64(Bstr::fromAnsi(cert).get(), chosen->put()));
    else
      Check(collection->FindByFinger(Bstr::fromAnsi(finger).get(), chosen->put()));
    // The call can pass Check and still yield no object. The explanation is then asked of the
    // collection, as there is no certificate to ask.
    if (*chosen) return 0;
    const int code = Explain(collection, kErrCertObject, "", errText);
    CTL_LOG(fn, "the named certificate is not available, code %d", code);
    return code;
  }
  // Two kinds of filter that are not mixed: by interface and key usage, or by subject and issuer
  // texts. With filtersSet, keyUsage and cryptoInterface of choice are ignored; GetCertInfo sets
  // those two in its prepare step.
  if (!choice.filtersSet) {
    if (choice.cryptoInterface > 0) Check(collection->CryptoInterface(choice.cryptoInterface));
    Check(collection->KeyUsage(choice.keyUsage));
  } else {
    if (!choice.subjectContains.empty())
      PutText(collection, &ICertCollectionX::SubjectContains, choice.subjectContains);
    if (!choice.issuerContains.empty())
      PutText(collection, &ICertCollectionX::IssuerContains, choice.issuerContains);
  }
  // Has to follow the filters, because the count it returns drives the decisions below.
  const int32_t count = GetInt(collection, &ICertCollectionX::Load);
  // With nothing loaded, noCertErr = 1 returns an error at once; any other value goes on to the
  // dialog, even though it has nothing to offer.
  if (choice.fullRule && count == 0 && choice.noCertErr == 1) {
    CTL_LOG(fn, "no certificate found");
    return kErrNoCertificate;
  }
  // With defaultSelect = 1 a single loaded certificate is taken without asking. Two loaded
  // certificates open the dialog whatever defaultSelect says.
  if (choice.fullRule && count == 1 && choice.defaultSelect == 1) {
    Check(collection->GetAt(0, chosen->put()));
    if (*chosen) return 0;
    CTL_LOG(fn, "the only certificate cannot be taken");
    return kErrCertObject;
  }
  // The dialog reports a refusal by leaving chosen empty, which is returned as a cancelled choice.
  Check(collection->SelectCertificateDialog(chosen->put()));
  if (*chosen) return 0;
  CTL_LOG(fn, "no certificate chosen, %d loaded", count);
  return kErrCertChoiceCancelled;
}

// The common path of all signing methods: choose, set the algorithm, check the PIN if there is
// one, sign, then describe the certificate. call says which control method to use, where alg goes
// and how to report a failure. A null pwd means no PIN check and a null base64Data means no
// encoded copy is wanted.
int CQuenlidaNew::Sign(const char* fn, const SignCall& call, const CertChoice& choice,
                       const std::string& data, std::string& cert, std::string& finger,
                       const std::string* pwd, int detach, std::string& signData,
                       const std::string& alg, std::string* base64Data, std::string& errText) {
  CTL_LOG(fn, "start, %zu bytes, alg \"%s\"", data.size(), alg.c_str());
  return Guard(fn, [&]() -> int {
    std::string outSign, outCert = cert, outFinger, err;
    int code = 0;
    {
      FreeUnusedLibrariesOnExit freeLibraries;
      CertUse use;
      // These flags announce the property writes made further down and must use the same
      // conditions. If they drift apart, the store is told something else than what is done to a
      // kept object. With kAlgToCall neither is set, because no property is written.
      if (call.alg == SignCall::kPutPkcs1Alg && !alg.empty()) use.puts = CertUse::kPkcs1Alg;
      if (call.alg == SignCall::kPutPkcs7Alg && !alg.empty()) use.puts = CertUse::kPkcs7Alg;
      use.usesKey = true;
      // The same condition as the PIN check below: a null pointer and an empty PIN both mean that
      // none is verified here.
      use.verifiesPinFirst = pwd && !pwd->empty();
      ComPtr<ICertCollectionX> collection;
      ComPtr<ICertObjectX> chosen;
      KeptCertificate* kept = nullptr;
      code =
          Choose(fn, cert, finger, choice, use, true, nullptr, &collection, &chosen, &kept, &err);
      if (code != 0) {
        if (!err.empty()) errText = err;
        return code;
      }
      if (call.alg == SignCall::kPutPkcs1Alg && !alg.empty())
        PutText(chosen.get(), &ICertObjectX::Pkcs1Alg, alg);
      else if (call.alg == SignCall::kPutPkcs7Alg && !alg.empty())
        PutText(chosen.get(), &ICertObjectX::Pkcs7Alg, alg);
      // Comes before signing, and a refusal returns at once, so signData, cert and finger keep the
      // caller's values. The device serial is needed first because CheckPin asks for admission
      // under it.
      if (pwd && !pwd->empty()) {
        const std::string serial =
            TextOf(chosen.get(), kept, &KeptCertificate::DeviceSN, &ICertObjectX::DeviceSN);
        code = CheckPin(fn, chosen.get(), serial, *pwd, &err);
        if (code != 0) {
          errText = err;
          return code;
        }
      }
      // The lambda keeps the COM string and the variant only as long as the call needs them and
      // gives back a plain string. A method not listed in the switch would leave result unset and
      // be treated like any other empty signature.
      outSign = [&] {
        Bstr result;
        const Variant value = Variant::fromAnsi(data);
        switch (call.method) {
          case SignCall::kPkcs1Sign:
            Check(chosen->Pkcs1Sign(value.get(), result.out()));
            break;
          case SignCall::kPkcs1SignUtf8:
            Check(chosen->Pkcs1SignUtf8(value.get(), result.out()));
            break;
          case SignCall::kPkcs1SignDigest:
            // The algorithm goes with the digest, even when empty.
            Check(chosen->Pkcs1SignDigest(value.get(), Bstr::fromAnsi(alg).get(), result.out()));
            break;
          case SignCall::kPkcs1SignBase64:
            // This method takes a plain string instead of a variant, so data is converted again
            // and value is not used.
            Check(chosen->Pkcs1SignBase64(Bstr::fromAnsi(data).get(), result.out()));
            break;
          case SignCall::kPkcs7Sign:
            // The only method that receives detach; the PKCS#1 callers pass 0, which goes nowhere.
            Check(chosen->Pkcs7Sign(value.get(), detach, result.out()));
            break;
        }
        return result.toAnsi();
      }();
      // Does not return: the certificate is still read below, so the caller learns which one
      // failed to sign.
      if (outSign.empty()) {
        code = Explain(chosen.get(), call.ownCode, call.ownText, &err);
        CTL_LOG(fn, "signing failed, code %d", code);
      }
      // As in WithPlainChoice, content given by the caller is returned as it came, and is read
      // only when it was not given.
      if (cert.empty())
        outCert = TextOf(chosen.get(), kept, &KeptCertificate::Content, &ICertObjectX::Content);
      outFinger =
          TextOf(chosen.get(), kept, &KeptCertificate::Thumbprint, &ICertObjectX::ThumbprintSHA1);
    }
    std::string outBase64;
    // Done after the block, once the COM objects are gone, and also when signing failed. The error
    // text of the encoding is dropped so that it cannot replace the explanation of the signature.
    if (base64Data) {
      std::string ignored;
      Base64EncodeString(data, outBase64, ignored);
      *base64Data = outBase64;
    }
    // Outputs are assigned only here, after everything that can throw in the block. After a failed
    // signing signData becomes empty and errText gets the reason; on success errText is left
    // alone.
    signData = outSign;
    cert = outCert;
    finger = outFinger;
    if (code != 0) errText = err;
    if (code == 0) CTL_LOG(fn, "signed, signature %zu bytes", outSign.size());
    return code;
  });
}

// Signs without a PIN of its own: pwd is null, so CheckPin is not called. fullRule keeps its
// default, and defaultSelect and noCertErr are handed over for ChooseCertificate to apply.
int CQuenlidaNew::Pkcs1(std::string data, std::string& cert, std::string& finger,
                        std::string& signData, std::string alg, std::string& base64Data,
                        std::string& errText, int cryptoInterface, int defaultSelect,
                        int noCertErr) {
  const SignCall call{SignCall::kPkcs1Sign, SignCall::kPutPkcs1Alg, kErrPkcs1Sign, "pkcs1 empty"};
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Sign("CQuenlidaNew::Pkcs1", call, choice, data, cert, finger, nullptr, 0, signData, alg,
              &base64Data, errText);
}

// Takes a PIN and turns the full rule off, so there are no defaultSelect and noCertErr to pass. If
// neither cert nor finger is given, ChooseCertificate still ends in the dialog.
int CQuenlidaNew::Pkcs1Silent(std::string data, std::string& cert, std::string& finger,
                              const std::string& pwd, std::string& signData, std::string alg,
                              std::string& base64Data, std::string& errText, int cryptoInterface) {
  const SignCall call{SignCall::kPkcs1Sign, SignCall::kPutPkcs1Alg, kErrPkcs1Sign, "pkcs1 empty"};
  CertChoice choice;
  choice.fullRule = false;
  choice.cryptoInterface = cryptoInterface;
  return Sign("CQuenlidaNew::Pkcs1Silent", call, choice, data, cert, finger, &pwd, 0, signData, alg,
              &base64Data, errText);
}

// Uses kAlgToCall: alg is an argument of the control's digest method and is not written to the
// certificate object, so a kept object does not have its algorithm changed by this call.
int CQuenlidaNew::Pkcs1Digest(std::string data, std::string& cert, std::string& finger,
                              const std::string& pwd, std::string& signData, std::string alg,
                              std::string& base64Data, std::string& errText, int cryptoInterface,
                              int defaultSelect, int noCertErr) {
  const SignCall call{SignCall::kPkcs1SignDigest, SignCall::kAlgToCall, kErrPkcs1Sign,
                      "pkcs1 empty"};
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Sign("CQuenlidaNew::Pkcs1Digest", call, choice, data, cert, finger, &pwd, 0, signData, alg,
              &base64Data, errText);
}

// Hands data to the control as it stands, without decoding it. base64Data is made by Sign from
// that same text, as for the other PKCS#1 methods.
int CQuenlidaNew::Pkcs1Base64(std::string data, std::string& cert, std::string& finger,
                              const std::string& pwd, std::string& signData, std::string alg,
                              std::string& base64Data, std::string& errText, int cryptoInterface,
                              int defaultSelect, int noCertErr) {
  const SignCall call{SignCall::kPkcs1SignBase64, SignCall::kPutPkcs1Alg, kErrPkcs1Sign,
                      "PKCS1Base64 empty"};
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Sign("CQuenlidaNew::Pkcs1Base64", call, choice, data, cert, finger, &pwd, 0, signData, alg,
              &base64Data, errText);
}

// Shares its failure code and text with Pkcs1Base64, so in the log it is the method name that
// tells the two apart.
int CQuenlidaNew::Pkcs1Utf8String(std::string data, std::string& cert, std::string& finger,
                                  const std::string& pwd, std::string& signData, std::string alg,
                                  std::string& base64Data, std::string& errText,
                                  int cryptoInterface, int defaultSelect, int noCertErr) {
  const SignCall call{SignCall::kPkcs1SignUtf8, SignCall::kPutPkcs1Alg, kErrPkcs1Sign,
                      "PKCS1Base64 empty"};
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Sign("CQuenlidaNew::Pkcs1Utf8String", call, choice, data, cert, finger, &pwd, 0, signData,
              alg, &base64Data, errText);
}

// Unlike the PKCS#1 methods it returns no encoded copy of data, hence the null, and writes alg to
// the Pkcs7Alg property. detach is passed to the control unchanged.
int CQuenlidaNew::Pkcs7(std::string data, std::string& cert, std::string& finger, int detach,
                        std::string& signData, std::string alg, std::string& errText,
                        int cryptoInterface, int defaultSelect, int noCertErr) {
  const SignCall call{SignCall::kPkcs7Sign, SignCall::kPutPkcs7Alg, kErrPkcs7Sign, "pkcs7 empty"};
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Sign("CQuenlidaNew::Pkcs7", call, choice, data, cert, finger, nullptr, detach, signData,
              alg, nullptr, errText);
}

// Pkcs7 with a PIN and without the full rule, in the same way as Pkcs1Silent relates to Pkcs1.
int CQuenlidaNew::Pkcs7Silent(std::string data, std::string& cert, std::string& finger,
                              const std::string& pwd, int detach, std::string& signData,
                              std::string alg, std::string& errText, int cryptoInterface) {
  const SignCall call{SignCall::kPkcs7Sign, SignCall::kPutPkcs7Alg, kErrPkcs7Sign, "pkcs7 empty"};
  CertChoice choice;
  choice.fullRule = false;
  choice.cryptoInterface = cryptoInterface;
  return Sign("CQuenlidaNew::Pkcs7Silent", call, choice, data, cert, finger, &pwd, detach, signData,
              alg, nullptr, errText);
}

// The common path of both PKCS#1 verifications; digest selects the control's method. It runs like
// Sign but has no PIN and no use of the key to announce. On success and after a failed
// verification alike, cert and finger describe the certificate that was used.
int CQuenlidaNew::Pkcs1VerifyWith(const char* fn, bool digest, const CertChoice& choice,
                                  const std::string& base64Data, std::string& cert,
                                  std::string& finger, const std::string& signData,
                                  const std::string& alg, std::string& errText) {
  CTL_LOG(fn, "start, data %zu bytes, signature %zu bytes", base64Data.size(), signData.size());
  return Guard(fn, [&]() -> int {
    std::string outCert = cert, outFinger, err;
    int code = 0;
    {
      FreeUnusedLibrariesOnExit freeLibraries;
      CertUse use;
      // Must match the property writes below. With alg given, a digest verification sets both bits
      // and a plain one only kPkcs1Alg; with an empty alg nothing is written and nothing
      // announced.
      if (!alg.empty()) use.puts = CertUse::kPkcs1Alg | (digest ? CertUse::kPkcs7Alg : 0u);
      ComPtr<ICertCollectionX> collection;
      ComPtr<ICertObjectX> chosen;
      KeptCertificate* kept = nullptr;
      code =
          Choose(fn, cert, finger, choice, use, true, nullptr, &collection, &chosen, &kept, &err);
      if (code != 0) {
        if (!err.empty()) errText = err;
        return code;
      }
      if (!alg.empty()) {
        PutText(chosen.get(), &ICertObjectX::Pkcs1Alg, alg);
        // The digest verification gets the algorithm in both properties, so a change here needs
        // the same change in use.puts.
        if (digest) PutText(chosen.get(), &ICertObjectX::Pkcs7Alg, alg);
      }
      int32_t r = 0;
      // The control takes the signature first and the data second, the reverse of this method's
      // own parameters. Both are variants, so the compiler would not notice a swap.
      const Variant signature = Variant::fromAnsi(signData),
                    signedData = Variant::fromAnsi(base64Data);
      if (digest)
        Check(chosen->Pkcs1VerifyDigest(signature.get(), signedData.get(), &r));
      else
        Check(chosen->Pkcs1Verify(signature.get(), signedData.get(), &r));
      // Continues after a failure so that the certificate can be described. The code is the one
      // signing uses; the text given to Explain names the verification.
      if (r != 0) {
        code = Explain(chosen.get(), kErrPkcs1Sign, "pkcs1 verify err", &err);
        CTL_LOG(fn, "not verified, result %d, code %d", r, code);
      }
      if (cert.empty())
        outCert = TextOf(chosen.get(), kept, &KeptCertificate::Content, &ICertObjectX::Content);
      outFinger =
          TextOf(chosen.get(), kept, &KeptCertificate::Thumbprint, &ICertObjectX::ThumbprintSHA1);
    }
    cert = outCert;
    finger = outFinger;
    if (code != 0) errText = err;
    return code;
  });
}

// Passes fullRule = false, so a call that names no certificate goes to the dialog even with a
// single match.
int CQuenlidaNew::Pkcs1Verify(std::string base64Data, std::string& cert, std::string& finger,
                              std::string signData, std::string alg, std::string& errText,
                              int cryptoInterface) {
  CertChoice choice;
  choice.fullRule = false;
  choice.cryptoInterface = cryptoInterface;
  return Pkcs1VerifyWith("CQuenlidaNew::Pkcs1Verify", false, choice, base64Data, cert, finger,
                         signData, alg, errText);
}

// Applies defaultSelect and noCertErr, which Pkcs1Verify does not offer, and selects the digest
// method.
int CQuenlidaNew::Pkcs1VerifyDigest(std::string base64Data, std::string& cert, std::string& finger,
                                    std::string signData, std::string alg, std::string& errText,
                                    int cryptoInterface, int defaultSelect, int noCertErr) {
  CertChoice choice;
  choice.cryptoInterface = cryptoInterface;
  choice.defaultSelect = defaultSelect;
  choice.noCertErr = noCertErr;
  return Pkcs1VerifyWith("CQuenlidaNew::Pkcs1VerifyDigest", true, choice, base64Data, cert, finger,
                         signData, alg, errText);
}

// Works on the control's verifier object and needs no certificate choice. data goes both ways:
// with detach = 1 it brings the content that was signed, and on success it is replaced by the
// content the verifier reports. On failure data, base64Data and cert keep their values.
int CQuenlidaNew::Pkcs7Verify(std::string signData, int detach, std::string& data,
                              std::string& base64Data, std::string& cert, std::string& errText) {
  TW_LOG("CQuenlidaNew::Pkcs7Verify", "start, signature %zu bytes, detach %d", signData.size(),
         detach);
  constexpr const char* fn = "CQuenlidaNew::Pkcs7Verify";
  return Guard(fn, [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    ComPtr<IPkcs7VerifyX> verifier;
    if (CreateObject(fn, &verifier) != 0) return kErrInitControl;
    // A COM boolean is -1 when true, so it is tested for being nonzero below and must not be
    // compared with 1.
    platform::com::VARIANT_BOOL loaded = platform::com::VARIANT_FALSE;
    Check(verifier->LoadSignedData(Variant::fromAnsi(signData).get(), &loaded));
    std::string err;
    if (!loaded) {
      const int code = Explain(verifier.get(), kErrP7Load, "", &err);
      TW_LOG("CQuenlidaNew::Pkcs7Verify", "signed data not loaded, code %d", code);
      if (!err.empty()) errText = err;
      return code;
    }
    // Has to be set before Verify, which is given no data of its own. With any other value of
    // detach, what the caller put in data is not used.
    if (detach == 1) PutText(verifier.get(), &IPkcs7VerifyX::DetachedData, data);
    const int32_t r = GetInt(verifier.get(), &IPkcs7VerifyX::Verify);
    if (r != 0) {
      const int code = Explain(verifier.get(), kErrP7Verify, "pkcs7 verify faild", &err);
      TW_LOG("CQuenlidaNew::Pkcs7Verify", "not verified, result %d, code %d", r, code);
      errText = err;
      return code;
    }
    // Starts from the caller's value, so cert is unchanged if the verifier has no signer
    // certificate to give.
    std::string outCert = cert;
    {
      ComPtr<ICertObjectX> signer;
      // Index 0 is the first signer; certificates of further signers are not returned.
      Check(verifier->SignerCert(0, signer.put()));
      if (signer) outCert = GetText(signer.get(), &ICertObjectX::Content);
    }
    // Both forms are read before the first output is assigned, so an exception in either read
    // leaves all three outputs as they were.
    std::string content = GetText(verifier.get(), &IPkcs7VerifyX::SignedContent);
    std::string contentBase64 = GetText(verifier.get(), &IPkcs7VerifyX::SignedContentBase64);
    cert = outCert;
    data = content;
    base64Data = contentBase64;
    TW_LOG("CQuenlidaNew::Pkcs7Verify", "verified, content %zu bytes", content.size());
    return 0;
  });
}

// Chooses a certificate and copies its properties into info. info is replaced as a whole and only
// after every read has succeeded; on failure it stays as it was.
int CQuenlidaNew::GetCertInfo(int keyUsage, std::string cert, std::string finger, CertInfo& info,
                              std::string& errText, int cryptoInterface, int defaultSelect,
                              std::string subjectContains, std::string issuerContains,
                              int noCertErr) {
  constexpr const char* fn = "CQuenlidaNew::GetCertInfo";
  TW_LOG("CQuenlidaNew::GetCertInfo", "start, keyUsage %d", keyUsage);
  return Guard(fn, [&]() -> int {
    FreeUnusedLibrariesOnExit freeLibraries;
    CertChoice choice;
    choice.defaultSelect = defaultSelect;
    choice.noCertErr = noCertErr;
    // Makes ChooseCertificate use the subject and issuer texts and skip its own key usage and
    // interface filters, which are set by the lambda below.
    choice.filtersSet = true;
    choice.subjectContains = subjectContains;
    choice.issuerContains = issuerContains;
    ComPtr<ICertCollectionX> collection;
    ComPtr<ICertObjectX> chosen;
    KeptCertificate* kept = nullptr;
    std::string err;
    // The filters go to the collection before the choice, even one by thumbprint; a kept
    // collection is never given one.
    const bool mayKeep = keyUsage == 0 && cryptoInterface <= 0;
    CertUse use;
    // This method only reads properties, so an algorithm left on a kept object by an earlier
    // signature makes no difference to it.
    use.algorithmsMatter = false;
    const int code = Choose(
        fn, cert, finger, choice, use, mayKeep,
        [&](ICertCollectionX* made) {
          // A keyUsage of 0 or a cryptoInterface of 0 or less sets no filter. These are exactly
          // the values for which mayKeep is true, so this step is never needed for the thread's
          // collection; the two conditions must change together.
          if (keyUsage != 0) Check(made->KeyUsage(keyUsage));
          if (cryptoInterface > 0) Check(made->CryptoInterface(cryptoInterface));
        },
        &collection, &chosen, &kept, &err);
    // The empty collection singles out a failed creation from the same code arriving in another
    // way. Only then is the system's last error worth recording.
    if (code == kErrInitControl && !collection) {
      TW_LOG("CQuenlidaNew::GetCertInfo", "no collection object, last error %ld",
             platform::lastError());
      return code;
    }
    if (code != 0) {
      if (!err.empty()) errText = err;
      return code;
    }
    ICertObjectX* c = chosen.get();
    // Starts as a copy of info so that fields not filled here keep the caller's values.
    CertInfo out = info;
    out.Subject = GetText(c, &ICertObjectX::Subject);
    // Thumbprint and content can come from the kept certificate; the properties read with GetText
    // and GetInt are asked of the object on each call.
    out.ThumbprintSHA1 =
        TextOf(c, kept, &KeptCertificate::Thumbprint, &ICertObjectX::ThumbprintSHA1);
    out.ThumbprintMD5 = GetText(c, &ICertObjectX::ThumbprintMD5);
    out.Content = TextOf(c, kept, &KeptCertificate::Content, &ICertObjectX::Content);
    out.SerialNumber = GetText(c, &ICertObjectX::SerialNumber);
    out.Issuer = GetText(c, &ICertObjectX::Issuer);
    out.SignatureAlgorithm = GetText(c, &ICertObjectX::SignatureAlgorithm);
    out.NotBeforeSystemTime = GetText(c, &ICertObjectX::NotBeforeSystemTime);
    out.NotAfterSystemTime = GetText(c, &ICertObjectX::NotAfterSystemTime);
    out.NotBeforeTimestamp = GetInt(c, &ICertObjectX::NotBeforeTimestamp);
    out.NotAfterTimestamp = GetInt(c, &ICertObjectX::NotAfterTimestamp);
    out.DeviceSN = GetText(c, &ICertObjectX::DeviceSN);
    info = out;
    return 0;
  });
}
