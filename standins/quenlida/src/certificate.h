#pragma once
// One X.509 certificate and the texts the control gives of it (the forms are the kit's).
#include "controlkit/certificate.h"
#include "platform/openssl/ptr.h"

namespace quenlida {

using controlkit::Certificate;
using controlkit::isSm2Key;
using platform::openssl::bioBytes;
using platform::openssl::BioPtr;
using platform::openssl::X509Ptr;

}  // namespace quenlida
