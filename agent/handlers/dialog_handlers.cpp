// File and folder dialogs: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// Nothing is required, so three empty texts pass the checks and still end in the 8002 answer of
// RunPending.
int CParseRequest::SOF_OpenFileDialog(std::string callback, Json::Value param) {
  // The type test takes filterSpec before filterDesc and the reads take them the other way round;
  // each stops at its first bad value.
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"title", ParamKind::kString},
                                         {"filterSpec", ParamKind::kString},
                                         {"filterDesc", ParamKind::kString}},
                                        {Read("title"), Read("filterDesc"), Read("filterSpec")}};
  return handlers::RunPending(*this, "SOF_OpenFileDialog", callback, param, kChecks);
}

// An empty title is accepted, while one of the wrong type is answered with 8101.
int CParseRequest::SOF_SelectFolderDialog(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"title", ParamKind::kString}}, {Read("title")}};
  return handlers::RunPending(*this, "SOF_SelectFolderDialog", callback, param, kChecks);
}
