// File and folder dialogs. The answer waits for the user to close the dialog, on this connection.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/file_grant.h"
#include "core/request_handlers.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;

namespace {

// Copies the code first, so a failed dialog keeps its own code and leaves out->result untouched;
// the reason is whatever the dialog call wrote to out->errText. With code 0 the result becomes an
// object with one member: the path "C:/a.txt" answers as {"filePath": "C:/a.txt"}.
void AnswerPath(int code, const std::string& path, Outcome* out) {
  out->code = code;
  if (code != 0) return;
  out->result = Json::Value(Json::objectValue);
  out->result["filePath"] = path;
}

// What the user chose in these dialogs is what later requests may name (file_grant.h).
void OpenFile(const std::string& caller, CQuenlidaNew& quenlida, ReadValues& v, Outcome* out) {
  std::string path;
  // The adapter takes the filter's description before its pattern.
  const int code = quenlida.OpenFileDialogEx(v.text("title"), v.text("filterDesc"),
                                             v.text("filterSpec"), path, out->errText);
  // The grant depends on code 0, so a dialog that failed opens no path to later requests. It is
  // recorded for this caller before the answer is filled, so a client that has received the path
  // can already name it.
  if (code == 0) tarnwick::FileGrants::Instance().GrantChosenFile(path, caller);
  AnswerPath(code, path, out);
}

// Follows the same steps as OpenFile, but has only a title to pass on and records the choice as a
// folder grant instead of a file grant.
void SelectFolder(const std::string& caller, CQuenlidaNew& quenlida, ReadValues& v, Outcome* out) {
  std::string path;
  const int code = quenlida.SelectFolderDialog(v.text("title"), path, out->errText);
  if (code == 0) tarnwick::FileGrants::Instance().GrantChosenFolder(path, caller);
  AnswerPath(code, path, out);
}

}  // namespace

int CRequestHandlers::SOF_OpenFileDialog(std::string callback, Json::Value param) {
  // Built on the first call and shared by later ones. There is no Require entry, so none of the
  // three texts is marked as mandatory. The names read through v.text in OpenFile must match the
  // Read entries here.
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"title", ParamKind::kString},
                                         {"filterSpec", ParamKind::kString},
                                         {"filterDesc", ParamKind::kString}},
                                        {Read("title"), Read("filterDesc"), Read("filterSpec")}};
  // The lambda captures this for caller() and quenlida(), so it must not run after this request
  // object is gone.
  return handlers::RunControlHandler(*this, "SOF_OpenFileDialog", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       OpenFile(caller(), quenlida(), v, out);
                                     });
}

int CRequestHandlers::SOF_SelectFolderDialog(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof, {{"title", ParamKind::kString}}, {Read("title")}};
  return handlers::RunControlHandler(*this, "SOF_SelectFolderDialog", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       SelectFolder(caller(), quenlida(), v, out);
                                     });
}
