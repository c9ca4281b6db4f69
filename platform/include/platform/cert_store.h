#pragma once
// The machine's certificate stores keep each certificate under its thumbprint as the registry
// value "Blob": a run of properties (id, reserved, length, bytes), the encoded certificate one
// of them.
#include <cstdint>
#include <string>
#include <vector>

namespace platform::certstore {

// The DER bytes of the certificate that a store element's "Blob" holds; empty when it holds none
// or its properties run past its end.
std::string encodedCertificate(const std::vector<uint8_t>& blob);

}  // namespace platform::certstore
