// Devices, applications and containers of the vendor's soft tokens.
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "exports.h"
#include "journal.h"
#include "objects.h"
#include "tokens.h"
#include "vendor.h"

using namespace skfstandin;

namespace {

// N is deduced from the array itself, so the limit follows the field's declared size. The field is
// zeroed first, which leaves no stale bytes behind a short text.
template <size_t N>
void copyText(CHAR (&field)[N], const std::string& text) {
  // A text that fills the field keeps no terminator, as on a real token.
  std::memset(field, 0, N);
  // Longer texts are cut at N bytes, not at a character boundary. With N of 4, "AB" gives A, B and
  // two zero bytes, and "ABCDEF" gives ABCD.
  std::memcpy(field, text.data(), std::min(N, text.size()));
}

// Reads "major.minor". A part that sscanf can't read keeps its 0, so "2.5" gives 2 and 5, "3"
// gives 3 and 0, and an empty text gives 0 and 0. The casts keep the low eight bits, so 256 would
// turn into 0.
VERSION version(const std::string& text) {
  unsigned major = 0, minor = 0;
  std::sscanf(text.c_str(), "%u.%u", &major, &minor);
  return VERSION{BYTE(major), BYTE(minor)};
}

// An exact, case-sensitive match. A null name counts as not found, which lets SKF_OpenContainer
// pass its argument on without a null check of its own.
bool contains(const std::vector<std::string>& names, const char* name) {
  return name && std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

extern "C" ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) {
  // Held until the call returns. The Object pointers and the state behind them are used only under
  // this lock; SKF_LockDev, which drops it while waiting, has to look its handle up again.
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_EnumDev");
  call.number("bPresent", ULONG(bPresent)).pointer("szNameList", szNameList);
  // The size is both input and output, so it is recorded here before nameList can change it, and
  // once more afterwards.
  if (pulSize) call.number("*pulSize", *pulSize);
  // An injected failure returns before the tokens are listed, leaving the caller's buffer and size
  // untouched.
  if (ULONG injected = call.injected()) return call.done(injected);
  // Only plugged-in tokens are known to the driver, whether or not all were asked for.
  std::vector<std::string> names;
  for (const tokenstore::TokenInfo& t : presentTokens()) names.push_back(deviceName(t.serial));
  const ULONG rv = nameList(names, szNameList, pulSize);
  if (pulSize) call.out("*pulSize", *pulSize);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_ConnectDev");
  call.text("szName", szName);
  tokenstore::TokenInfo token;
  // There is no handle yet, so checkHandle can't serve here. The steps below keep its order by
  // hand: find the token, name it to the call record, ask for an injected failure, then test that
  // it is plugged in.
  const bool known = tokenOfName(szName, &token);
  if (known) call.device(token.serial);
  if (ULONG injected = call.injected()) return call.done(injected);
  // A name that matches no token is a bad parameter, while a known token that is not plugged in is
  // reported as removed. Callers can tell the two apart by the code.
  if (!phDev || !known) return call.done(SAR_INVALIDPARAMERR);
  if (!tokenstore::isPresent(token.serial)) return call.done(SAR_DEVICE_REMOVED);
  *phDev = handleOf(openObject(Kind::Device, token.serial));
  call.outText("*phDev", handleText(*phDev));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_DisConnectDev");
  call.handle("hDev", hDev);
  Object* device = nullptr;
  // An injected failure returns before closeObject, so the handle stays open and the caller can
  // disconnect again.
  if (ULONG rv = checkRelease(call, hDev, Kind::Device, &device)) return call.done(rv);
  // Closed whether or not the token is still there: pulling it out must not leak the handle.
  // Everything opened on the connection ends with it, its lock and security state included.
  closeObject(device);
  return call.done(SAR_OK);
}

// Works by name and needs no connection. An unknown name is no error: it yields DEV_ABSENT_STATE
// with SAR_OK, just like a known token that is not plugged in.
extern "C" ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_GetDevState");
  call.text("szDevName", szDevName);
  tokenstore::TokenInfo token;
  const bool known = tokenOfName(szDevName, &token);
  if (known) call.device(token.serial);
  if (ULONG injected = call.injected()) return call.done(injected);
  if (!pulDevState) return call.done(SAR_INVALIDPARAMERR);
  *pulDevState =
      known && tokenstore::isPresent(token.serial) ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
  call.out("*pulDevState", *pulDevState);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_GetDevInfo");
  call.handle("hDev", hDev);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  tokenstore::TokenInfo token;
  if (!pDevInfo) return call.done(SAR_INVALIDPARAMERR);
  // The presence check in checkHandle doesn't replace this one: the token's data is read
  // separately, and failing to read it is reported as a removal.
  if (!tokenstore::tokenInfo(device->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  // Filled in a local copy that starts zeroed, so fields not set below read as zero and the
  // caller's structure is written only once everything is known.
  DEVINFO info{};
  info.Version = VERSION{1, 0};
  copyText(info.Manufacturer, token.manufacturer);
  copyText(info.Issuer, vendor().issuer);
  copyText(info.Label, token.label);
  copyText(info.SerialNumber, token.serial);
  info.HWVersion = version(token.hardwareVersion);
  info.FirmwareVersion = version(token.firmwareVersion);
  // Only what the library carries out: SM4 session keys, signing with the token's key pairs.
  info.AlgSymCap = SGD_SM4_ECB | SGD_SM4_CBC;
  // A token has one key type for all its key pairs, so exactly one asymmetric algorithm is
  // announced.
  info.AlgAsymCap = token.keyType == tokenstore::KeyType::Sm2 ? SGD_SM2_1 : SGD_RSA;
  info.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  info.DevAuthAlgId = SGD_SM4_ECB;
  // The sizes from here on are constants, not measurements: 65536 bytes in total and 32768 free,
  // whatever the token holds.
  info.TotalSpace = 64 * 1024;
  info.FreeSpace = 32 * 1024;
  info.MaxECCBufferSize = 256;
  info.MaxBufferSize = 1024;
  *pDevInfo = info;
  call.outText("SerialNumber", token.serial);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_GenRandom");
  call.handle("hDev", hDev).number("ulRandomLen", ulRandomLen);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  // A null buffer is accepted only together with a length of zero, in which case RAND_bytes is
  // skipped.
  if (!pbRandom && ulRandomLen > 0) return call.done(SAR_INVALIDPARAMERR);
  // On failure the function returns before the challenge is replaced, so an earlier one still
  // stands. On success the new one takes its place: 16 bytes requested leave the first 8 as the
  // challenge, while 4 requested leave only 4, which SKF_DevAuth turns down without spending a
  // try.
  if (ulRandomLen > 0 && RAND_bytes(pbRandom, int(ulRandomLen)) != 1)
    return call.done(SAR_GENRANDERR);
  // Its first eight bytes are the challenge of the device authentication that may follow.
  device->challenge.assign(reinterpret_cast<const char*>(pbRandom),
                           std::min<ULONG>(ulRandomLen, 8));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_EnumApplication");
  call.handle("hDev", hDev).pointer("szAppName", szAppName);
  if (pulSize) call.number("*pulSize", *pulSize);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(device->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  const ULONG rv = nameList(token.applications, szAppName, pulSize);
  if (pulSize) call.out("*pulSize", *pulSize);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName,
                                            HAPPLICATION* phApplication) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_OpenApplication");
  call.handle("hDev", hDev).text("szAppName", szAppName);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  // A null or empty name is a bad parameter; a proper name the token doesn't list gets its own
  // code, SAR_APPLICATION_NOT_EXISTS, below.
  if (!phApplication || !szAppName || !*szAppName) return call.done(SAR_INVALIDPARAMERR);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(device->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  if (!contains(token.applications, szAppName)) return call.done(SAR_APPLICATION_NOT_EXISTS);
  *phApplication = handleOf(openObject(Kind::Application, device->serial, hDev, szAppName));
  call.outText("*phApplication", handleText(*phApplication));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_CloseApplication");
  call.handle("hApplication", hApplication);
  Object* app = nullptr;
  // checkRelease rather than checkHandle, so an application can still be closed after its token
  // was pulled out.
  if (ULONG rv = checkRelease(call, hApplication, Kind::Application, &app)) return call.done(rv);
  closeObject(app);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          ULONG* pulSize) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_EnumContainer");
  call.handle("hApplication", hApplication).pointer("szContainerName", szContainerName);
  if (pulSize) call.number("*pulSize", *pulSize);
  Object* app = nullptr;
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  // The serial and application name stored in the object at opening select the containers, so the
  // device handle isn't needed again.
  const ULONG rv =
      nameList(tokenstore::containerNames(app->serial, app->application), szContainerName, pulSize);
  if (pulSize) call.out("*pulSize", *pulSize);
  return call.done(rv);
}

extern "C" ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName,
                                          HCONTAINER* phContainer) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_OpenContainer");
  call.handle("hApplication", hApplication).text("szContainerName", szContainerName);
  Object* app = nullptr;
  // The application's object supplies the serial, device and application name that the new
  // container object carries on. Later calls can then work from the container handle alone. Unlike
  // an unknown application, an unknown container name is answered with SAR_INVALIDPARAMERR.
  if (ULONG rv = checkHandle(call, hApplication, Kind::Application, &app)) return call.done(rv);
  if (!phContainer ||
      !contains(tokenstore::containerNames(app->serial, app->application), szContainerName))
    return call.done(SAR_INVALIDPARAMERR);
  *phContainer = handleOf(openObject(Kind::Container, app->serial, app->device, app->application,
                                     szContainerName, hApplication));
  call.outText("*phContainer", handleText(*phContainer));
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_CloseContainer");
  call.handle("hContainer", hContainer);
  Object* container = nullptr;
  if (ULONG rv = checkRelease(call, hContainer, Kind::Container, &container)) return call.done(rv);
  closeObject(container);
  return call.done(SAR_OK);
}

namespace {

// The kind of a container's keys, under the standard's name and the vendors' alike.
ULONG containerKind(const char* function, const char* outName, HCONTAINER hContainer, ULONG* kind) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call(function);
  call.handle("hContainer", hContainer);
  Object* container = nullptr;
  if (ULONG rv = checkHandle(call, hContainer, Kind::Container, &container)) return call.done(rv);
  if (!kind) return call.done(SAR_INVALIDPARAMERR);
  tokenstore::TokenInfo token;
  if (!tokenstore::tokenInfo(container->serial, &token)) return call.done(SAR_DEVICE_REMOVED);
  std::string der;
  // Names the container's signing slot; the copy below differs from it only in usage.
  const tokenstore::KeyRef sign{container->serial, container->application, container->container,
                                tokenstore::Usage::Signing};
  tokenstore::KeyRef enc = sign;
  enc.usage = tokenstore::Usage::Encryption;
  // A container counts as holding keys when a certificate of either usage can be read; the
  // certificate's content is not looked at. Emptiness is decided first and the type then comes
  // from the token: an RSA token with only an encryption certificate here gives
  // CONTAINER_TYPE_RSA, an SM2 token with neither gives CONTAINER_TYPE_EMPTY.
  const bool holdsKeys =
      tokenstore::readCertificate(sign, &der) || tokenstore::readCertificate(enc, &der);
  *kind = !holdsKeys                                  ? CONTAINER_TYPE_EMPTY
          : token.keyType == tokenstore::KeyType::Sm2 ? CONTAINER_TYPE_ECC
                                                      : CONTAINER_TYPE_RSA;
  call.out(outName, *kind);
  return call.done(SAR_OK);
}

}  // namespace

extern "C" ULONG DEVAPI SKF_GetContainerProperty(HCONTAINER hContainer, ULONG* pulConProperty) {
  // containerKind takes callLock() itself. Locking here as well would deadlock, since std::mutex
  // is not recursive.
  return containerKind("SKF_GetContainerProperty", "*pulConProperty", hContainer, pulConProperty);
}

extern "C" ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) {
  // Gives the same answer as SKF_GetContainerProperty; only the function and output names in the
  // call record differ.
  return containerKind("SKF_GetContainerType", "*pulContainerType", hContainer, pulContainerType);
}
