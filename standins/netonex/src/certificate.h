#pragma once
// One X.509 certificate and the texts the control gives of it (see interfaces.h).
#include <string>

#include "controlkit/certificate.h"
#include "platform/openssl/ptr.h"

namespace netonex {

using controlkit::Certificate;
using controlkit::isSm2Key;
using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::X509Ptr;

// Thumbprint or serial text as a page may write it, for comparison: upper case, no blanks or
// colons.
std::string comparableHex(const std::string& text);

}  // namespace netonex
