#include "envelope.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cms_parts.h"
#include "der.h"
#include "errors.h"
#include "oids.h"
#include "platform/openssl/ptr.h"

namespace quenlida {

using platform::openssl::CipherCtxPtr;
using platform::openssl::PkeyCtxPtr;

namespace {

// The envelope's header (everything before the encrypted content) is read whole; a recipient
// list beyond this size is not one any sealer makes.
constexpr size_t kMaxHeaderPart = 1 << 20;
constexpr uint8_t kContent0 = der::kContext | 0;                      // [0] primitive
constexpr uint8_t kContent0Cons = der::kContext | der::kConstructed;  // [0] constructed

const char kNotEnvelope[] = "the data is not a digital envelope";
const char kCannotOpen[] = "the envelope cannot be opened: wrong key or damaged content";

struct ContentCipher {
  const char* oid;
  const EVP_CIPHER* (*cipher)();
};
const ContentCipher kCiphers[] = {
    {oids::kAes256Cbc, EVP_aes_256_cbc}, {oids::kAes192Cbc, EVP_aes_192_cbc},
    {oids::kAes128Cbc, EVP_aes_128_cbc}, {oids::kDesEde3Cbc, EVP_des_ede3_cbc},
    {oids::kSm4Cbc, EVP_sm4_cbc},
};

const char* cipherOid(const EVP_CIPHER* cipher) {
  for (const ContentCipher& c : kCiphers)
    if (EVP_CIPHER_get_nid(c.cipher()) == EVP_CIPHER_get_nid(cipher)) return c.oid;
  return nullptr;
}

const EVP_CIPHER* cipherOfOid(const std::string& oid) {
  for (const ContentCipher& c : kCiphers)
    if (oid == c.oid) return c.cipher();
  return nullptr;
}

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// Bytes that must not stay behind in freed memory: content keys and decrypted content.
class Secret {
 public:
  explicit Secret(size_t size = 0) : bytes_(size, '\0') {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  std::string& bytes() { return bytes_; }
  unsigned char* data() { return reinterpret_cast<unsigned char*>(bytes_.data()); }
  void wipe() {
    if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
  }

 private:
  std::string bytes_;
};

const unsigned char* bytesOf(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// The content key for the recipient's public key: RSA PKCS#1 v1.5, or SM2 encryption (whose
// result OpenSSL writes as the SEQUENCE of x, y, hash and ciphertext).
bool wrapKey(EVP_PKEY* publicKey, bool sm2, const std::string& key, std::string* wrapped) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, publicKey, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
      (!sm2 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &length, bytesOf(key), key.size()) != 1)
    return false;
  std::string out(length, '\0');
  if (EVP_PKEY_encrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                       bytesOf(key), key.size()) != 1)
    return false;
  out.resize(length);
  *wrapped = std::move(out);
  return true;
}

bool unwrapKey(EVP_PKEY* privateKey, bool sm2, const std::string& wrapped, Secret* key) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, privateKey, nullptr));
  size_t length = 0;
  if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      (!sm2 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &length, bytesOf(wrapped), wrapped.size()) != 1)
    return false;
  Secret out(length);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &length, bytesOf(wrapped), wrapped.size()) != 1)
    return false;
  key->wipe();
  key->bytes().assign(out.bytes(), 0, length);
  return true;
}

// Runs the cipher over the whole source, handing each piece of output to `emit`.
bool pump(ByteSource& in, EVP_CIPHER_CTX* ctx, const std::function<bool(const char*, size_t)>& emit,
          uint64_t* consumed, LastError* error) {
  std::vector<char> buffer(kStreamBlock);
  std::vector<unsigned char> out(kStreamBlock + EVP_MAX_BLOCK_LENGTH);
  *consumed = 0;
  while (true) {
    size_t got = 0;
    if (!in.read(buffer.data(), buffer.size(), &got)) {
      error->set(kErrReadFile, "the data to seal cannot be read");
      return false;
    }
    if (got == 0) break;
    *consumed += got;
    int n = 0;
    if (EVP_EncryptUpdate(ctx, out.data(), &n, reinterpret_cast<unsigned char*>(buffer.data()),
                          int(got)) != 1) {
      error->set(kErrCrypto, "the content cannot be encrypted");
      return false;
    }
    if (n > 0 && !emit(reinterpret_cast<char*>(out.data()), size_t(n))) return false;
    if (got < buffer.size()) break;
  }
  int n = 0;
  if (EVP_EncryptFinal_ex(ctx, out.data(), &n) != 1) {
    error->set(kErrCrypto, "the content cannot be encrypted");
    return false;
  }
  return n <= 0 || emit(reinterpret_cast<char*>(out.data()), size_t(n));
}

// Reads BER from a source a piece at a time: headers, whole elements of bounded size, and the
// bytes of content too large to hold.
class BerStream {
 public:
  struct Header {
    uint8_t tag = 0;
    bool indefinite = false;
    uint64_t length = 0;
    std::string raw;
    bool endOfContents() const { return tag == der::kEndOfContents && !indefinite; }
  };

  explicit BerStream(ByteSource& in) : in_(in), buffer_(kStreamBlock) {}

  uint64_t consumed() const { return consumed_; }

  bool header(Header* h) {
    *h = Header();
    uint8_t b = 0;
    if (!byte(&b) || (b & 0x1F) == 0x1F) return false;
    h->tag = b;
    h->raw += char(b);
    if (!byte(&b)) return false;
    h->raw += char(b);
    if (b == 0x80) {
      h->indefinite = true;
      return (h->tag & der::kConstructed) != 0;
    }
    h->length = b;
    if (b & 0x80) {
      const int n = b & 0x7F;
      if (n > 8) return false;
      h->length = 0;
      for (int i = 0; i < n; ++i) {
        if (!byte(&b)) return false;
        h->raw += char(b);
        h->length = (h->length << 8) | b;
      }
    }
    return h->tag != der::kEndOfContents || h->length == 0;
  }

  // Appends the content of the element whose header was read (for the indefinite form its
  // children and the end-of-contents marker), keeping `whole` within `max` bytes.
  bool rest(const Header& h, std::string* whole, size_t max, int depth = 0) {
    if (depth > der::kMaxDepth) return false;
    if (!h.indefinite) {
      if (h.length > max || whole->size() + h.length > max) return false;
      const size_t at = whole->size();
      whole->resize(at + size_t(h.length));
      return exactly(whole->data() + at, size_t(h.length));
    }
    while (true) {
      Header child;
      if (!header(&child)) return false;
      *whole += child.raw;
      if (whole->size() > max) return false;
      if (child.endOfContents()) return true;
      if (!rest(child, whole, max, depth + 1)) return false;
    }
  }

  bool element(std::string* whole, size_t max) {
    Header h;
    if (!header(&h)) return false;
    *whole = h.raw;
    return rest(h, whole, max);
  }

  // Up to `size` bytes, fewer only at the end of the source.
  bool some(char* out, size_t size, size_t* got) {
    *got = 0;
    if (at_ == end_ && !fill()) return false;
    const size_t n = std::min(size, end_ - at_);
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    consumed_ += n;
    *got = n;
    return true;
  }

 private:
  bool fill() {
    at_ = end_ = 0;
    return in_.read(buffer_.data(), buffer_.size(), &end_);
  }
  bool byte(uint8_t* b) {
    size_t got = 0;
    char c = 0;
    if (!some(&c, 1, &got) || got != 1) return false;
    *b = uint8_t(c);
    return true;
  }
  bool exactly(char* out, size_t size) {
    while (size > 0) {
      size_t got = 0;
      if (!some(out, size, &got) || got == 0) return false;
      out += got;
      size -= got;
    }
    return true;
  }

  ByteSource& in_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
  uint64_t consumed_ = 0;
};

struct Recipient {
  std::string keyAlgorithm;
  std::string encryptedKey;
};

// The key-transport recipient of the set that names the certificate. Recipients of other
// kinds (key agreement, key encryption keys, passwords) are passed over.
bool findRecipient(const std::string& recipientInfos, X509* cert, Recipient* found,
                   bool* wellFormed) {
  *wellFormed = false;
  der::Reader top(recipientInfos);
  der::Element set;
  if (!top.next(der::kSet, &set)) return false;
  der::Reader infos(set);
  der::Element info;
  while (!infos.atEnd()) {
    if (!infos.next(&info)) return false;
    if (info.tag != der::kSequence) continue;
    der::Reader r(info);
    der::Element version, rid, algorithm, algorithmOid, key;
    if (!r.next(der::kInteger, &version) || !r.next(&rid) || !r.next(der::kSequence, &algorithm) ||
        !(r.next(der::kOctetString, &key) || r.next(der::kOctetString | der::kConstructed, &key)))
      return false;
    der::Reader a(algorithm);
    std::string keyAlgorithm, encryptedKey;
    if (!a.next(&algorithmOid) || !der::oidText(algorithmOid, &keyAlgorithm) ||
        !der::octets(key, &encryptedKey))
      return false;
    if (namesCertificate(rid, cert)) {
      *found = {keyAlgorithm, encryptedKey};
      *wellFormed = true;
      return true;
    }
  }
  *wellFormed = true;
  return false;
}

}  // namespace

const EVP_CIPHER* envelopeCipher(const std::string& name, bool sm2, LastError* error) {
  std::string n = upper(name);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, "-CBC") == 0) n.resize(n.size() - 4);
  const EVP_CIPHER* cipher = nullptr;
  if (n.empty())
    cipher = sm2 ? EVP_sm4_cbc() : EVP_aes_256_cbc();
  else if (n == "SM4")
    cipher = EVP_sm4_cbc();
  else if (!sm2 && (n == "AES" || n == "AES256" || n == "AES-256"))
    cipher = EVP_aes_256_cbc();
  else if (!sm2 && (n == "AES192" || n == "AES-192"))
    cipher = EVP_aes_192_cbc();
  else if (!sm2 && (n == "AES128" || n == "AES-128"))
    cipher = EVP_aes_128_cbc();
  else if (!sm2 && n == "3DES")
    cipher = EVP_des_ede3_cbc();
  if (!cipher)
    error->set(kErrUnsupportedAlgorithm, "unsupported envelope algorithm for " +
                                             std::string(sm2 ? "an SM2" : "an RSA") +
                                             " certificate: " + name);
  return cipher;
}

bool sealEnvelope(const Certificate& recipient, const EVP_CIPHER* cipher, ByteSource& in,
                  uint64_t size, EnvelopeForm form, ByteSink& out, LastError* error) {
  EVP_PKEY* publicKey = recipient.publicKey();
  const bool sm2 = isSm2Key(publicKey);
  const char* contentOid = cipherOid(cipher);
  const int keyLength = EVP_CIPHER_get_key_length(cipher);
  const int ivLength = EVP_CIPHER_get_iv_length(cipher);
  const int block = EVP_CIPHER_get_block_size(cipher);
  Secret key(size_t(keyLength > 0 ? keyLength : 0));
  std::string iv(size_t(ivLength > 0 ? ivLength : 0), '\0');
  std::string wrapped;
  const std::string rid = recipient ? issuerAndSerialNumber(recipient.get()) : std::string();
  if (!publicKey || !contentOid || keyLength <= 0 || block <= 1 || rid.empty()) {
    error->set(kErrCrypto, "no envelope can be made for this certificate");
    return false;
  }
  if (RAND_bytes(key.data(), keyLength) != 1 ||
      RAND_bytes(reinterpret_cast<unsigned char*>(iv.data()), ivLength) != 1 ||
      !wrapKey(publicKey, sm2, key.bytes(), &wrapped)) {
    error->set(kErrCrypto, "the content key cannot be encrypted for the certificate");
    return false;
  }
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, key.data(), bytesOf(iv)) != 1) {
    error->set(kErrCrypto, "the content cipher cannot be set up");
    return false;
  }
  key.wipe();

  const std::string keyAlgorithm =
      sm2 ? der::sequence(der::oid(oids::kSm2Encryption))
          : der::sequence(der::oid(oids::kRsaEncryption) + der::null());
  const std::string recipientInfos =
      der::setOf({der::sequence(der::integer(0) + rid + keyAlgorithm + der::octetString(wrapped))});
  const std::string contentAlgorithm = der::sequence(der::oid(contentOid) + der::octetString(iv));
  const std::string envelopeOid = der::oid(sm2 ? oids::kSm2EnvelopedData : oids::kEnvelopedData);
  const std::string dataOid = der::oid(sm2 ? oids::kSm2Data : oids::kData);

  uint64_t consumed = 0;
  if (form == EnvelopeForm::Der) {
    // The encrypted content's size follows from the plaintext's: CBC pads to whole blocks,
    // always adding at least one byte.
    const uint64_t encrypted = (size / uint64_t(block) + 1) * uint64_t(block);
    const std::string contentHeader = der::header(kContent0, encrypted);
    const std::string eciStart = dataOid + contentAlgorithm + contentHeader;
    const std::string eciHeader = der::header(der::kSequence, eciStart.size() + encrypted);
    const std::string envStart = der::integer(0) + recipientInfos + eciHeader + eciStart;
    const uint64_t envLength = envStart.size() + encrypted;
    const std::string envHeader = der::header(der::kSequence, envLength);
    const uint64_t explicitLength = envHeader.size() + envLength;
    const std::string explicitHeader = der::header(kContent0Cons, explicitLength);
    const uint64_t infoLength = envelopeOid.size() + explicitHeader.size() + explicitLength;
    if (!out.write(der::header(der::kSequence, infoLength) + envelopeOid + explicitHeader +
                   envHeader + envStart)) {
      error->set(kErrWriteFile, "the envelope cannot be written");
      return false;
    }
    uint64_t written = 0;
    auto emit = [&](const char* data, size_t n) {
      written += n;
      if (out.write(data, n)) return true;
      error->set(kErrWriteFile, "the envelope cannot be written");
      return false;
    };
    if (!pump(in, ctx.get(), emit, &consumed, error)) return false;
    if (consumed != size || written != encrypted) {
      error->set(kErrReadFile, "the data to seal changed while it was read");
      return false;
    }
    return true;
  }

  if (!out.write(der::indefinite(der::kSequence) + envelopeOid + der::indefinite(kContent0Cons) +
                 der::indefinite(der::kSequence) + der::integer(0) + recipientInfos +
                 der::indefinite(der::kSequence) + dataOid + contentAlgorithm +
                 der::indefinite(kContent0Cons))) {
    error->set(kErrWriteFile, "the envelope cannot be written");
    return false;
  }
  auto emit = [&](const char* data, size_t n) {
    if (out.write(der::header(der::kOctetString, n)) && out.write(data, n)) return true;
    error->set(kErrWriteFile, "the envelope cannot be written");
    return false;
  };
  if (!pump(in, ctx.get(), emit, &consumed, error)) return false;
  std::string end;
  for (int i = 0; i < 5; ++i) end += der::endOfContents();
  if (!out.write(end)) {
    error->set(kErrWriteFile, "the envelope cannot be written");
    return false;
  }
  return true;
}

namespace {

// Decrypts the encrypted content element whose header was read, writing the plaintext out.
class ContentReader {
 public:
  ContentReader(BerStream& s, EVP_CIPHER_CTX* ctx, ByteSink& out, LastError* error)
      : s_(s),
        ctx_(ctx),
        out_(out),
        error_(error),
        in_(kStreamBlock),
        plain_(kStreamBlock + EVP_MAX_BLOCK_LENGTH) {}
  ~ContentReader() { OPENSSL_cleanse(plain_.data(), plain_.size()); }

  bool element(const BerStream::Header& h, int depth = 0) {
    if (depth > der::kMaxDepth) return malformed();
    if (!(h.tag & der::kConstructed)) return primitive(h.length);
    const uint64_t start = s_.consumed();
    while (h.indefinite || s_.consumed() - start < h.length) {
      BerStream::Header piece;
      if (!s_.header(&piece)) return malformed();
      if (piece.endOfContents()) return h.indefinite || malformed();
      if ((piece.tag & ~der::kConstructed) != der::kOctetString || !element(piece, depth + 1))
        return malformed();
    }
    return h.indefinite || s_.consumed() - start == h.length || malformed();
  }

  bool finish() {
    int n = 0;
    if (EVP_DecryptFinal_ex(ctx_, plain_.data(), &n) != 1) {
      error_->set(kErrDecrypt, kCannotOpen);
      return false;
    }
    return write(n);
  }

 private:
  bool primitive(uint64_t length) {
    while (length > 0) {
      size_t got = 0;
      if (!s_.some(in_.data(), size_t(std::min<uint64_t>(length, in_.size())), &got) || got == 0)
        return malformed();
      length -= got;
      int n = 0;
      if (EVP_DecryptUpdate(ctx_, plain_.data(), &n, reinterpret_cast<unsigned char*>(in_.data()),
                            int(got)) != 1) {
        error_->set(kErrDecrypt, kCannotOpen);
        return false;
      }
      if (!write(n)) return false;
    }
    return true;
  }
  bool write(int n) {
    if (n <= 0 || out_.write(reinterpret_cast<char*>(plain_.data()), size_t(n))) return true;
    error_->set(kErrWriteFile, "the opened content cannot be written");
    return false;
  }
  bool malformed() {
    if (error_->value() == kOk)
      error_->set(kErrInvalidEnvelope, "the envelope is cut short or damaged");
    return false;
  }

  BerStream& s_;
  EVP_CIPHER_CTX* ctx_;
  ByteSink& out_;
  LastError* error_;
  std::vector<char> in_;
  std::vector<unsigned char> plain_;
};

}  // namespace

bool openEnvelope(ByteSource& in, const Certificate& own, const KeyLender& withKey, ByteSink& out,
                  LastError* error) {
  BerStream s(in);
  BerStream::Header h;
  std::string part, text;
  auto notEnvelope = [&] {
    error->set(kErrInvalidEnvelope, kNotEnvelope);
    return false;
  };
  auto oidOf = [&](const std::string& whole, std::string* dotted) {
    der::Reader r(whole);
    der::Element e;
    return r.next(der::kOid, &e) && der::oidText(e, dotted);
  };
  // ContentInfo: the content type, then [0] with the EnvelopedData.
  if (!s.header(&h) || h.tag != der::kSequence || !s.element(&part, 64) || !oidOf(part, &text))
    return notEnvelope();
  // Either syntax may carry either kind of key: the opening key decides the algorithms.
  if (text != oids::kSm2EnvelopedData && text != oids::kEnvelopedData) return notEnvelope();
  if (!s.header(&h) || h.tag != kContent0Cons || !s.header(&h) || h.tag != der::kSequence ||
      !s.element(&part, 16))
    return notEnvelope();
  // CMS may put originator information before the recipients.
  if (!s.header(&h)) return notEnvelope();
  if (h.tag == kContent0Cons) {
    std::string ignored;
    if (!s.rest(h, &ignored, kMaxHeaderPart) || !s.header(&h)) return notEnvelope();
  }
  std::string recipients = h.raw;
  if (h.tag != der::kSet || !s.rest(h, &recipients, kMaxHeaderPart)) return notEnvelope();
  // EncryptedContentInfo: the content type, the content cipher with its IV, the content.
  std::string algorithm;
  if (!s.header(&h) || h.tag != der::kSequence || !s.element(&part, 64) || !oidOf(part, &text) ||
      !s.element(&algorithm, 256))
    return notEnvelope();
  if (text != oids::kData && text != oids::kSm2Data) {
    error->set(kErrInvalidEnvelope, "the envelope holds content of type " + text);
    return false;
  }
  BerStream::Header content;
  if (!s.header(&content) || (content.tag != kContent0 && content.tag != kContent0Cons)) {
    error->set(kErrInvalidEnvelope, "the envelope carries no encrypted content");
    return false;
  }

  Recipient recipient;
  bool wellFormed = false;
  if (!findRecipient(recipients, own.get(), &recipient, &wellFormed)) {
    if (!wellFormed) return notEnvelope();
    error->set(kErrNotRecipient, "the envelope is not sealed for this certificate");
    return false;
  }
  const bool sm2 = own.isSm2();
  const bool keyFits =
      sm2 ? (recipient.keyAlgorithm == oids::kSm2Encryption || recipient.keyAlgorithm == oids::kSm2)
          : recipient.keyAlgorithm == oids::kRsaEncryption;
  if (!keyFits) {
    error->set(kErrUnsupportedAlgorithm,
               "unsupported key encryption algorithm " + recipient.keyAlgorithm);
    return false;
  }
  der::Reader a(algorithm);
  der::Element sequence, cipherOidElement, ivElement;
  std::string cipherOidText, iv;
  if (!a.next(der::kSequence, &sequence)) return notEnvelope();
  der::Reader parts(sequence);
  if (!parts.next(der::kOid, &cipherOidElement) || !der::oidText(cipherOidElement, &cipherOidText))
    return notEnvelope();
  const EVP_CIPHER* cipher = cipherOfOid(cipherOidText);
  if (!cipher) {
    error->set(kErrUnsupportedAlgorithm, "unsupported content cipher " + cipherOidText);
    return false;
  }
  if (!(parts.next(der::kOctetString, &ivElement) && der::octets(ivElement, &iv)) ||
      iv.size() != size_t(EVP_CIPHER_get_iv_length(cipher))) {
    error->set(kErrInvalidEnvelope, "the envelope's content cipher has no fitting IV");
    return false;
  }

  Secret key;
  const bool unwrapped = withKey([&](EVP_PKEY* privateKey) {
    if (unwrapKey(privateKey, sm2, recipient.encryptedKey, &key) &&
        key.bytes().size() == size_t(EVP_CIPHER_get_key_length(cipher)))
      return true;
    // The same answer as for damaged content: which of the two failed is not told.
    error->set(kErrDecrypt, kCannotOpen);
    return false;
  });
  if (!unwrapped) return false;
  CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, key.data(), bytesOf(iv)) != 1) {
    error->set(kErrCrypto, "the content cipher cannot be set up");
    return false;
  }
  key.wipe();
  ContentReader reader(s, ctx.get(), out, error);
  return reader.element(content) && reader.finish();
}

}  // namespace quenlida
