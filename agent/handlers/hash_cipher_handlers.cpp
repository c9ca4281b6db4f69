// Hash, symmetric cipher and random bytes: they wait for the control adapter.
#include "core/parse_request.h"
#include "handlers/handler_frame.h"

using handlers::Family;
using handlers::ParamKind;
using handlers::Read;
using handlers::Require;
using handlers::RequirePositive;

// An empty text is turned away by Require, so it cannot be hashed through here; an empty alg
// passes.
int CParseRequest::SOF_HashString(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{Family::kSof,
                                        {{"data", ParamKind::kString}, {"alg", ParamKind::kString}},
                                        {Read("data"), Read("alg"), Require("data")}};
  return handlers::RunPending(*this, "SOF_HashString", callback, param, kChecks);
}

// The file is not opened here: a path to no file passes the checks as well as a real one.
int CParseRequest::SOF_HashFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString}, {"alg", ParamKind::kString}},
      {Read("srcFile"), Read("alg"), Require("srcFile")}};
  return handlers::RunPending(*this, "SOF_HashFile", callback, param, kChecks);
}

// The first failed Require ends the run, so with both "data" and "key" empty the code for "data"
// is returned, and 8033 appears only once "data" is filled.
int CParseRequest::SOF_EncryptString(std::string callback, Json::Value param) {
  // Key and iv are judged as text alone: "k" is enough for the key, and the iv may be empty, since
  // lengths are not compared with any cipher.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"key", ParamKind::kString},
       {"iv", ParamKind::kString}},
      {Read("data"), Read("alg"), Read("key"), Read("iv"), Require("data"), Require("key", 8033)}};
  return handlers::RunPending(*this, "SOF_EncryptString", callback, param, kChecks);
}

// The requirements run srcFile, dstFile, key. With srcFile "a.txt" and both others empty, the code
// for dstFile is returned, not 8033.
int CParseRequest::SOF_EncryptFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"key", ParamKind::kString},
       {"iv", ParamKind::kString}},
      {Read("srcFile"), Read("dstFile"), Read("alg"), Read("key"), Read("iv"), Require("srcFile"),
       Require("dstFile"), Require("key", 8033)}};
  return handlers::RunPending(*this, "SOF_EncryptFile", callback, param, kChecks);
}

// Has the same fields and order as SOF_EncryptString; the form of the encrypted text is not
// tested, so any non-empty string passes.
int CParseRequest::SOF_DecryptString(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"data", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"key", ParamKind::kString},
       {"iv", ParamKind::kString}},
      {Read("data"), Read("alg"), Read("key"), Read("iv"), Require("data"), Require("key", 8033)}};
  return handlers::RunPending(*this, "SOF_DecryptString", callback, param, kChecks);
}

// Keeps its own copy of the SOF_EncryptFile rules, so a change to the order or codes there has to
// be repeated here.
int CParseRequest::SOF_DecryptFile(std::string callback, Json::Value param) {
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"srcFile", ParamKind::kString},
       {"dstFile", ParamKind::kString},
       {"alg", ParamKind::kString},
       {"key", ParamKind::kString},
       {"iv", ParamKind::kString}},
      {Read("srcFile"), Read("dstFile"), Read("alg"), Read("key"), Read("iv"), Require("srcFile"),
       Require("dstFile"), Require("key", 8033)}};
  return handlers::RunPending(*this, "SOF_DecryptFile", callback, param, kChecks);
}

// A length of 0 or -1 makes RequirePositive return its code; 1 is the smallest that passes.
int CParseRequest::SOF_GeneralRandom(std::string callback, Json::Value param) {
  // The length must be read as kInt, because RequirePositive looks only among the numbers and
  // would find 0 if it had been read as text.
  static const handlers::Checks kChecks{
      Family::kSof,
      {{"length", ParamKind::kInt}},
      {Read("length", ParamKind::kInt), RequirePositive("length")}};
  return handlers::RunPending(*this, "SOF_GeneralRandom", callback, param, kChecks);
}
