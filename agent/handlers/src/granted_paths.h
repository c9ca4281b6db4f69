#pragma once
// The file paths a method's request names, checked against the user's grants (core/file_grant.h)
// before the control is asked for anything: a refused path is answered with kErrPathNotGranted,
// and no dialog is shown, nothing read and nothing written. Only the handler sources include it.
#include <initializer_list>

#include "control_handler.h"
#include "core/file_grant.h"
#include "support/errors.h"
#include "support/textconv.h"

namespace handlers {

struct PathUse {
  const char* key;  // the request's parameter, already read
  tarnwick::FileUse use;
};

// True when every path may be used so; each then holds its normalised form, which is what the
// control is handed, so that the file used is the file checked. Otherwise `out` holds the
// refusal to answer.
inline bool GrantPaths(const char* handler, std::initializer_list<PathUse> paths,
                       ReadValues& values, Outcome* out) {
  for (const PathUse& p : paths) {
    std::string& path = values.text(p.key);
    std::string normalised;
    if (tarnwick::FileGrants::Instance().Check(path, p.use, &normalised)) {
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
  return true;
}

}  // namespace handlers
