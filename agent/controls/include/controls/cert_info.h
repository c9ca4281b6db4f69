#pragma once
// What the agent answers about one certificate of the user's token.
#include <cstdint>
#include <string>

struct CertInfo {
  std::string Subject;
  std::string ThumbprintSHA1;
  std::string ThumbprintMD5;
  std::string Content;  // the certificate in Base64
  std::string SerialNumber;
  std::string Issuer;
  // Never read from the control: the answer carries it as the caller made the record.
  std::string Version;
  std::string SignatureAlgorithm;
  std::string NotBeforeSystemTime;
  std::string NotAfterSystemTime;
  std::string DeviceSN;
  int32_t NotBeforeTimestamp = 0;
  int32_t NotAfterTimestamp = 0;
};
