#pragma once
// INetonexSkf and INetonexToken: the tokens plugged into the soft token store, as the control's
// token interface lists them. A token's provider module is the name this control gives the store
// that serves it, "VelmoraSoftToken.dll".
#include <string>

#include "object_base.h"
#include "tokenstore/token_store.h"

namespace netonex {

inline constexpr char kProviderModule[] = "VelmoraSoftToken.dll";

class TokenObject final : public NetonexObject<INetonexToken> {
 public:
  explicit TokenObject(const tokenstore::TokenInfo& info, const Flags& flags)
      : NetonexObject(flags), info_(info) {}

  HRESULT Name(BSTR* result) override;
  NETONEX_RESERVED(2)
  HRESULT Manufacturer(BSTR* result) override;
  HRESULT SerialNumber(BSTR* result) override;
  HRESULT HWVersion(BSTR* result) override;
  HRESULT FirmwareVersion(BSTR* result) override;
  NETONEX_RESERVED(7)
  HRESULT ProviderModuleName(BSTR* result) override;

 private:
  HRESULT text(int position, const char* name, const std::string& value, BSTR* result);
  tokenstore::TokenInfo info_;
};

class SkfObject final : public NetonexObject<INetonexSkf> {
 public:
  explicit SkfObject(const Flags& flags) : NetonexObject(flags) {}

  NETONEX_RESERVED(1)
  NETONEX_RESERVED(2)
  NETONEX_RESERVED(3)
  NETONEX_RESERVED(4)
  HRESULT FirstToken(INetonexToken** result) override;
  NETONEX_RESERVED(6)
  NETONEX_RESERVED(7)
  NETONEX_RESERVED(8)
  NETONEX_RESERVED(9)
  NETONEX_RESERVED(10)
  HRESULT LastErrorCode(int32_t* result) override { return lastCode(11, result); }
  NETONEX_RESERVED(12)
  HRESULT LastErrorText(BSTR* result) override { return lastText(13, result); }
};

}  // namespace netonex
