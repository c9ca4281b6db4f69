// Digital envelopes of texts and files, and PKCS#1 signatures of files, by the Quenlida adapter.
// No record carries the data, the opened content or a signature: only sizes and paths.
#include "control_call.h"
#include "controls/quenlida_new.h"
#include "quenlida_interfaces.h"
#include "support/base64.h"
#include "support/log.h"

using namespace controls;
using quenlida_com::ICertCollectionX;
using quenlida_com::ICertObjectX;
using tarnwick::kErrEnvOpen;
using tarnwick::kErrEnvSeal;
using tarnwick::kErrFileSign;
using tarnwick::kErrFileSignVerify;
using tarnwick::kErrLargeFileDecrypt;
using tarnwick::kErrLargeFileEncrypt;

namespace {

// The key-usage filters of the certificate choice: envelopes are sealed for, and opened with,
// encryption certificates; file signatures use signing certificates.
constexpr int kEnvelopeKeyUsage = 16;
// WithPlainChoice passes this on as CertChoice::keyUsage. It takes effect only when the caller
// gives neither a certificate nor a thumbprint, because ChooseCertificate returns a named
// certificate before it sets a filter.
constexpr int kSigningKeyUsage = 32;

}  // namespace

// Chooses a certificate, runs call on it and then hands the results back. call returns 0 or an
// error code and fills the err it is given; publish copies what call gathered into the caller's
// own outputs. If the choice fails, or an exception leaves the block, publish is not reached and
// cert and finger keep their values.
int CQuenlidaNew::WithPlainChoice(const char* fn, int keyUsage, int cryptoInterface,
                                  std::string& cert, std::string& finger, std::string& errText,
                                  const CertCall& call, const std::function<void()>& publish) {
  return Guard(fn, [&]() -> int {
    std::string outCert = cert, outFinger, err;
    int code = 0;
    {
      // Declared first so that it is destroyed last, after chosen and collection have let go of
      // their objects. Moving it below them would run its destructor while they still hold
      // interfaces.
      FreeUnusedLibrariesOnExit freeLibraries;
      ComPtr<ICertCollectionX> collection;
      if (CreateObject(fn, &collection) != 0) return kErrInitControl;
      CertChoice choice;
      // Turns off both shortcuts of ChooseCertificate. With no certificate named, the dialog opens
      // even when none or exactly one is loaded.
      choice.fullRule = false;
      choice.keyUsage = keyUsage;
      choice.cryptoInterface = cryptoInterface;
      ComPtr<ICertObjectX> chosen;
      code = ChooseCertificate(fn, collection.get(), cert, finger, choice, &chosen, &err);
      if (code != 0) {
        // A cancelled dialog gives a code without a text; errText then keeps what the caller had
        // in it.
        if (!err.empty()) errText = err;
        return code;
      }
      // A failure is explained, and the certificate is still described: the page learns which
      // certificate failed.
      code = call(chosen.get(), &err);
      // A certificate given by content is handed back unchanged. Content is read only when the
      // choice was made by thumbprint or in the dialog, while the thumbprint below is read in
      // either case.
      if (cert.empty()) outCert = GetText(chosen.get(), &ICertObjectX::Content);
      outFinger = GetText(chosen.get(), &ICertObjectX::ThumbprintSHA1);
    }
    // Runs after a failed call too, so outputs set by publish are then overwritten with whatever
    // call gathered, often an empty string. It stays behind the block so that an exception while
    // reading the certificate changes no output.
    publish();
    cert = outCert;
    finger = outFinger;
    if (code != 0) errText = err;
    return code;
  });
}

// Seals data for the chosen certificate. envData receives the envelope and base64Data the Base64
// text that was sealed. When the control returns an empty envelope, base64Data is still filled and
// envData becomes empty; when the choice fails, neither is touched.
int CQuenlidaNew::EnvSeal(std::string data, std::string alg, std::string& cert, std::string& finger,
                          std::string& base64Data, std::string& envData, std::string& errText,
                          int cryptoInterface) {
  constexpr const char* fn = "CQuenlidaNew::EnvSeal";
  CTL_LOG(fn, "start, %zu bytes, alg \"%s\"", data.size(), alg.c_str());
  std::string sealed, encoded;
  const int code = WithPlainChoice(
      fn, kEnvelopeKeyUsage, cryptoInterface, cert, finger, errText,
      [&](ICertObjectX* chosen, std::string* err) -> int {
        // An empty alg writes nothing, so the object keeps the algorithm it already has.
        if (!alg.empty()) PutText(chosen, &ICertObjectX::EnvAlg, alg);
        // The envelope holds the Base64 text, made here and not by the control, so that what
        // is sealed does not depend on the control's codec.
        encoded = tarnwick::CBase64().EncodeString(data);
        Bstr result;
        Check(chosen->EnvSeal(Variant::fromAnsi(encoded).get(), result.out()));
        sealed = result.toAnsi();
        // The call gives back a text and no result number, so an empty envelope is the sign of
        // failure.
        if (!sealed.empty()) return 0;
        const int failed = Explain(chosen, kErrEnvSeal, "env empty", err);
        CTL_LOG(fn, "sealing failed, code %d", failed);
        return failed;
      },
      [&] {
        base64Data = encoded;
        envData = sealed;
      });
  if (code == 0) CTL_LOG(fn, "sealed, envelope %zu bytes", sealed.size());
  return code;
}

// The reverse of EnvSeal: base64Data receives the opened content as it came, and envData its
// decoded form. An envelope whose content is "YWJj" gives "YWJj" in base64Data and "abc" in
// envData.
int CQuenlidaNew::EnvOpen(std::string data, std::string& cert, std::string& finger,
                          std::string& envData, std::string& base64Data, std::string& errText,
                          int cryptoInterface) {
  constexpr const char* fn = "CQuenlidaNew::EnvOpen";
  CTL_LOG(fn, "start, envelope %zu bytes", data.size());
  std::string opened, decoded;
  const int code = WithPlainChoice(
      fn, kEnvelopeKeyUsage, cryptoInterface, cert, finger, errText,
      [&](ICertObjectX* chosen, std::string* err) -> int {
        Bstr result;
        Check(chosen->EnvOpen(Variant::fromAnsi(data).get(), result.out()));
        opened = result.toAnsi();
        // Decoded whatever came back: an empty content decodes to nothing.
        decoded = tarnwick::CBase64().DecodeString(opened);
        // Judged on the text the control returned, not on its decoded form.
        if (!opened.empty()) return 0;
        // The text envelopes share one code; the text tells an opening from a sealing.
        const int failed = Explain(chosen, kErrEnvSeal, "env open empty", err);
        CTL_LOG(fn, "opening failed, code %d", failed);
        return failed;
      },
      [&] {
        base64Data = opened;
        envData = decoded;
      });
  if (code == 0) CTL_LOG(fn, "opened, content %zu bytes", decoded.size());
  return code;
}

// The shared body of the four file operations; which selects the control's method together with
// the code and text for its failure. The control gets both paths and produces dstFile itself, so
// there is nothing to publish and the last argument is an empty function.
int CQuenlidaNew::EnvelopeFile(const char* fn, FileCall which, const std::string& srcFile,
                               const std::string& dstFile, const std::string* alg,
                               std::string& cert, std::string& finger, std::string& errText,
                               int cryptoInterface) {
  CTL_LOG(fn, "start, \"%s\" to \"%s\"", srcFile.c_str(), dstFile.c_str());
  const int code = WithPlainChoice(
      fn, kEnvelopeKeyUsage, cryptoInterface, cert, finger, errText,
      [&](ICertObjectX* chosen, std::string* err) -> int {
        // alg is null for the two opening operations, so the pointer is tested before the string.
        if (alg && !alg->empty()) PutText(chosen, &ICertObjectX::EnvAlg, *alg);
        const Bstr src = Bstr::fromAnsi(srcFile), dst = Bstr::fromAnsi(dstFile);
        int32_t r = 0;
        // Each case must set both, since they are what Explain is given when r is not 0.
        int ownCode = 0;
        const char* ownText = "";
        switch (which) {
          case FileCall::kEnvSeal:
            Check(chosen->EnvSealFile(src.get(), dst.get(), &r));
            ownCode = kErrEnvSeal;
            ownText = "env file err";
            break;
          case FileCall::kEnvOpen:
            Check(chosen->EnvOpenFile(src.get(), dst.get(), &r));
            // Opening a file has its own code, unlike EnvOpen for texts, which reports
            // kErrEnvSeal. The text is the same as for sealing a file, so here it is the code that
            // tells them apart.
            ownCode = kErrEnvOpen;
            ownText = "env file err";
            break;
          case FileCall::kExtSeal:
            Check(chosen->ExtSealFile(src.get(), dst.get(), &r));
            ownCode = kErrLargeFileEncrypt;
            ownText = "env big file err";
            break;
          case FileCall::kExtOpen:
            Check(chosen->ExtOpenFile(src.get(), dst.get(), &r));
            ownCode = kErrLargeFileDecrypt;
            ownText = "env open big file err";
            break;
        }
        // For files the result number decides. Any value other than 0, negative ones included, is
        // a failure.
        if (r == 0) return 0;
        const int failed = Explain(chosen, ownCode, ownText, err);
        CTL_LOG(fn, "failed, result %d, code %d", r, failed);
        return failed;
      },
      [] {});
  if (code == 0) CTL_LOG(fn, "done");
  return code;
}

// srcFile is the plain file and dstFile the envelope. The address of alg is passed on, and an
// empty alg has the same effect as none.
int CQuenlidaNew::EnvSealFile(std::string srcFile, std::string dstFile, std::string alg,
                              std::string& cert, std::string& finger, std::string& errText,
                              int cryptoInterface) {
  return EnvelopeFile("CQuenlidaNew::EnvSealFile", FileCall::kEnvSeal, srcFile, dstFile, &alg, cert,
                      finger, errText, cryptoInterface);
}

// Here srcFile is the envelope. Opening puts no algorithm on the certificate object, hence the
// null.
int CQuenlidaNew::EnvOpenFile(std::string srcFile, std::string dstFile, std::string& cert,
                              std::string& finger, std::string& errText, int cryptoInterface) {
  return EnvelopeFile("CQuenlidaNew::EnvOpenFile", FileCall::kEnvOpen, srcFile, dstFile, nullptr,
                      cert, finger, errText, cryptoInterface);
}

// Differs from EnvSealFile in the control's method and in the failure, which is reported as
// kErrLargeFileEncrypt.
int CQuenlidaNew::ExtSealFile(std::string srcFile, std::string dstFile, std::string alg,
                              std::string& cert, std::string& finger, std::string& errText,
                              int cryptoInterface) {
  return EnvelopeFile("CQuenlidaNew::ExtSealFile", FileCall::kExtSeal, srcFile, dstFile, &alg, cert,
                      finger, errText, cryptoInterface);
}

// The counterpart of ExtSealFile, reporting kErrLargeFileDecrypt; as in EnvOpenFile, no algorithm
// is passed.
int CQuenlidaNew::ExtOpenFile(std::string srcFile, std::string dstFile, std::string& cert,
                              std::string& finger, std::string& errText, int cryptoInterface) {
  return EnvelopeFile("CQuenlidaNew::ExtOpenFile", FileCall::kExtOpen, srcFile, dstFile, nullptr,
                      cert, finger, errText, cryptoInterface);
}

// Signs the file at srcFile, which the control is given by path. No PIN is taken or checked here,
// unlike in the signing methods that have a pwd parameter.
int CQuenlidaNew::Pkcs1File(std::string srcFile, std::string& cert, std::string& finger,
                            std::string& signData, const std::string& alg, std::string& errText,
                            int cryptoInterface) {
  constexpr const char* fn = "CQuenlidaNew::Pkcs1File";
  CTL_LOG(fn, "start, \"%s\", alg \"%s\"", srcFile.c_str(), alg.c_str());
  std::string signature;
  const int code = WithPlainChoice(
      fn, kSigningKeyUsage, cryptoInterface, cert, finger, errText,
      [&](ICertObjectX* chosen, std::string* err) -> int {
        if (!alg.empty()) PutText(chosen, &ICertObjectX::Pkcs1Alg, alg);
        signature = GetTextArg(chosen, &ICertObjectX::Pkcs1SignFile, srcFile);
        // An empty signature means failure. It is still published, so signData is cleared and
        // cannot keep a signature from an earlier call.
        if (!signature.empty()) return 0;
        const int failed = Explain(chosen, kErrFileSign, "pkcs1 file empty", err);
        CTL_LOG(fn, "signing failed, code %d", failed);
        return failed;
      },
      [&] { signData = signature; });
  if (code == 0) CTL_LOG(fn, "signed, signature %zu bytes", signature.size());
  return code;
}

// Checks signData against the file using the chosen certificate. With neither cert nor finger
// given, the user is asked for one in the dialog, and the certificate used is returned in cert and
// finger.
int CQuenlidaNew::Pkcs1VerifyFile(std::string srcFile, std::string& cert, std::string& finger,
                                  const std::string& signData, const std::string& alg,
                                  std::string& errText, int cryptoInterface) {
  constexpr const char* fn = "CQuenlidaNew::Pkcs1VerifyFile";
  CTL_LOG(fn, "start, \"%s\", signature %zu bytes, alg \"%s\"", srcFile.c_str(), signData.size(),
          alg.c_str());
  return WithPlainChoice(
      fn, kSigningKeyUsage, cryptoInterface, cert, finger, errText,
      [&](ICertObjectX* chosen, std::string* err) -> int {
        if (!alg.empty()) PutText(chosen, &ICertObjectX::Pkcs1Alg, alg);
        int32_t r = 0;
        // Both temporaries live until the end of this full expression, so the pointers taken from
        // them stay valid during the call. Keeping such a pointer in a variable for a later
        // statement would leave it dangling.
        Check(chosen->Pkcs1VerifyFile(Variant::fromAnsi(signData).get(),
                                      Bstr::fromAnsi(srcFile).get(), &r));
        if (r == 0) return 0;
        const int failed = Explain(chosen, kErrFileSignVerify, "pkcs1 file verify", err);
        CTL_LOG(fn, "not verified, result %d, code %d", r, failed);
        return failed;
      },
      [] {});
}
