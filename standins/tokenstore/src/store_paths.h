#pragma once
// Names and folders of the store, shared by its parts.
#include <string>
#include <vector>

#include "platform/openssl/ptr.h"
#include "tokenstore/containers.h"
#include "tokenstore/token_store.h"

namespace tokenstore {

using platform::openssl::PkeyPtr;

// Serials, application and container names become folder names: letters, digits, "-", "_".
bool isStoreName(const std::string& name);
// The CA's folder lives beside the tokens; no token may take its name.
bool serialIsReserved(const std::string& serial);
// The container's folder; empty when a name of `ref` is unfit.
std::string containerDir(const KeyRef& ref);
namespace memory {
struct PlugIn;
}
// presentToken, with the plug-in it is present by.
bool presentToken(const std::string& serial, TokenInfo* info, memory::PlugIn* plugIn);

std::string tokenIni(const std::string& serial);
// The names of the folders in `dir` that do not begin with ".", sorted.
std::vector<std::string> subfolders(const std::string& dir);
// The type of a container's key pairs: its container.ini says it; a container without one has
// the token's type.
KeyType containerKeyType(const std::string& containerDir, KeyType tokenType);
const char* keyTypeName(KeyType type);
// verifyPin; with `mustBePresent`, a token that is not plugged in is NoToken, and no try is spent.
// Only the user PIN's checks look at presence.
PinResult checkPin(const std::string& serial, PinKind kind, const std::string& pin,
                   int* retriesLeft, bool mustBePresent);
// Writes a PIN's hash and its retry counter into a section of token.ini (the store's lock held).
bool writePin(const std::string& ini, const char* section, const std::string& pin, int retries);
// The DER bytes of the certificate in a PEM file; false when it holds none.
bool readCertificateDer(const std::string& pemPath, std::string* der);
// A private key file of the store, read through buffers that are wiped after parsing.
PkeyPtr readPrivateKey(const std::string& path, KeyType type);

}  // namespace tokenstore
