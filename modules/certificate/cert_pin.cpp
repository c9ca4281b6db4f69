// The change of a token's user PIN through its vendor's SKF library. The binding is held from
// the library's load to its release, so a certificate walk on another thread waits, and is
// waited for (within the binding's bound: a library that hangs another thread's call makes the
// change answer that the token is busy). The PINs reach the library as NUL-terminated UTF-8 and are
// wiped afterwards; they are never logged.
#include <openssl/crypto.h>

#include <QDebug>
#include <algorithm>
#include <cstring>

#include "cert_operator.h"
#include "skf_objects.h"

namespace {

constexpr ULONG kListSize = 2048;
// Preset tries count: still there after the call, the library reported none.
constexpr ULONG kNoCount = 1000;

const char kLoadFailed[] = "加载驱动失败，请重新安装驱动！";
const char kBusy[] = "UKEY正忙，请稍后再试。";
const char kEnumDevFailed[] = "枚举UKEY失败：";
const char kConnectFailed[] = "连接UKEY失败：";
const char kDevInfoFailed[] = "读取UKEY信息失败：";
const char kNoSuchKey[] = "没有找到对应的USB key";
const char kEnumAppFailed[] = "枚举应用失败：";
const char kOpenAppFailed[] = "打开应用失败：";
const char kWrongPin[] = "密码错误，剩余重试次数：";
const char kLocked[] = "UKEY已经被锁，请登录官网联系我们！";
const char kChangeFailed[] = "密码修改失败，错误码：";
const char kException[] = "修改密码异常，请重新插拔key，再试一次。";

QString text(const char* message) { return QString::fromUtf8(message); }
QString withHex(const char* message, ULONG rv) { return text(message) + QString::number(rv, 16); }

// The bytes of a PIN as the library takes them, wiped when the call is over.
class PinBytes {
 public:
  explicit PinBytes(const QString& pin) : bytes_(pin.toUtf8()) {}
  ~PinBytes() { OPENSSL_cleanse(bytes_.data(), size_t(bytes_.size())); }
  PinBytes(const PinBytes&) = delete;
  PinBytes& operator=(const PinBytes&) = delete;
  char* data() { return bytes_.data(); }

 private:
  QByteArray bytes_;
};

// Connects the token to change: the one whose serial number is `devSerial`, or with a null
// `devSerial` the first one listed, whose information is not read (with an empty list the
// library's answer to the empty name decides). False with `errText` set when there is none.
bool connectToken(const QString& devSerial, SkfDevice& device, QString& errText) {
  char devices[kListSize];
  std::memset(devices, 0, sizeof devices);
  ULONG size = sizeof devices;
  ULONG rv = skf::SKF_EnumDev(TRUE, devices, &size);
  if (rv != SAR_OK) {
    errText = withHex(kEnumDevFailed, rv);
    return false;
  }
  QVector<QByteArray> names = SkfNames(devices, size, sizeof devices);
  if (devSerial.isNull() && names.isEmpty()) names.push_back(QByteArray(""));
  for (QByteArray name : names) {
    rv = skf::SKF_ConnectDev(name.data(), device.out());
    if (rv != SAR_OK) {
      errText = withHex(kConnectFailed, rv);
      return false;
    }
    if (devSerial.isNull()) return true;
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    rv = skf::SKF_GetDevInfo(device.get(), &info);
    if (rv != SAR_OK) {
      // Said as it is: a message of an earlier call, or none, would leave the user guessing.
      errText = withHex(kDevInfoFailed, rv);
      return false;
    }
    if (SkfSerial(info) == devSerial) return true;
  }
  device.reset();
  errText = text(kNoSuchKey);
  return false;
}

// The change on a connected device, from its applications on.
bool changeOnDevice(SkfDevice& device, const QString& oldPin, const QString& newPin,
                    QString& errText) {
  char applications[kListSize];
  std::memset(applications, 0, sizeof applications);
  ULONG size = sizeof applications;
  ULONG rv = skf::SKF_EnumApplication(device.get(), applications, &size);
  if (rv != SAR_OK) {
    errText = withHex(kEnumAppFailed, rv);
    return false;
  }
  // The first application of the token holds the user PIN.
  const QVector<QByteArray> appNames = SkfNames(applications, size, sizeof applications);
  QByteArray appName = appNames.isEmpty() ? QByteArray("") : appNames.front();
  ULONG tries = kNoCount;
  {
    SkfApplication application;
    rv = skf::SKF_OpenApplication(device.get(), appName.data(), application.out());
    if (rv != SAR_OK) {
      errText = withHex(kOpenAppFailed, rv);
      return false;
    }
    PinBytes oldBytes(oldPin), newBytes(newPin);
    rv = skf::SKF_ChangePIN(application.get(), USER_TYPE, oldBytes.data(), newBytes.data(), &tries);
  }
  if (rv == SAR_OK) return true;
  if (tries == 0)
    errText = text(kLocked);
  else if (tries == kNoCount)
    errText = text(kChangeFailed) + QString::number(int32_t(rv));
  else
    errText = text(kWrongPin) + QString::number(tries);
  return false;
}

// Both changes: a null `devSerial` picks the first token listed.
bool changePin(const QString& skfDll, const QString& devSerial, const QString& oldPin,
               const QString& newPin, QString& errText) {
  try {
    CSkfLibrary library;
    BindVendorLibrary(library, skfDll);
    if (!library.ModuleHandle()) {
      errText = text(library.Busy() ? kBusy : kLoadFailed);
      return false;
    }
    // The device goes before the binding, the application before the device.
    SkfDevice device;
    return connectToken(devSerial, device, errText) &&
           changeOnDevice(device, oldPin, newPin, errText);
  } catch (...) {
    errText = text(kException);
    return false;
  }
}

}  // namespace

bool CCertOperator::ChangePinEx(const QString skfDll, const QString devSerial, QString oldPin,
                                QString newPin, QString& errText) {
  // An empty serial number names no token; only the plain change picks the first one.
  return changePin(skfDll, devSerial.isNull() ? QString("") : devSerial, oldPin, newPin, errText);
}

bool CCertOperator::ChangePin(const QString skfDll, QString oldPin, QString newPin,
                              QString& errText) {
  return changePin(skfDll, QString(), oldPin, newPin, errText);
}
