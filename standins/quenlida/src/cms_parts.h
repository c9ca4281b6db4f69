#pragma once
// Pieces that the signed and enveloped structures share: how they name a certificate.
#include <openssl/types.h>

#include <string>

#include "der.h"

namespace quenlida {

// IssuerAndSerialNumber (the SEQUENCE of the issuer's name and the serial number); empty when
// the certificate cannot be encoded.
std::string issuerAndSerialNumber(X509* cert);

// Whether an identifier of a signer or recipient names the certificate: IssuerAndSerialNumber,
// or [0] SubjectKeyIdentifier.
bool namesCertificate(const der::Element& id, X509* cert);

}  // namespace quenlida
