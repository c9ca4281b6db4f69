#include "core/request_handlers.h"

#include "controls/label_print.h"
#include "controls/netonex.h"
#include "controls/quenlida_new.h"
#include "support/common.h"

CRequestHandlers::CRequestHandlers()
    : quenlida_(std::make_unique<CQuenlidaNew>(CQuenlidaNew::Keeping::kPerThread)),
      labelPrint_(std::make_unique<CLabelPrintX>()) {}

CRequestHandlers::~CRequestHandlers() = default;

CNetOneX& CRequestHandlers::netonex() {
  if (!netonex_) {
    netonex_ = std::make_unique<CNetOneX>(
        [](long* error) { return tarnwick::CCommon().RepairNetonexCom(error); });
  }
  return *netonex_;
}

void CRequestHandlers::UseNetonexAdapter(std::unique_ptr<CNetOneX> adapter) {
  netonex_ = std::move(adapter);
}

void CRequestHandlers::UseQuenlidaAdapter(std::unique_ptr<CQuenlidaNew> adapter) {
  quenlida_ = std::move(adapter);
}

void CRequestHandlers::UseLabelPrintAdapter(std::unique_ptr<CLabelPrintX> adapter) {
  labelPrint_ = std::move(adapter);
}
