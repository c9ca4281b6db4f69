// Hash, symmetric cipher and random bytes through the control. The key and IV the page sends are
// handed to the adapter for this one call and go to no log.
#include <utility>

#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "granted_paths.h"
#include "handlers/handler_frame.h"
#include "support/errors.h"

using handlers::Family;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;
using handlers::Require;
using handlers::RequirePositive;

namespace {

// Only "data" is required: an empty "alg" goes on to the control, whose code is then the answer.
const handlers::Checks kHashStringChecks{
    Family::kSof,
    {{"data", ParamKind::kString}, {"alg", ParamKind::kString}},
    {Read("data"), Read("alg"), Require("data")}};

const handlers::Checks kHashFileChecks{
    Family::kSof,
    {{"srcFile", ParamKind::kString}, {"alg", ParamKind::kString}},
    {Read("srcFile"), Read("alg"), Require("srcFile")}};

// An empty data is refused before an empty key, so a page that sent nothing learns that first.
const handlers::Checks kTextCipherChecks{
    Family::kSof,
    {{"data", ParamKind::kString},
     {"alg", ParamKind::kString},
     {"key", ParamKind::kString},
     {"iv", ParamKind::kString}},
    {Read("data"), Read("alg"), Read("key"), Read("iv"), Require("data"),
     Require("key", tarnwick::kErrEmptySymKey)}};

// Requires are met in this order, so a request with all of them empty is refused for "srcFile".
// "alg" and "iv" may be empty here; an empty key is reported with a code of its own.
const handlers::Checks kFileCipherChecks{
    Family::kSof,
    {{"srcFile", ParamKind::kString},
     {"dstFile", ParamKind::kString},
     {"alg", ParamKind::kString},
     {"key", ParamKind::kString},
     {"iv", ParamKind::kString}},
    {Read("srcFile"), Read("dstFile"), Read("alg"), Read("key"), Read("iv"), Require("srcFile"),
     Require("dstFile"), Require("key", tarnwick::kErrEmptySymKey)}};

// The success Result of one text member.
void AnswerText(int code, const char* member, const std::string& text, Outcome* out) {
  // Set before the test, as the frame picks the success or failure answer by it. On failure the
  // result stays untouched and the text the adapter put in errText serves for the answer.
  out->code = code;
  if (code != 0) return;
  out->result = Json::Value(Json::objectValue);
  out->result[member] = text;
}

using Hash = int (CQuenlidaNew::*)(std::string input, std::string alg, std::string& hash,
                                   std::string& errText);
using TextCipher = int (CQuenlidaNew::*)(std::string data, std::string alg, const std::string& key,
                                         const std::string& iv, std::string& out,
                                         std::string& errText);
using FileCipher = int (CQuenlidaNew::*)(std::string srcFile, std::string dstFile, std::string alg,
                                         const std::string& key, const std::string& iv,
                                         std::string& errText);

// `input` is a text to hash, or for the file hash the path of a file the user granted.
int RunHash(CRequestHandlers& request, const char* handler, const std::string& callback,
            Json::Value& param, const handlers::Checks& checks, const char* input, Hash op,
            bool file) {
  // The operation runs before RunControlHandler returns, so the captured reference to `request`
  // still holds.
  return handlers::RunControlHandler(
      request, handler, callback, param, checks,
      [&request, handler, input, op, file](const Json::Value&, ReadValues& v, Outcome* out) {
        // Only a path needs a grant. GrantPaths also puts the normalised path in `v`, so the call
        // below hands the control the file that was checked; on refusal it has filled `out` and
        // the frame sends that.
        if (file &&
            !handlers::GrantPaths(request, handler, {{input, tarnwick::FileUse::kRead}}, v, out))
          return;
        CQuenlidaNew& quenlida = request.quenlida();
        std::string hash;
        // `hash` goes in by reference, so AnswerText sees what the call wrote whichever argument
        // is evaluated first; a by-value parameter there could copy it while still empty. The
        // input is moved because nothing reads it again.
        AnswerText((quenlida.*op)(std::move(v.text(input)), v.text("alg"), hash, out->errText),
                   "hash", hash, out);
      });
}

int RunTextCipher(CRequestHandlers& request, const char* handler, const std::string& callback,
                  Json::Value& param, TextCipher op, const char* member) {
  return handlers::RunControlHandler(
      request, handler, callback, param, kTextCipherChecks,
      [&request, op, member](const Json::Value&, ReadValues& v, Outcome* out) {
        CQuenlidaNew& quenlida = request.quenlida();
        std::string text;
        // A large "data" is moved rather than copied, while key and IV are passed by const
        // reference and get no further copy here. `text` is taken by reference for the same reason
        // as `hash` in RunHash.
        AnswerText((quenlida.*op)(std::move(v.text("data")), v.text("alg"), v.text("key"),
                                  v.text("iv"), text, out->errText),
                   member, text, out);
      });
}

// The written "dstFile" is the result: the success answer carries none.
int RunFileCipher(CRequestHandlers& request, const char* handler, const std::string& callback,
                  Json::Value& param, FileCipher op) {
  return handlers::RunControlHandler(
      request, handler, callback, param, kFileCipherChecks,
      [&request, handler, op](const Json::Value&, ReadValues& v, Outcome* out) {
        // Lives through the whole operation: GrantPaths opens it, the control writes to its path
        // and FinishOutput commits it.
        tarnwick::OutputFile output;
        if (!handlers::GrantPaths(
                request, handler,
                {{"srcFile", tarnwick::FileUse::kRead}, {"dstFile", tarnwick::FileUse::kWrite}}, v,
                out, &output))
          return;
        CQuenlidaNew& quenlida = request.quenlida();
        // By now "dstFile" holds the path of the new file beside the destination, so a failed
        // cipher run does not write over the file the page named.
        out->code = (quenlida.*op)(v.text("srcFile"), v.text("dstFile"), v.text("alg"),
                                   v.text("key"), v.text("iv"), out->errText);
        // Must follow the control call: it commits only when out->code is 0, and a failed commit
        // turns that 0 into kErrOpenFile.
        handlers::FinishOutput(handler, output, out);
      });
}

}  // namespace

// `param` is the handler's own value, which the frame may strip of the texts it has read.
int CRequestHandlers::SOF_HashString(std::string callback, Json::Value param) {
  return RunHash(*this, "SOF_HashString", callback, param, kHashStringChecks, "data",
                 &CQuenlidaNew::HashString, false);
}

// The last argument marks "srcFile" as a path; with false it would reach the control without a
// grant check.
int CRequestHandlers::SOF_HashFile(std::string callback, Json::Value param) {
  return RunHash(*this, "SOF_HashFile", callback, param, kHashFileChecks, "srcFile",
                 &CQuenlidaNew::HashFile, true);
}

int CRequestHandlers::SOF_EncryptString(std::string callback, Json::Value param) {
  return RunTextCipher(*this, "SOF_EncryptString", callback, param, &CQuenlidaNew::EncryptBytes,
                       "encryptData");
}

int CRequestHandlers::SOF_DecryptString(std::string callback, Json::Value param) {
  return RunTextCipher(*this, "SOF_DecryptString", callback, param, &CQuenlidaNew::DecryptBytes,
                       "decryptData");
}

int CRequestHandlers::SOF_EncryptFile(std::string callback, Json::Value param) {
  return RunFileCipher(*this, "SOF_EncryptFile", callback, param, &CQuenlidaNew::EncryptFileA);
}

int CRequestHandlers::SOF_DecryptFile(std::string callback, Json::Value param) {
  return RunFileCipher(*this, "SOF_DecryptFile", callback, param, &CQuenlidaNew::DecryptFileA);
}

// No bound here: the adapter refuses a length it will not serve, with an answer of its own.
int CRequestHandlers::SOF_GeneralRandom(std::string callback, Json::Value param) {
  // Built on the first call and shared by later ones. A length of 0 or -5 is an integer but is
  // refused by the second step, before the control is asked.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"length", ParamKind::kInt}},
      {Read("length", ParamKind::kInt), RequirePositive("length")}};
  return handlers::RunControlHandler(*this, "SOF_GeneralRandom", callback, param, kChecks,
                                     [this](const Json::Value&, ReadValues& v, Outcome* out) {
                                       CQuenlidaNew& quenlida = this->quenlida();
                                       std::string base64, hex;
                                       out->code = quenlida.GenerateRandom(
                                           v.number("length"), base64, hex, out->errText);
                                       // Returning here keeps both members out of the result when
                                       // the control fails.
                                       if (out->code != 0) return;
                                       out->result = Json::Value(Json::objectValue);
                                       out->result["base64"] = base64;
                                       out->result["hex"] = hex;
                                     });
}
