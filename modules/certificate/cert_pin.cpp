// The change of a token's user PIN through its vendor's SKF library. The binding is held from
// the library's load to its release, so a certificate walk on another thread waits, and is
// waited for. The PINs reach the library as NUL-terminated UTF-8 and are wiped afterwards; they
// are never logged.
#include <openssl/crypto.h>

#include <QDebug>
#include <algorithm>
#include <cstring>

#include "cert_operator.h"
#include "skf_library.h"

namespace {

constexpr ULONG kListSize = 2048;
// Preset tries count: still there after the call, the library reported none.
constexpr ULONG kNoCount = 1000;

const char kLoadFailed[] = "加载驱动失败，请重新安装驱动！";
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

// The names of a list of the standard's form, within the length the library reported and the
// buffer.
QVector<QByteArray> namesOf(const char* list, ULONG reported) {
  const ULONG limit = std::min<ULONG>(reported, kListSize);
  QVector<QByteArray> names;
  for (ULONG at = 0; at < limit;) {
    const size_t n = strnlen(list + at, limit - at);
    if (n == 0) break;
    names.push_back(QByteArray(list + at, int(n)));
    at += ULONG(n) + 1;
  }
  return names;
}

// Binds the library as every token operation does; that vendor's library stays loaded.
void bind(CSkfLibrary& library, const QString& skfDll) {
  bool unload = true;
  if (skfDll.contains(QLatin1String("SKF_IB_WS.dll"))) {
    qDebug().noquote() << "Find SKF_IB_WS.dll " + skfDll;
    unload = false;
  }
  library.Load(reinterpret_cast<const char16_t*>(skfDll.utf16()), unload);
}

// The change on a connected device, from its applications on; closes what it opens and
// disconnects the device.
bool changeOnDevice(DEVHANDLE device, const QString& oldPin, const QString& newPin,
                    QString& errText) {
  char applications[kListSize];
  std::memset(applications, 0, sizeof applications);
  ULONG size = sizeof applications;
  ULONG rv = skf::SKF_EnumApplication(device, applications, &size);
  if (rv != SAR_OK) {
    skf::SKF_DisConnectDev(device);
    errText = withHex(kEnumAppFailed, rv);
    return false;
  }
  // The first application of the token holds the user PIN.
  const QVector<QByteArray> appNames = namesOf(applications, size);
  QByteArray appName = appNames.isEmpty() ? QByteArray("") : appNames.front();
  HAPPLICATION application = nullptr;
  rv = skf::SKF_OpenApplication(device, appName.data(), &application);
  if (rv != SAR_OK) {
    skf::SKF_DisConnectDev(device);
    errText = withHex(kOpenAppFailed, rv);
    return false;
  }
  ULONG tries = kNoCount;
  PinBytes oldBytes(oldPin), newBytes(newPin);
  rv = skf::SKF_ChangePIN(application, USER_TYPE, oldBytes.data(), newBytes.data(), &tries);
  skf::SKF_CloseApplication(application);
  skf::SKF_DisConnectDev(device);
  if (rv == SAR_OK) return true;
  if (tries == 0)
    errText = text(kLocked);
  else if (tries == kNoCount)
    errText = text(kChangeFailed) + QString::number(int32_t(rv));
  else
    errText = text(kWrongPin) + QString::number(tries);
  return false;
}

}  // namespace

bool CCertOperator::ChangePinEx(const QString skfDll, const QString devSerial, QString oldPin,
                                QString newPin, QString& errText) {
  try {
    CSkfLibrary library;
    bind(library, skfDll);
    if (!library.ModuleHandle()) {
      library.Release();
      errText = text(kLoadFailed);
      return false;
    }
    char devices[kListSize];
    std::memset(devices, 0, sizeof devices);
    ULONG size = sizeof devices;
    ULONG rv = skf::SKF_EnumDev(TRUE, devices, &size);
    if (rv != SAR_OK) {
      library.Release();
      errText = withHex(kEnumDevFailed, rv);
      return false;
    }
    for (QByteArray name : namesOf(devices, size)) {
      DEVHANDLE device = nullptr;
      rv = skf::SKF_ConnectDev(name.data(), &device);
      if (rv != SAR_OK) {
        library.Release();
        errText = withHex(kConnectFailed, rv);
        return false;
      }
      DEVINFO info;
      std::memset(&info, 0, sizeof info);
      rv = skf::SKF_GetDevInfo(device, &info);
      if (rv != SAR_OK) {
        // Said as it is: a message of an earlier call, or none, would leave the user guessing.
        skf::SKF_DisConnectDev(device);
        library.Release();
        errText = withHex(kDevInfoFailed, rv);
        return false;
      }
      const QString serial = QString::fromUtf8(
          info.SerialNumber, int(strnlen(info.SerialNumber, sizeof info.SerialNumber)));
      if (serial != devSerial) {
        skf::SKF_DisConnectDev(device);
        continue;
      }
      const bool changed = changeOnDevice(device, oldPin, newPin, errText);
      library.Release();
      return changed;
    }
    library.Release();
    errText = text(kNoSuchKey);
    return false;
  } catch (...) {
    errText = text(kException);
    return false;
  }
}

bool CCertOperator::ChangePin(const QString skfDll, QString oldPin, QString newPin,
                              QString& errText) {
  try {
    CSkfLibrary library;
    bind(library, skfDll);
    if (!library.ModuleHandle()) {
      library.Release();
      errText = text(kLoadFailed);
      return false;
    }
    char devices[kListSize];
    std::memset(devices, 0, sizeof devices);
    ULONG size = sizeof devices;
    ULONG rv = skf::SKF_EnumDev(TRUE, devices, &size);
    if (rv != SAR_OK) {
      library.Release();
      errText = withHex(kEnumDevFailed, rv);
      return false;
    }
    // With no device the first name is empty, and the library's answer to it decides.
    const QVector<QByteArray> names = namesOf(devices, size);
    QByteArray first = names.isEmpty() ? QByteArray("") : names.front();
    DEVHANDLE device = nullptr;
    rv = skf::SKF_ConnectDev(first.data(), &device);
    if (rv != SAR_OK) {
      library.Release();
      errText = withHex(kConnectFailed, rv);
      return false;
    }
    const bool changed = changeOnDevice(device, oldPin, newPin, errText);
    library.Release();
    return changed;
  } catch (...) {
    errText = text(kException);
    return false;
  }
}
