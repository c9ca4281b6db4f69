// File envelopes and file signatures. The control reads and writes the files; the paths it is
// handed are the ones the user granted (granted_paths.h), checked before it is asked.
#include "control_handler.h"
#include "controls/quenlida_new.h"
#include "core/request_handlers.h"
#include "granted_paths.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::GrantPaths;
using handlers::Outcome;
using handlers::ParamKind;
using handlers::Read;
using handlers::ReadValues;
using handlers::Require;
using tarnwick::FileUse;

namespace {

// Shared by SOF_EnvSealFile and SOF_ExtSealFile, so a change here affects both. Source and
// destination are both marked as required, because the result goes to a file and there is no text
// in the answer to fall back on.
const handlers::Checks kSealFileChecks{
    Family::kSof,
    {{"srcFile", ParamKind::kString},
     {"dstFile", ParamKind::kString},
     {"cert", ParamKind::kString},
     {"alg", ParamKind::kString},
     {"finger", ParamKind::kString},
     {"cryptoInterface", ParamKind::kInt}},
    {Read("srcFile"), Read("dstFile"), Read("cert"), Read("alg"), Read("finger"),
     Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};

// The same set without alg, since the operations of type OpenFile have no such argument.
// SOF_EnvOpenFile and SOF_ExtOpenFile share it.
const handlers::Checks kOpenFileChecks{
    Family::kSof,
    {{"srcFile", ParamKind::kString},
     {"dstFile", ParamKind::kString},
     {"cert", ParamKind::kString},
     {"finger", ParamKind::kString},
     {"cryptoInterface", ParamKind::kInt}},
    {Read("srcFile"), Read("dstFile"), Read("cert"), Read("finger"),
     Read("cryptoInterface", ParamKind::kInt), Require("srcFile"), Require("dstFile")}};

using SealFile = int (CQuenlidaNew::*)(std::string srcFile, std::string dstFile, std::string alg,
                                       std::string& cert, std::string& finger, std::string& errText,
                                       int cryptoInterface);
using OpenFile = int (CQuenlidaNew::*)(std::string srcFile, std::string dstFile, std::string& cert,
                                       std::string& finger, std::string& errText,
                                       int cryptoInterface);

// The written file is the result: a success answers "Result" 0 and names no path.
void LogPaths(const char* handler, ReadValues& v) {
  // Writes both paths in quotes, so that blanks in them stay visible, for example srcFile "my
  // a.txt", dstFile "a.enc". It reads the request's values and is called only after a success.
  handlers::LogHandlerRecord(
      handler, "srcFile \"" + v.text("srcFile") + "\", dstFile \"" + v.text("dstFile") + "\"");
}

// Runs either sealing operation in a fixed order: check the paths, call the control, finish the
// output, then log. The op argument must have exactly the SealFile signature. request and handler
// are captured by reference and by pointer, so they must last until the lambda has run.
int RunSealFile(CRequestHandlers& request, const char* handler, const std::string& callback,
                Json::Value& param, SealFile op) {
  return handlers::RunControlHandler(
      request, handler, callback, param, kSealFileChecks,
      [&request, handler, op](const Json::Value&, ReadValues& v, Outcome* out) {
        // Declared outside GrantPaths because it has to live across the control's call: GrantPaths
        // receives its address before the file is written and FinishOutput takes it afterwards.
        tarnwick::OutputFile output;
        // srcFile is asked for reading and dstFile for writing. On a refusal the lambda returns
        // before the control has seen either path, and it sets nothing in out itself, so the
        // answer is what GrantPaths left there.
        if (!GrantPaths(request, handler,
                        {{"srcFile", FileUse::kRead}, {"dstFile", FileUse::kWrite}}, v, out,
                        &output))
          return;
        // The operation needs variables it can write to. Its changes to cert and finger end with
        // this lambda, since a file operation does not answer them.
        std::string cert = v.text("cert"), finger = v.text("finger");
        CQuenlidaNew& quenlida = request.quenlida();
        out->code = (quenlida.*op)(v.text("srcFile"), v.text("dstFile"), v.text("alg"), cert,
                                   finger, out->errText, v.number("cryptoInterface"));
        // Called whatever the code is, so a failed operation also passes through it, and only
        // after out->code is set, because it is handed that outcome.
        handlers::FinishOutput(handler, output, out);
        // Tests the code after FinishOutput and not before, so that a failure entered in out at
        // that step also keeps the success record from being written.
        if (out->code == 0) LogPaths(handler, v);
      });
}

// The opening counterpart of RunSealFile. It is a separate function because OpenFile has no alg
// argument, which makes the two member pointer types incompatible. The order of steps is the same
// and has to be kept in both.
int RunOpenFile(CRequestHandlers& request, const char* handler, const std::string& callback,
                Json::Value& param, OpenFile op) {
  return handlers::RunControlHandler(
      request, handler, callback, param, kOpenFileChecks,
      [&request, handler, op](const Json::Value&, ReadValues& v, Outcome* out) {
        tarnwick::OutputFile output;
        // Opening writes a file just as sealing does, so dstFile needs the write grant here too.
        if (!GrantPaths(request, handler,
                        {{"srcFile", FileUse::kRead}, {"dstFile", FileUse::kWrite}}, v, out,
                        &output))
          return;
        std::string cert = v.text("cert"), finger = v.text("finger");
        CQuenlidaNew& quenlida = request.quenlida();
        out->code = (quenlida.*op)(v.text("srcFile"), v.text("dstFile"), cert, finger, out->errText,
                                   v.number("cryptoInterface"));
        // Follows the call on success and failure alike, before the code is tested for the log.
        handlers::FinishOutput(handler, output, out);
        if (out->code == 0) LogPaths(handler, v);
      });
}

}  // namespace

// Signs a file and returns the signature in the answer. No destination file is involved, so
// srcFile is the only required parameter and there is no OutputFile to finish.
int CRequestHandlers::SOF_Pkcs1File(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile")}};
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1File", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // Asks for read use alone and passes no output object. The check must stay ahead of
        // Pkcs1File, which opens the path itself.
        if (!GrantPaths(*this, "SOF_Pkcs1File", {{"srcFile", FileUse::kRead}}, v, out)) return;
        std::string cert = v.text("cert"), finger = v.text("finger"), signData;
        // signData is an output and stands before alg. cert and finger may be changed by the call,
        // and the log and the answer below use the changed values.
        out->code = quenlida().Pkcs1File(v.text("srcFile"), cert, finger, signData, v.text("alg"),
                                         out->errText, v.number("cryptoInterface"));
        if (out->code != 0) return;
        // The signature and the certificate are whole texts of the answer: their size and the
        // certificate's thumbprint say enough.
        handlers::LogHandlerRecord("SOF_Pkcs1File", "signature " + std::to_string(signData.size()) +
                                                        " bytes, certificate " + finger);
        // r refers to out->result itself, so these members go straight into the answer.
        Json::Value& r = out->result = Json::Value(Json::objectValue);
        r["signData"] = signData;
        r["cert"] = cert;
        r["finger"] = finger;
      });
}

// Marks only srcFile as required.
int CRequestHandlers::SOF_Pkcs1FileVerify(std::string callback, Json::Value param) {
  // An empty signature is no reason to refuse here: the control's verdict answers it.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"signData", ParamKind::kString},
       {"cert", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"finger", ParamKind::kString},
       {"cryptoInterface", ParamKind::kInt}},
      {Read("srcFile"), Read("signData"), Read("cert"), Read("alg"), Read("finger"),
       Read("cryptoInterface", ParamKind::kInt), Require("srcFile")}};
  return handlers::RunControlHandler(
      *this, "SOF_Pkcs1FileVerify", callback, param, kChecks,
      [this](const Json::Value&, ReadValues& v, Outcome* out) {
        // The file to be verified needs a read grant like the one to be signed. Without it the
        // verification is not started, and the answer is a refusal and not a verdict on the
        // signature.
        if (!GrantPaths(*this, "SOF_Pkcs1FileVerify", {{"srcFile", FileUse::kRead}}, v, out))
          return;
        std::string cert = v.text("cert"), finger = v.text("finger");
        // Here signData is input, taken from the request, in the place where Pkcs1File has its
        // output. The code and errText are the complete answer; no result object is built.
        out->code =
            quenlida().Pkcs1VerifyFile(v.text("srcFile"), cert, finger, v.text("signData"),
                                       v.text("alg"), out->errText, v.number("cryptoInterface"));
      });
}

// Supplies just the name and the operation; the checks, grants and logging are those of
// RunSealFile. The name should match the method, since it identifies the request in the log.
int CRequestHandlers::SOF_EnvSealFile(std::string callback, Json::Value param) {
  return RunSealFile(*this, "SOF_EnvSealFile", callback, param, &CQuenlidaNew::EnvSealFile);
}

int CRequestHandlers::SOF_EnvOpenFile(std::string callback, Json::Value param) {
  return RunOpenFile(*this, "SOF_EnvOpenFile", callback, param, &CQuenlidaNew::EnvOpenFile);
}

// Differs from SOF_EnvSealFile only in the control method it names. Both methods must keep the
// SealFile signature, or the call stops compiling.
int CRequestHandlers::SOF_ExtSealFile(std::string callback, Json::Value param) {
  return RunSealFile(*this, "SOF_ExtSealFile", callback, param, &CQuenlidaNew::ExtSealFile);
}

// Pairs with SOF_ExtSealFile as SOF_EnvOpenFile does with SOF_EnvSealFile. Passing a sealing
// method here would be rejected by the compiler, but passing EnvOpenFile would not, as both
// opening methods have the same type.
int CRequestHandlers::SOF_ExtOpenFile(std::string callback, Json::Value param) {
  return RunOpenFile(*this, "SOF_ExtOpenFile", callback, param, &CQuenlidaNew::ExtOpenFile);
}
