// The action handlers of "POST /netonex": each reads its keys, checks them, calls one operation
// of the NetONEX adapter and answers. No record carries request data, signatures, decrypted data
// or keys.
#include "controls/netonex.h"
#include "core/agent_state.h"
#include "core/file_grant.h"
#include "core/request_handlers.h"
#include "support/errors.h"
#include "support/json_util.h"
#include "support/log.h"
#include "support/textconv.h"

namespace {

// How a failure's "errorString" is made from the adapter's text. A failure is never answered
// with an empty text, nor with the control's "成功": the page would show it as a success.
enum class Rule {
  kTextOrTable,  // the text; the table's message when it is empty or says success
  kText,         // the same, for the rows whose texts the control gives itself
  kNone,         // no "errorString" at all
};

// Also answered for an empty file path and for empty Base64 input, not just for data to sign.
constexpr char kSignDataEmpty[] = "sign data is empty";
constexpr char kEnvDataEmpty[] = "env data is empty";

void LogAction(const char* handler, const char* what, int code) {
  tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | %s, code %d", handler, what,
                                          code);
}

// The handler's answer: "resultCode" with the result keys on success, or with "errorString" by
// the row's rule on failure. Returns 0 (answered).
int Answer(CRequestHandlers& request, const char* handler, Rule rule, int code,
           const std::string& error, const Json::Value& results) {
  // Results count only with code 0. With code 5 and a filled "signData", the page gets
  // "resultCode" 5 and, unless the rule is kNone, an "errorString", but no "signData". Callers may
  // therefore pass what the adapter left behind without testing the code.
  Json::Value answer = code == 0 && results.isObject() ? results : Json::Value(Json::objectValue);
  answer["resultCode"] = code;
  if (code != 0 && rule != Rule::kNone) answer["errorString"] = tarnwick::FailureText(code, error);
  LogAction(handler, code == 0 ? "succeeded" : "failed", code);
  request.SendResponse(tarnwick::StyledJson(answer));
  return 0;
}

// The fixed answer of an action whose required input is empty.
int AnswerEmpty(CRequestHandlers& request, const char* handler, const char* text) {
  // The -1 is in the body while the return value is 0, since the request has been answered.
  // Handlers that return -1 themselves send nothing and leave the answer to their caller.
  Json::Value answer(Json::objectValue);
  answer["resultCode"] = -1;
  answer["errorString"] = text;
  LogAction(handler, "required input is empty", -1);
  request.SendResponse(tarnwick::StyledJson(answer));
  return 0;
}

// A path of the request, normalised when it may be used so; else the refusal is answered.
void AnswerRefusal(CRequestHandlers& request, int code, const std::string& text) {
  Json::Value answer(Json::objectValue);
  answer["resultCode"] = code;
  answer["errorString"] = text;
  request.SendResponse(tarnwick::StyledJson(answer));
}

// False means the refusal is already sent, so the caller returns 0 and sends nothing more. On
// success `normalised` holds the path to use in place of `path`.
bool Granted(CRequestHandlers& request, const char* handler, const std::string& path,
             tarnwick::FileUse use, std::string* normalised) {
  if (tarnwick::FileGrants::Instance().Check(path, use, request.caller(), normalised)) return true;
  // Records the length, not the path, which is request data.
  tarnwick::CLog::GetInstance()->WriteLog(
      "Function:CParseRequest::%s | a path of %zu bytes is not granted for %s", handler,
      path.size(), use == tarnwick::FileUse::kRead ? "reading" : "writing");
  AnswerRefusal(request, tarnwick::kErrPathNotGranted,
                tarnwick::AnsiText(tarnwick::kPathNotGrantedText));
  return false;
}

// The source and destination of a file action, granted; the destination is a new file beside
// the one named (`output`), which FinishOutput puts in its place. A destination that is the
// source itself is refused: the action would destroy what it reads.
bool GrantedPair(CRequestHandlers& request, const char* handler, const std::string& srcFile,
                 const std::string& dstFile, std::string* src, tarnwick::OutputFile* output) {
  std::string dst;
  // The || stops at a refused source, so the destination is not looked at and just one refusal is
  // sent.
  if (!Granted(request, handler, srcFile, tarnwick::FileUse::kRead, src) ||
      !Granted(request, handler, dstFile, tarnwick::FileUse::kWrite, &dst))
    return false;
  int code = 0;
  // Compared in normalised form, and before Open, so that no new file is made for a pair that is
  // refused.
  if (tarnwick::SameFile(*src, dst))
    code = tarnwick::kErrSameFile;
  else if (!output->Open(dst))
    code = tarnwick::kErrOpenFile;
  if (code == 0) return true;
  tarnwick::CLog::GetInstance()->WriteLog("Function:CParseRequest::%s | destination refused %d",
                                          handler, code);
  AnswerRefusal(request, code, tarnwick::GetErrorMsg(code));
  return false;
}

// After the action: its written file takes the destination's place when it succeeded.
int FinishOutput(tarnwick::OutputFile& output, int code) {
  // The action's own failure is kept and nothing is committed; after a success, a failed commit
  // makes the whole action fail. Callers must answer with this result and not with the adapter's
  // code, or the page would hear of a file that is not in its place.
  if (code != 0 || output.Commit()) return code;
  return tarnwick::kErrOpenFile;
}

// An empty list gives an empty object, for actions whose success has nothing to add to
// "resultCode".
Json::Value Results(std::initializer_list<std::pair<const char*, Json::Value>> members) {
  Json::Value v(Json::objectValue);
  for (const auto& m : members) v[m.first] = m.second;
  return v;
}

}  // namespace

int CRequestHandlers::NetonexPkcs1() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  // Nothing is sent for empty data: the -1 goes back to the caller, unlike the AnswerEmpty of the
  // file actions further down.
  if (data.empty()) return -1;
  std::string cert, signData, error;
  // `cert` goes in empty and is answered with whatever the adapter wrote to it.
  const int code = netonex().Pkcs1(cert, data, signData, error);
  return Answer(*this, "NetonexPkcs1", Rule::kTextOrTable, code, error,
                Results({{"signData", signData}, {"cert", cert}}));
}

int CRequestHandlers::NetonexPkcs1Verify() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  const std::string signData = tarnwick::ReadTextKey(root_, "signData");
  if (data.empty()) return -1;
  std::string error;
  const int code = netonex().Pkcs1Verify(std::string(), std::string(), data, signData, error);
  // Success adds no keys: "resultCode" 0 alone says the signature was verified.
  return Answer(*this, "NetonexPkcs1Verify", Rule::kTextOrTable, code, error, Results({}));
}

int CRequestHandlers::NetonexPkcs7() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  if (data.empty()) return -1;
  std::string cert, signData, error;
  const int code = netonex().Pkcs7(cert, data, signData, error);
  return Answer(*this, "NetonexPkcs7", Rule::kTextOrTable, code, error,
                Results({{"signData", signData}, {"cert", cert}}));
}

int CRequestHandlers::NetonexPkcs7Verify() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  if (data.empty()) return -1;
  // No key of the request says the signature is detached: the action verifies attached ones.
  const int detached = 0;
  std::string error;
  // The flag is passed by address as a const, so the answer below gives back the same 0.
  const int code = netonex().Pkcs7Verify(data, &detached, std::string(), error);
  return Answer(*this, "NetonexPkcs7Verify", Rule::kTextOrTable, code, error,
                Results({{"detached", detached}}));
}

int CRequestHandlers::NetonexEncryptData() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  if (data.empty()) return -1;
  std::string encData, error;
  const int code = netonex().EncryptData(data, encData, error);
  return Answer(*this, "NetonexEncryptData", Rule::kTextOrTable, code, error,
                Results({{"encData", encData}}));
}

int CRequestHandlers::NetonexDecryptData() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  // Both keys are read before the test, but an empty "data" returns before the flag is used; the
  // flag goes to the adapter unchecked.
  const int decodeBase64 = tarnwick::ReadIntKey(root_, "decodeBase64");
  if (data.empty()) return -1;
  std::string result, error;
  const int code = netonex().DecryptData(data, result, decodeBase64, error);
  return Answer(*this, "NetonexDecryptData", Rule::kTextOrTable, code, error,
                Results({{"data", result}}));
}

// Reads nothing from the request, so there is no input to refuse: the adapter's code alone decides
// the answer.
int CRequestHandlers::GetCertSubject() {
  std::string subject, serial, notBefore, notEnd, issuer, error;
  const int code = netonex().GetCertSubject(subject, serial, notBefore, notEnd, issuer, error);
  return Answer(*this, "GetCertSubject", Rule::kTextOrTable, code, error,
                Results({{"subject", subject},
                         {"serial", serial},
                         {"notBefore", notBefore},
                         {"notEnd", notEnd},
                         {"issuer", issuer}}));
}

int CRequestHandlers::SkfTokenInfo() {
  std::string name, manufacturer, serial, hw, firmware, module, error;
  // These strings are all of one type: a swapped pair would compile and put, say, the serial
  // number under "Manufacturer". Keep the order of the adapter's declaration.
  const int code = netonex().SkfTokenInfo(name, manufacturer, serial, hw, firmware, module, error);
  return Answer(*this, "SkfTokenInfo", Rule::kTextOrTable, code, error,
                Results({{"Name", name},
                         {"Manufacturer", manufacturer},
                         {"SerialNumber", serial},
                         {"HWVersion", hw},
                         {"FirmwareVersion", firmware},
                         {"ProviderModuleName", module}}));
}

int CRequestHandlers::SelectCertificate() {
  const int certType = tarnwick::ReadIntKey(root_, "certType");
  const int defaultSelect = tarnwick::ReadIntKey(root_, "defaultSelect");
  std::string subject, serial, thumbprint, content, keyId, notBefore, notAfter, issuer, issuerKeyId,
      error;
  // The adapter gives `serial` before `thumbprint`, and the list below names them the other way
  // round. That makes no difference, as each value is bound to its key by name.
  const int code =
      netonex().SelectCertificate(certType, defaultSelect, subject, serial, thumbprint, content,
                                  keyId, notBefore, notAfter, issuer, issuerKeyId, error);
  return Answer(*this, "SelectCertificate", Rule::kTextOrTable, code, error,
                Results({{"Subject", subject},
                         {"ThumbprintSHA1", thumbprint},
                         {"SerialNumberHex", serial},
                         {"Keyid", keyId},
                         {"Issuer", issuer},
                         {"IssuerKeyid", issuerKeyId},
                         {"Content", content},
                         {"NotBeforeSystemTime", notBefore},
                         {"NotAfterSystemTime", notAfter}}));
}

int CRequestHandlers::Pkcs1File() {
  const int defaultSelect = tarnwick::ReadIntKey(root_, "defaultSelect");
  const std::string filePath = tarnwick::ReadTextKey(root_, "filePath");
  // Tested before the grant, so a missing path is answered with -1 and a fixed text, not with
  // kErrPathNotGranted.
  if (filePath.empty()) return AnswerEmpty(*this, "Pkcs1File", kSignDataEmpty);
  std::string path;
  // Granted has sent the refusal, hence 0. From here on `path` is used and not `filePath`, so the
  // file signed is the file checked.
  if (!Granted(*this, "Pkcs1File", filePath, tarnwick::FileUse::kRead, &path)) return 0;
  std::string cert, signData, error;
  const int code = netonex().Pkcs1File(path, defaultSelect, cert, signData, error);
  return Answer(*this, "Pkcs1File", Rule::kTextOrTable, code, error,
                Results({{"signData", signData}, {"cert", cert}}));
}

int CRequestHandlers::Pkcs1FileVerify() {
  const std::string filePath = tarnwick::ReadTextKey(root_, "filePath");
  const std::string signData = tarnwick::ReadTextKey(root_, "signData");
  const std::string cert = tarnwick::ReadTextKey(root_, "cert");
  // An empty "signData" or "cert" is not refused here; the adapter judges them.
  if (filePath.empty()) return AnswerEmpty(*this, "Pkcs1FileVerify", kSignDataEmpty);
  std::string path;
  if (!Granted(*this, "Pkcs1FileVerify", filePath, tarnwick::FileUse::kRead, &path)) return 0;
  std::string error;
  const int code = netonex().Pkcs1FileVerify(path, signData, cert, error);
  return Answer(*this, "Pkcs1FileVerify", Rule::kTextOrTable, code, error, Results({}));
}

int CRequestHandlers::Base64Encode() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  if (data.empty()) return AnswerEmpty(*this, "Base64Encode", kSignDataEmpty);
  std::string text;
  // The adapter gives no error text for this call, so kNone leaves a failure with "resultCode"
  // alone.
  const int code = netonex().Base64Encode(data, text);
  return Answer(*this, "Base64Encode", Rule::kNone, code, std::string(),
                Results({{"base64", text}}));
}

int CRequestHandlers::Base64Decode() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  if (data.empty()) return AnswerEmpty(*this, "Base64Decode", kSignDataEmpty);
  std::string decoded;
  int code = netonex().Base64Decode(data, decoded);
  // The answer carries a text: bytes that are none would reach the page as replacement
  // characters, a text that was never encoded.
  if (code == 0 && !tarnwick::IsAnsiText(decoded)) code = tarnwick::kErrNotUtf8;
  // The adapter has no text for a failure, but kErrNotUtf8 has a message in the table. Where the
  // code page is UTF-8, "/w==" decodes to the single byte 0xFF, which is no text, so the page gets
  // that code with its message and no "base64Decode".
  return Answer(*this, "Base64Decode",
                code == tarnwick::kErrNotUtf8 ? Rule::kTextOrTable : Rule::kNone, code,
                std::string(), Results({{"base64Decode", decoded}}));
}

int CRequestHandlers::EnvSeal() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  const std::string cert = tarnwick::ReadTextKey(root_, "cert");
  if (data.empty()) return AnswerEmpty(*this, "EnvSeal", kEnvDataEmpty);
  std::string envelope, error;
  const int code = netonex().EnvSeal(data, cert, envelope, error);
  return Answer(*this, "EnvSeal", Rule::kText, code, error, Results({{"envSeal", envelope}}));
}

int CRequestHandlers::EnvOpen() {
  const std::string data = tarnwick::ReadTextKey(root_, "data");
  const std::string cert = tarnwick::ReadTextKey(root_, "cert");
  // "base64Result" is handed to the adapter; the handler itself converts nothing and answers
  // `opened` as it comes.
  const int base64Result = tarnwick::ReadIntKey(root_, "base64Result");
  if (data.empty()) return AnswerEmpty(*this, "EnvOpen", kEnvDataEmpty);
  std::string opened, error;
  const int code = netonex().EnvOpen(data, cert, opened, base64Result, error);
  return Answer(*this, "EnvOpen", Rule::kText, code, error, Results({{"envOpen", opened}}));
}

int CRequestHandlers::EnvSealFile() {
  const std::string srcFile = tarnwick::ReadTextKey(root_, "srcFile");
  const std::string cert = tarnwick::ReadTextKey(root_, "cert");
  const std::string dstFile = tarnwick::ReadTextKey(root_, "dstFile");
  std::string src;
  tarnwick::OutputFile output;
  // There is no separate test for an empty path: it goes to the grant check like any other.
  // GrantedPair has sent the refusal when it returns false.
  if (!GrantedPair(*this, "EnvSealFile", srcFile, dstFile, &src, &output)) return 0;
  std::string error;
  // The adapter call is an argument, so it has finished writing before FinishOutput commits. It
  // writes to output.path(), not to the destination. If only the commit fails, `error` holds no
  // failure text, and the table's message for kErrOpenFile is answered.
  const int code = FinishOutput(output, netonex().EnvSealFile(src, cert, output.path(), error));
  return Answer(*this, "EnvSealFile", Rule::kText, code, error, Results({}));
}

int CRequestHandlers::EnvOpenFile() {
  const std::string srcFile = tarnwick::ReadTextKey(root_, "srcFile");
  const std::string cert = tarnwick::ReadTextKey(root_, "cert");
  const std::string dstFile = tarnwick::ReadTextKey(root_, "dstFile");
  std::string src;
  tarnwick::OutputFile output;
  if (!GrantedPair(*this, "EnvOpenFile", srcFile, dstFile, &src, &output)) return 0;
  std::string error;
  // If opening fails, the code goes through unchanged and the destination named by the page is not
  // replaced.
  const int code = FinishOutput(output, netonex().EnvOpenFile(src, cert, output.path(), error));
  return Answer(*this, "EnvOpenFile", Rule::kText, code, error, Results({}));
}

int CRequestHandlers::DESEncFile() {
  const std::string srcFile = tarnwick::ReadTextKey(root_, "srcFile");
  const std::string dstFile = tarnwick::ReadTextKey(root_, "dstFile");
  std::string src;
  tarnwick::OutputFile output;
  if (!GrantedPair(*this, "DESEncFile", srcFile, dstFile, &src, &output)) return 0;
  // `key` is an output: the adapter fills it, and the page needs it again for DESDecFile, which
  // reads "key" from the request.
  std::string key, error;
  // The operation is the adapter's SM4 one, whatever the handler's name says. If the commit fails,
  // the code is no longer 0 and Answer leaves the key out.
  const int code = FinishOutput(output, netonex().Sm4EncFile(src, output.path(), key, error));
  return Answer(*this, "DESEncFile", Rule::kText, code, error, Results({{"key", key}}));
}

int CRequestHandlers::DESDecFile() {
  const std::string srcFile = tarnwick::ReadTextKey(root_, "srcFile");
  const std::string dstFile = tarnwick::ReadTextKey(root_, "dstFile");
  // The key that DESEncFile answered. An empty one is not refused here, and the value goes to no
  // log record of this handler.
  const std::string key = tarnwick::ReadTextKey(root_, "key");
  std::string src;
  tarnwick::OutputFile output;
  if (!GrantedPair(*this, "DESDecFile", srcFile, dstFile, &src, &output)) return 0;
  std::string error;
  const int code = FinishOutput(output, netonex().Sm4DecFile(src, output.path(), key, error));
  return Answer(*this, "DESDecFile", Rule::kText, code, error, Results({}));
}

// Asks no adapter: the version is the agent's own, and the answer is built directly, so this
// handler writes no log record of its own.
int CRequestHandlers::NetonexVersion() {
  Json::Value answer(Json::objectValue);
  answer["resultCode"] = 0;
  answer["version"] = tarnwick::Version();
  SendResponse(tarnwick::StyledJson(answer));
  return 0;
}
