#pragma once
// Object identifiers of the message structures the control writes and reads: PKCS#7 / CMS for
// RSA keys, and the SM2 message syntax of the national standards for SM2 keys.
namespace quenlida::oids {

inline constexpr char kData[] = "1.2.840.113549.1.7.1";
inline constexpr char kSignedData[] = "1.2.840.113549.1.7.2";
inline constexpr char kEnvelopedData[] = "1.2.840.113549.1.7.3";

inline constexpr char kSm2Data[] = "1.2.156.10197.6.1.4.2.1";
inline constexpr char kSm2SignedData[] = "1.2.156.10197.6.1.4.2.2";
inline constexpr char kSm2EnvelopedData[] = "1.2.156.10197.6.1.4.2.3";

inline constexpr char kRsaEncryption[] = "1.2.840.113549.1.1.1";
inline constexpr char kSm2[] = "1.2.156.10197.1.301";
inline constexpr char kSm2Sign[] = "1.2.156.10197.1.301.1";
inline constexpr char kSm2Encryption[] = "1.2.156.10197.1.301.3";
inline constexpr char kSm3[] = "1.2.156.10197.1.401";
inline constexpr char kSm2WithSm3[] = "1.2.156.10197.1.501";

inline constexpr char kSm4Cbc[] = "1.2.156.10197.1.104.2";
inline constexpr char kAes128Cbc[] = "2.16.840.1.101.3.4.1.2";
inline constexpr char kAes192Cbc[] = "2.16.840.1.101.3.4.1.22";
inline constexpr char kAes256Cbc[] = "2.16.840.1.101.3.4.1.42";
inline constexpr char kDesEde3Cbc[] = "1.2.840.113549.3.7";

inline constexpr char kContentTypeAttribute[] = "1.2.840.113549.1.9.3";
inline constexpr char kMessageDigestAttribute[] = "1.2.840.113549.1.9.4";
inline constexpr char kSigningTimeAttribute[] = "1.2.840.113549.1.9.5";

}  // namespace quenlida::oids
