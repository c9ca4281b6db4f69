#pragma once
// What the fuzz targets share: a machine root of their own for the run, and the request object
// answering on a socket that nobody reads (a full socket only cuts the answer short).
#include <functional>
#include <string>

class CParseRequest;

namespace fuzzing {

// Once per process: a fresh machine root in the temporary folder, taken by the platform layer.
void UseOwnMachineRoot();
// Runs `act` on a request object of a plain connection; what it writes is dropped.
void WithRequest(const std::function<void(CParseRequest&)>& act);

}  // namespace fuzzing
