#pragma once
// What a thread keeps of the Quenlida control between its operations: a certificate collection
// and the certificates it found by thumbprint, with the texts read from them. Finding a
// certificate by thumbprint makes the control read and parse every certificate of every plugged
// token, which cost a signing request more than its signature. What is kept holds only while the
// PC's tokens have not changed (platform/token_news.h): a token plugged in or pulled out, a
// certificate imported or deleted, a PIN set or a try spent drops all of it, and so does the
// control's registration moving to another library or going. Only the adapters' sources include
// this.
#include <cstdint>
#include <map>
#include <string>

#include "control_call.h"
#include "quenlida_interfaces.h"

namespace controls {

// What an operation does with a certificate, so that a kept one serves it only when nothing an
// earlier operation left in the object can change the outcome.
struct CertUse {
  // The algorithm puts it makes, as bits below.
  enum Put : unsigned { kPkcs1Alg = 1, kPkcs7Alg = 2 };
  unsigned puts = 0;
  // False for a use that only reads what the certificate is, which no algorithm changes.
  bool algorithmsMatter = true;
  // It signs with the certificate's key: a login the object holds from an earlier operation
  // would then sign for this one, unless the operation verifies its own PIN first.
  bool usesKey = false;
  bool verifiesPinFirst = false;
};

// A certificate found by thumbprint, and what was read of it.
class KeptCertificate {
 public:
  explicit KeptCertificate(ComPtr<quenlida_com::ICertObjectX> object)
      : object_(std::move(object)) {}
  const ComPtr<quenlida_com::ICertObjectX>& object() const { return object_; }
  // Content, ThumbprintSHA1 and DeviceSN, each read from the object once.
  const std::string& Content() { return Read(&quenlida_com::ICertObjectX::Content, content_); }
  const std::string& Thumbprint() {
    return Read(&quenlida_com::ICertObjectX::ThumbprintSHA1, thumbprint_);
  }
  const std::string& DeviceSN() { return Read(&quenlida_com::ICertObjectX::DeviceSN, serial_); }

  bool Serves(const CertUse& use) const;
  // Called before the use: from then on the object may hold what the use leaves in it.
  void Used(const CertUse& use);

 private:
  struct Text {
    bool read = false;
    std::string value;
  };
  const std::string& Read(platform::com::HRESULT (quenlida_com::ICertObjectX::*method)(BSTR*),
                          Text& text);

  ComPtr<quenlida_com::ICertObjectX> object_;
  Text content_, thumbprint_, serial_;
  unsigned puts_ = 0;
  bool mayHoldLogin_ = false;
};

class KeptCertificates {
 public:
  // The calling thread's.
  static KeptCertificates& OfThisThread();

  // The kept collection (made now when there is none), for choices by content or thumbprint
  // only, which depend on no filter: 0, or kErrInitControl when it cannot be made. Null and 0
  // when nothing can be kept now; the operation then makes its own.
  int Collection(const char* fn, ComPtr<quenlida_com::ICertCollectionX>* out);
  // The certificate kept for thumbprint `finger` when it serves `use`; null otherwise.
  KeptCertificate* Find(const std::string& finger, const CertUse& use);
  // Keeps `object`, found by `finger` under the count that Collection saw.
  KeptCertificate* Keep(const std::string& finger, ComPtr<quenlida_com::ICertObjectX> object);
  // Lets every kept object go.
  void Release();

 private:
  // True when what is kept still holds; drops it otherwise.
  bool Current();

  static constexpr size_t kMaxCertificates = 16;
  uint64_t count_ = 0;            // the tokens' change count what is kept was learnt under
  const void* server_ = nullptr;  // and the code that served the control's classes then
  ComPtr<quenlida_com::ICertCollectionX> collection_;
  std::map<std::string, KeptCertificate> byFinger_;
};

}  // namespace controls
