#pragma once
// The command line of the certificate tool that the suite ships beside its Firefox certificates,
// turned into one for the system's NSS certutil: paths of the emulated PC (Windows forms, "\"
// separators) become paths of this machine. The old database format (cert8.db, named without the
// "sql:" prefix or with "dbm:") is refused, since the NSS of this system has no support for it.
#include <string>
#include <vector>

namespace certutil {

// False, with a message for the user, when the command cannot be passed on.
bool translateArguments(const std::vector<std::string>& args, const std::string& currentDir,
                        std::vector<std::string>* out, std::string* error);

// The system's certutil: $VELMORA_NSS_CERTUTIL, else the first "certutil" on $PATH that is not
// this program itself. Empty when there is none.
std::string findSystemCertutil(const std::string& self);

}  // namespace certutil
