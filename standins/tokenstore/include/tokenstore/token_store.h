#pragma once
// The soft token store of the emulated PC: each token is a folder under <root>/tokens/<serial>
// (mode 0700) holding token.ini (ids, label, versions, PIN hashes and retry counters, presence)
// and applications/<app>/containers/<name>/ with the key pairs (sign.key, enc.key: PEM, mode
// 0600) and their certificates (sign.pem, enc.pem) issued by the machine's test CA of their key
// type, and applications/<app>/files/ for token files. Every change takes the store's lock, so
// several processes may use it at once. A plugged token also has its USB device under <root>/usb/.
#include <string>
#include <vector>

namespace tokenstore {

enum class KeyType { Rsa2048, Sm2 };
// Each container holds a signing and an encryption key pair, each with its certificate.
enum class Usage { Signing, Encryption };

struct NewToken {
  std::string vid = "096E";  // four hexadecimal digits
  std::string pid = "0309";
  std::string serial;  // letters, digits, "-" and "_"
  std::string label;
  std::string manufacturer = "Velmora Test";
  std::string hardwareVersion = "1.0";
  std::string firmwareVersion = "1.0";
  std::string application = "APP1";
  std::string container = "CONTAINER1";
  std::string subjectName;  // the certificates' common name; the label when empty
  KeyType keyType = KeyType::Rsa2048;
  std::string userPin;
  std::string adminPin;
  int maxRetries = 6;
};

struct TokenInfo {
  std::string serial, label, vid, pid, manufacturer, hardwareVersion, firmwareVersion;
  KeyType keyType = KeyType::Rsa2048;
  std::vector<std::string> applications;
  std::vector<std::string> containers;  // of the first application
  int userRetriesLeft = 0, adminRetriesLeft = 0, maxRetries = 0;
  bool plugged = false;
};

std::string tokensDir();
std::string tokenDir(const std::string& serial);
// The test CAs' certificates (PEM): the RSA CA's, then the SM2 CA's; each CA issues the
// certificates of the keys of its type. Made with the CAs on first use.
std::string caCertificatePath();
bool ensureCa(std::string* error);

// Makes the token (not plugged). False when the serial is taken or a field is unfit.
bool addToken(const NewToken& wanted, std::string* error);
bool removeToken(const std::string& serial, std::string* error);
bool plug(const std::string& serial, std::string* error);
bool unplug(const std::string& serial, std::string* error);
bool tokenInfo(const std::string& serial, TokenInfo* info);
std::vector<TokenInfo> listTokens();

// The device-interface path Windows gives the token's USB device.
std::string devicePath(const std::string& vid, const std::string& pid, const std::string& serial);
// The file under <root>/usb/ that stands for the plugged device.
std::string usbDeviceFile(const std::string& vid, const std::string& pid,
                          const std::string& serial);

// A token is present while its USB device file exists under <root>/usb/ (whatever token.ini
// last recorded), so removing the file by hand unplugs it as pulling the key out would.
bool isPresent(const std::string& serial);
// The token's state read once, together with its presence (its applications and containers are
// left out); false when absent or unknown.
bool presentToken(const std::string& serial, TokenInfo* info);

// Where a certificate and its key pair live.
struct KeyRef {
  std::string serial, application, container;
  Usage usage = Usage::Signing;
};

struct StoredCertificate {
  KeyRef ref;
  KeyType keyType = KeyType::Rsa2048;
  std::string label;  // the token's
  std::string der;    // the certificate
};

// The PEM file (PKCS#8, not encrypted) of a key pair's private key, for the tests that hand the
// key to other programs to check what the controls made with it; the file may not exist. Empty
// when a name of `ref` is unfit. The controls themselves use keys only through KeySession.
std::string privateKeyFile(const KeyRef& ref);

// The certificates of every present token: by serial, application and container, the signing
// certificate before the encryption one. Only public material is read.
std::vector<StoredCertificate> presentCertificates();

// The containers of one application of a token, by name; empty when there are none or a name is
// unfit.
std::vector<std::string> containerNames(const std::string& serial, const std::string& application);
// The certificate (DER) of `ref`; false when the container has none.
bool readCertificate(const KeyRef& ref, std::string* der);

enum class PinKind { User, Admin };
enum class PinResult { Ok, Wrong, Locked, NoToken };
// A wrong PIN uses up one try; the right one restores them all. `retriesLeft` after the check.
PinResult verifyPin(const std::string& serial, PinKind kind, const std::string& pin,
                    int* retriesLeft);
// Checks `oldPin` as verifyPin does and, when it is right, keeps `newPin` in its place with all
// its tries. The new PIN must not be empty (Wrong, and no try is spent).
PinResult changePin(const std::string& serial, PinKind kind, const std::string& oldPin,
                    const std::string& newPin, int* retriesLeft);
// Checks the admin PIN as verifyPin does and, when it is right, sets the user PIN to `newUserPin`
// with all its tries, which unlocks it. `retriesLeft` gives the admin PIN's tries.
PinResult unblockUserPin(const std::string& serial, const std::string& adminPin,
                         const std::string& newUserPin, int* retriesLeft);

}  // namespace tokenstore
