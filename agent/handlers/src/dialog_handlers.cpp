// File and folder dialogs. The answer waits for the user to close the dialog, on this connection.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;

namespace {

void AnswerPath(int code, const std::string& path, Outcome* out) {
  out->code = code;
  if (code != 0) return;
  out->result = Json::Value(Json::objectValue);
  out->result["filePath"] = path;
}

}  // namespace

int CParseRequest::SOF_OpenFileDialog(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"title", ParamKind::kString},
                                         {"filterSpec", ParamKind::kString},
                                         {"filterDesc", ParamKind::kString}},
                                        {Read("title"), Read("filterDesc"), Read("filterSpec")}};
  return handlers::RunControlHandler(
      *this, "SOF_OpenFileDialog", callback, param, kChecks,
      [](const Json::Value&, ReadValues& v, Outcome* out) {
        CQuenlidaNew quenlida;
        std::string path;
        // The adapter takes the filter's description before its pattern.
        AnswerPath(quenlida.OpenFileDialogEx(v.text("title"), v.text("filterDesc"),
                                             v.text("filterSpec"), path, out->errText),
                   path, out);
      });
}

int CParseRequest::SOF_SelectFolderDialog(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"title", ParamKind::kString}}, {Read("title")}};
  return handlers::RunControlHandler(
      *this, "SOF_SelectFolderDialog", callback, param, kChecks,
      [](const Json::Value&, ReadValues& v, Outcome* out) {
        CQuenlidaNew quenlida;
        std::string path;
        AnswerPath(quenlida.SelectFolderDialog(v.text("title"), path, out->errText), path, out);
      });
}
