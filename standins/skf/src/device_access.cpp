// Exclusive use of a device and the host's authentication to it.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "check.h"
#include "exports.h"
#include "sm4.h"
#include "tokenstore/device_auth.h"
#include "vendor.h"

using namespace skfstandin;

namespace {

// A later edition's code for a device whose authentication tries are spent.
constexpr ULONG kAuthBlocked = 0x0A000033;
// SKF_LockDev's timeout that waits for as long as it takes.
constexpr ULONG kWaitForever = 0xFFFFFFFF;
constexpr auto kLockPoll = std::chrono::milliseconds(10);

}  // namespace

// The lock is a lock on a file of the token's, so that it holds against every connection, in
// this process and in others; the kernel lets it go with a process that dies holding it.
extern "C" ULONG DEVAPI SKF_LockDev(DEVHANDLE hDev, ULONG ulTimeOut) {
  std::unique_lock<std::mutex> lock(callLock());
  Call call("SKF_LockDev");
  call.handle("hDev", hDev).number("ulTimeOut", ulTimeOut);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  if (device->lock.valid()) return call.done(SAR_OK);  // this connection holds it already
  const std::string file = tokenstore::tokenDir(device->serial) + "/.device.lock";
  platform::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!fd.valid()) return call.done(SAR_FAIL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ulTimeOut);
  while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return call.done(SAR_FAIL);
    if (ulTimeOut != kWaitForever && std::chrono::steady_clock::now() >= deadline)
      return call.done(SAR_TIMEOUTERR);
    // The library's other callers, the holder's unlock among them, go on meanwhile.
    lock.unlock();
    std::this_thread::sleep_for(kLockPoll);
    lock.lock();
    device = findObject(hDev, Kind::Device);
    if (!device) return call.done(SAR_INVALIDHANDLEERR);
    if (!tokenstore::isPresent(device->serial)) return call.done(SAR_DEVICE_REMOVED);
  }
  device->lock = std::move(fd);
  return call.done(SAR_OK);
}

extern "C" ULONG DEVAPI SKF_UnlockDev(DEVHANDLE hDev) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_UnlockDev");
  call.handle("hDev", hDev);
  Object* device = nullptr;
  if (ULONG rv = checkRelease(call, hDev, Kind::Device, &device)) return call.done(rv);
  // Let go also when the token was pulled out meanwhile.
  device->lock.reset();
  return call.done(SAR_OK);
}

// The host answers the challenge of the device's last SKF_GenRandom: its eight bytes, zero-padded
// to a block, encrypted in SM4 ECB under the device's authentication key. A challenge is answered
// once, right or wrong.
extern "C" ULONG DEVAPI SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) {
  std::lock_guard<std::mutex> lock(callLock());
  Call call("SKF_DevAuth");
  call.handle("hDev", hDev).number("ulLen", ulLen);
  Object* device = nullptr;
  if (ULONG rv = checkHandle(call, hDev, Kind::Device, &device)) return call.done(rv);
  if (!pbAuthData || ulLen != kSm4Block) return call.done(SAR_INVALIDPARAMERR);
  std::string challenge;
  challenge.swap(device->challenge);
  device->authenticated = false;
  if (challenge.size() != 8) return call.done(SAR_FAIL);  // nothing was asked: no try is spent
  challenge.resize(kSm4Block, '\0');
  int left = 0;
  const auto result = tokenstore::checkDeviceAuth(
      device->serial,
      [&](const std::string& key) {
        std::string expected;
        return sm4Blocks(true, false, key, nullptr, challenge, &expected) &&
               CRYPTO_memcmp(expected.data(), pbAuthData, kSm4Block) == 0;
      },
      &left);
  call.out("triesLeft", ULONG(left));
  switch (result) {
    case tokenstore::DeviceAuthResult::Ok:
      device->authenticated = true;
      return call.done(SAR_OK);
    case tokenstore::DeviceAuthResult::Wrong:
      return call.done(SAR_FAIL);
    case tokenstore::DeviceAuthResult::Blocked:
      return call.done(kAuthBlocked);
    case tokenstore::DeviceAuthResult::NoToken:
      break;
  }
  return call.done(SAR_DEVICE_REMOVED);
}
