#pragma once
// The file paths a method's request names, checked against the user's grants (core/file_grant.h)
// before the control is asked for anything: a refused path is answered with kErrPathNotGranted,
// and no dialog is shown, nothing read and nothing written. Only the handler sources include it.
#include <initializer_list>

#include "control_handler.h"
#include "core/file_grant.h"
#include "core/request_handlers.h"
#include "support/errors.h"
#include "support/textconv.h"

namespace handlers {

struct PathUse {
  const char* key;  // the request's parameter, already read
  tarnwick::FileUse use;
};

// True when every path may be used so by the request's caller; each then holds its normalised
// form, which is what the control is handed, so that the file used is the file checked. A path
// to write that is one of the paths to read is refused: the operation would destroy its own
// input. With `output`, the path to write is a new file beside it, which FinishOutput puts in
// its place. Otherwise `out` holds the refusal to answer.
inline bool GrantPaths(const CRequestHandlers& request, const char* handler,
                       std::initializer_list<PathUse> paths, ReadValues& values, Outcome* out,
                       tarnwick::OutputFile* output = nullptr) {
  for (const PathUse& p : paths) {
    std::string& path = values.text(p.key);
    std::string normalised;
    if (tarnwick::FileGrants::Instance().Check(path, p.use, request.caller(), &normalised)) {
      path = normalised;
      continue;
    }
    LogHandlerRecord(handler, std::string(p.key) + " of " + std::to_string(path.size()) +
                                  " bytes is not granted for " +
                                  (p.use == tarnwick::FileUse::kRead ? "reading" : "writing"));
    out->code = tarnwick::kErrPathNotGranted;
    out->errText = tarnwick::AnsiText(tarnwick::kPathNotGrantedText);
    return false;
  }
  for (const PathUse& w : paths) {
    if (w.use != tarnwick::FileUse::kWrite) continue;
    for (const PathUse& r : paths) {
      if (r.use != tarnwick::FileUse::kRead ||
          !tarnwick::SameFile(values.text(w.key), values.text(r.key)))
        continue;
      LogHandlerRecord(handler, std::string(w.key) + " is the file " + r.key + " names");
      out->code = tarnwick::kErrSameFile;
      out->errText = tarnwick::GetErrorMsg(tarnwick::kErrSameFile);
      return false;
    }
    if (output && !output->Open(values.text(w.key))) {
      LogHandlerRecord(handler, std::string("no file can be made beside ") + w.key);
      out->code = tarnwick::kErrOpenFile;
      out->errText = tarnwick::GetErrorMsg(tarnwick::kErrOpenFile);
      return false;
    }
    if (output) values.text(w.key) = output->path();
  }
  return true;
}

// After the operation: its written file takes the destination's place when it succeeded.
inline void FinishOutput(const char* handler, tarnwick::OutputFile& output, Outcome* out) {
  if (out->code != 0 || output.Commit()) return;
  LogHandlerRecord(handler, "the written file could not take the destination's place");
  out->code = tarnwick::kErrOpenFile;
  out->errText = tarnwick::GetErrorMsg(tarnwick::kErrOpenFile);
}

}  // namespace handlers
