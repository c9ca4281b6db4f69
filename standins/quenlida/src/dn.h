#pragma once
// Subject names as pages write them for a certificate request, in either of two forms:
//  - "CN=张三,OU=Staff,O=Velmora Test,C=CN": RFC 2253, the most specific part first, as GetCertDn
//    and the certificate objects give names. Parts are separated by "," or ";"; "\" escapes the
//    next character (or gives a byte as two hexadecimal digits) and a value may be quoted.
//  - "/C=CN/O=Velmora Test/CN=张三": OpenSSL's form, the most general part first; "\" escapes.
// Values are text of the system code page (UTF-8); blanks around names and values are dropped.
// A name is one OpenSSL knows (C, ST, L, O, OU, CN, emailAddress, serialNumber, ...) or a dotted
// OID. A "+" is part of the value (no multi-valued parts).
#include <string>

#include "platform/openssl/ptr.h"

namespace quenlida {

using platform::openssl::NamePtr;

// Null for a text that is empty or cannot be read (an unknown name, a value its name does not
// take, such as a country that is not two letters).
NamePtr parseDn(const std::string& text);

}  // namespace quenlida
