// Certificate enrolment through a token's provider, by the Quenlida control's CSP enrolment
// object. Each operation sets up an object of its own and releases it: a value one operation sets
// is never seen by another. None logs its inputs; the PIN never reaches the log.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "control_call.h"
#include "controls/quenlida_new.h"
#include "last_pin_try.h"
#include "quenlida_token_interfaces.h"
#include "support/errors.h"
#include "support/log.h"

using namespace controls;
using quenlida_com::ICSPEnrollX;
using quenlida_com::Igenreq;

namespace {

// The serials of a list of the token object's, which it separates by "|".
std::vector<std::string> Serials(const std::string& list) {
  std::vector<std::string> out;
  std::size_t from = 0;
  while (from <= list.size()) {
    const std::size_t bar = std::min(list.find('|', from), list.size());
    if (bar > from) out.push_back(list.substr(from, bar - from));
    from = bar + 1;
  }
  return out;
}

// True when a token that the provider's token name may stand for (its serial, its label or its
// manufacturer) has one try of its user PIN left. Without the token object nothing can tell, and
// the provider decides.
bool ProviderTokenAtLastTry(const char* fn, const std::string& tokenName) {
  ComPtr<Igenreq> token;
  if (CreateObject(fn, &token) != 0) return false;
  Bstr list;
  Check(token->GetAllDeviceSN(list.out()));
  for (const std::string& serial : Serials(list.toAnsi())) {
    bool named = serial == tokenName;
    for (int32_t type : {1, 2}) {  // the label, the manufacturer
      if (named) break;
      Bstr info;
      Check(token->GetDeviceInfo(Bstr::fromAnsi(serial).get(), type, info.out()));
      named = info.toAnsi() == tokenName;
    }
    if (named && IsLastPinTry(fn, token.get(), serial, PinOf::kUser)) return true;
  }
  return false;
}

// The common steps: the object, its token and container names (and the PIN, when given), the
// main call, and the control's explanation when it answers other than 0.
template <class Main>
int Enrol(const char* fn, const std::string& tokenName, const std::string& containerName,
          const std::string* userPIN, int ownCode, std::string& errText, Main&& main,
          std::string* request = nullptr) {
  CTL_LOG(fn, "-->start");
  return Guard(fn, [&]() -> int {
    ComPtr<ICSPEnrollX> csp;
    if (CreateObject(fn, &csp) != 0) return kErrInitControl;
    // The PIN is tried by the main call, on whichever token the provider takes: no other PIN is
    // tried until it has returned.
    PinAdmission::Ticket alone;
    if (userPIN) alone = PinAdmission::Process().AdmitAlone();
    if (userPIN && ProviderTokenAtLastTry(fn, tokenName)) return tarnwick::kErrPinLastTry;
    PutText(csp.get(), &ICSPEnrollX::TokenName, tokenName);
    PutText(csp.get(), &ICSPEnrollX::ContainerName, containerName);
    if (userPIN) {
      SecretBstr pin(*userPIN);
      Check(csp->UserPIN(pin.get()));
    }
    const int32_t r = main(csp.get());
    if (r != 0) {
      const int32_t code = GetInt(csp.get(), &ICSPEnrollX::LastErrorCode);
      errText = GetText(csp.get(), &ICSPEnrollX::LastErrorText);
      return code != 0 ? code : ownCode;
    }
    if (request) *request = GetText(csp.get(), &ICSPEnrollX::Request);
    return 0;
  });
}

// Creates an object, sets the one value, and lets it go with the object.
template <class Put>
int PutOnly(const char* fn, Put&& put) {
  return Guard(fn, [&]() -> int {
    ComPtr<ICSPEnrollX> csp;
    if (CreateObject(fn, &csp) != 0) return kErrInitControl;
    put(csp.get());
    return 0;
  });
}

}  // namespace

int CQuenlidaNew::CSP_GenerateCSR(std::string tokenName, std::string containerName,
                                  const std::string& userPIN, std::string data,
                                  std::string& request, std::string& errText) {
  return Enrol(
      "CQuenlidaNew::CSP_GenerateCSR", tokenName, containerName, &userPIN,
      tarnwick::kErrCspGenerateCsr, errText,
      [&](ICSPEnrollX* csp) {
        int32_t r = 0;
        Check(csp->GenerateCSR(Bstr::fromAnsi(data).get(), &r));
        return r;
      },
      &request);
}

int CQuenlidaNew::CSP_GenerateKeyPair(std::string tokenName, std::string containerName,
                                      const std::string& userPIN, int keyType, int keyBits,
                                      std::string& errText) {
  return Enrol("CQuenlidaNew::CSP_GenerateKeyPair", tokenName, containerName, &userPIN,
               tarnwick::kErrCspGenerateKeyPair, errText, [&](ICSPEnrollX* csp) {
                 int32_t r = 0;
                 Check(csp->GenerateKeyPair(keyType, keyBits, &r));
                 return r;
               });
}

int CQuenlidaNew::CSP_GenerateP10(std::string tokenName, std::string containerName,
                                  const std::string& userPIN, std::string xml, std::string& request,
                                  std::string& errText) {
  return Enrol(
      "CQuenlidaNew::CSP_GenerateP10", tokenName, containerName, &userPIN,
      tarnwick::kErrCspGenerateP10, errText,
      [&](ICSPEnrollX* csp) {
        int32_t r = 0;
        Check(csp->GenerateP10(Bstr::fromAnsi(xml).get(), &r));
        return r;
      },
      &request);
}

int CQuenlidaNew::CSP_Install(std::string tokenName, std::string containerName,
                              const std::string& userPIN, std::string certa, std::string ekeyblob,
                              std::string certe, std::string& errText) {
  return Enrol("CQuenlidaNew::CSP_Install", tokenName, containerName, &userPIN,
               tarnwick::kErrCspInstall, errText, [&](ICSPEnrollX* csp) {
                 int32_t r = 0;
                 Check(csp->InstallCert(Bstr::fromAnsi(certa).get(), Bstr::fromAnsi(ekeyblob).get(),
                                        Bstr::fromAnsi(certe).get(), &r));
                 return r;
               });
}

int CQuenlidaNew::CSP_RenewCertificate(std::string tokenName, std::string containerName,
                                       const std::string& userPIN, std::string certa,
                                       std::string certe, std::string& errText) {
  return Enrol(
      "CQuenlidaNew::CSP_RenewCertificate", tokenName, containerName, &userPIN,
      tarnwick::kErrCspRenewCertificate, errText, [&](ICSPEnrollX* csp) {
        int32_t r = 0;
        Check(csp->RenewCertificate(Bstr::fromAnsi(certa).get(), Bstr::fromAnsi(certe).get(), &r));
        return r;
      });
}

int CQuenlidaNew::CSP_KeyExists(std::string tokenName, std::string containerName, int signFlag) {
  const char* fn = "CQuenlidaNew::CSP_KeyExists";
  CTL_LOG(fn, "-->start");
  return Guard(fn, [&]() -> int {
    ComPtr<ICSPEnrollX> csp;
    if (CreateObject(fn, &csp) != 0) return kErrInitControl;
    PutText(csp.get(), &ICSPEnrollX::TokenName, tokenName);
    PutText(csp.get(), &ICSPEnrollX::ContainerName, containerName);
    platform::com::VARIANT_BOOL exists = 0;
    Check(csp->KeyExists(signFlag, &exists));
    // The boolean widened with its sign: true (all bits set) is -1, which pages read as a failure
    // answer; false is 0, the success answer.
    return static_cast<int16_t>(exists);
  });
}

int CQuenlidaNew::CSP_PutTokenName(std::string tokenName, std::string&) {
  return PutOnly("CQuenlidaNew::CSP_PutTokenName",
                 [&](ICSPEnrollX* csp) { PutText(csp, &ICSPEnrollX::TokenName, tokenName); });
}

int CQuenlidaNew::CSP_PutContainerName(std::string containerName, std::string&) {
  return PutOnly("CQuenlidaNew::CSP_PutContainerName", [&](ICSPEnrollX* csp) {
    PutText(csp, &ICSPEnrollX::ContainerName, containerName);
  });
}

int CQuenlidaNew::CSP_PutUserPin(const std::string& userPIN, std::string&) {
  return PutOnly("CQuenlidaNew::CSP_PutUserPin", [&](ICSPEnrollX* csp) {
    SecretBstr pin(userPIN);
    Check(csp->UserPIN(pin.get()));
  });
}
