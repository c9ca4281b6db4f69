/* Outside software as it meets a vendor's token library: it knows GM/T 0016 and nothing of this
 * suite. It loads the library, opens the first device with the standard sequence (device
 * information, lock, device authentication under the device key, application, user PIN,
 * container, container type, public key export), signs a message, leaves the device as the
 * standard has it (clear the security state, unlock) and writes what openssl needs to verify the
 * signature: <out>/message, <out>/public.der (SubjectPublicKeyInfo) and <out>/signature (RSA:
 * PKCS#1 v1.5 over SHA-256; SM2: DER over SM3 with the signer's Z value), then prints
 * "rsa" or "sm2". It then checks that a closed container's handle stays invalid after new ones
 * are opened, that a wrong device key is refused and that a disconnected device's container no
 * longer signs.
 *
 * usage: outside_caller LIBRARY USER-PIN OUT-DIR         exit status 0 when all went as the
 *                                                         standard has it */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The caller's own declarations, from the published standard. */
typedef uint32_t ULONG;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#define SAR_OK 0x00000000u
#define SAR_INVALIDHANDLEERR 0x0A000005u
#define SAR_USER_NOT_LOGGED_IN 0x0A00002Du
#define USER_TYPE 1
#define SGD_SM4_ECB 0x00000401u
#define SGD_SM3 0x00000001u
#define SGD_SHA256 0x00000004u
#define CONTAINER_TYPE_RSA 1u
#define CONTAINER_TYPE_ECC 2u

#pragma pack(push, 1)
typedef struct {
  BYTE major, minor;
} VERSION;
typedef struct {
  VERSION Version;
  char Manufacturer[64], Issuer[64], Label[32], SerialNumber[32];
  VERSION HWVersion, FirmwareVersion;
  ULONG AlgSymCap, AlgAsymCap, AlgHashCap, DevAuthAlgId, TotalSpace, FreeSpace;
  ULONG MaxECCBufferSize, MaxBufferSize;
  BYTE Reserved[64];
} DEVINFO;
typedef struct {
  ULONG AlgID, BitLen;
  BYTE Modulus[256], PublicExponent[4];
} RSAPUBLICKEYBLOB;
typedef struct {
  ULONG BitLen;
  BYTE XCoordinate[64], YCoordinate[64];
} ECCPUBLICKEYBLOB;
typedef struct {
  BYTE r[64], s[64];
} ECCSIGNATUREBLOB;
typedef struct {
  BYTE IV[32];
  ULONG IVLen, PaddingType, FeedBitLen;
} BLOCKCIPHERPARAM;
#pragma pack(pop)

typedef ULONG (*EnumDev_t)(BOOL, LPSTR, ULONG*);
typedef ULONG (*ConnectDev_t)(LPSTR, DEVHANDLE*);
typedef ULONG (*OneHandle_t)(HANDLE);
typedef ULONG (*GetDevInfo_t)(DEVHANDLE, DEVINFO*);
typedef ULONG (*LockDev_t)(DEVHANDLE, ULONG);
typedef ULONG (*GenRandom_t)(DEVHANDLE, BYTE*, ULONG);
typedef ULONG (*SetSymmKey_t)(DEVHANDLE, BYTE*, ULONG, HANDLE*);
typedef ULONG (*EncryptInit_t)(HANDLE, BLOCKCIPHERPARAM);
typedef ULONG (*Encrypt_t)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*DevAuth_t)(DEVHANDLE, BYTE*, ULONG);
typedef ULONG (*EnumNames_t)(HANDLE, LPSTR, ULONG*);
typedef ULONG (*OpenNamed_t)(HANDLE, LPSTR, HANDLE*);
typedef ULONG (*VerifyPIN_t)(HAPPLICATION, ULONG, LPSTR, ULONG*);
typedef ULONG (*GetContainerType_t)(HCONTAINER, ULONG*);
typedef ULONG (*ExportPublicKey_t)(HCONTAINER, BOOL, BYTE*, ULONG*);
typedef ULONG (*DigestInit_t)(DEVHANDLE, ULONG, ECCPUBLICKEYBLOB*, BYTE*, ULONG, HANDLE*);
typedef ULONG (*Digest_t)(HANDLE, BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*RSASignData_t)(HCONTAINER, BYTE*, ULONG, BYTE*, ULONG*);
typedef ULONG (*ECCSignData_t)(HCONTAINER, BYTE*, ULONG, ECCSIGNATUREBLOB*);

static struct {
  EnumDev_t EnumDev;
  ConnectDev_t ConnectDev;
  OneHandle_t DisConnectDev, UnlockDev, CloseHandle, CloseApplication, CloseContainer,
      ClearSecureState;
  GetDevInfo_t GetDevInfo;
  LockDev_t LockDev;
  GenRandom_t GenRandom;
  SetSymmKey_t SetSymmKey;
  EncryptInit_t EncryptInit;
  Encrypt_t Encrypt;
  DevAuth_t DevAuth;
  EnumNames_t EnumApplication, EnumContainer;
  OpenNamed_t OpenApplication, OpenContainer;
  VerifyPIN_t VerifyPIN;
  GetContainerType_t GetContainerType;
  ExportPublicKey_t ExportPublicKey;
  DigestInit_t DigestInit;
  Digest_t Digest;
  RSASignData_t RSASignData;
  ECCSignData_t ECCSignData;
} skf;

static int failures = 0;

#define EXPECT(cond, ...)                        \
  do {                                           \
    if (!(cond)) {                               \
      fprintf(stderr, "outside_caller: ");       \
      fprintf(stderr, __VA_ARGS__);              \
      fprintf(stderr, " (line %d)\n", __LINE__); \
      ++failures;                                \
    }                                            \
  } while (0)
#define CALL(expr)                                                                       \
  do {                                                                                   \
    ULONG rv_ = (expr);                                                                  \
    if (rv_ != SAR_OK) {                                                                 \
      fprintf(stderr, "outside_caller: %s -> 0x%08X (line %d)\n", #expr, rv_, __LINE__); \
      exit(1);                                                                           \
    }                                                                                    \
  } while (0)

static void* entry(void* lib, const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "outside_caller: the library lacks %s\n", name);
    exit(1);
  }
  return p;
}

static void bind(void* lib) {
#define BIND(name)                       \
  do {                                   \
    void* p_ = entry(lib, "SKF_" #name); \
    memcpy(&skf.name, &p_, sizeof p_);   \
  } while (0)
  BIND(EnumDev);
  BIND(ConnectDev);
  BIND(DisConnectDev);
  BIND(UnlockDev);
  BIND(CloseHandle);
  BIND(CloseApplication);
  BIND(CloseContainer);
  BIND(ClearSecureState);
  BIND(GetDevInfo);
  BIND(LockDev);
  BIND(GenRandom);
  BIND(SetSymmKey);
  BIND(EncryptInit);
  BIND(Encrypt);
  BIND(DevAuth);
  BIND(EnumApplication);
  BIND(EnumContainer);
  BIND(OpenApplication);
  BIND(OpenContainer);
  BIND(VerifyPIN);
  BIND(GetContainerType);
  BIND(ExportPublicKey);
  BIND(DigestInit);
  BIND(Digest);
  BIND(RSASignData);
  BIND(ECCSignData);
#undef BIND
}

/* The common default device authentication key. */
static BYTE kDeviceKey[16] = "1234567812345678";
static BYTE kWrongKey[16] = "8765432187654321";

/* Device authentication: 8 random bytes of the device, zero-padded to 16, encrypted in SM4 ECB
 * under the device key with a session key of the device. */
static ULONG authenticate(DEVHANDLE dev, BYTE* key) {
  BYTE challenge[16] = {0}, answer[32];
  ULONG length = sizeof answer;
  HANDLE hKey = NULL;
  BLOCKCIPHERPARAM param;
  memset(&param, 0, sizeof param);
  CALL(skf.GenRandom(dev, challenge, 8));
  CALL(skf.SetSymmKey(dev, key, SGD_SM4_ECB, &hKey));
  CALL(skf.EncryptInit(hKey, param));
  CALL(skf.Encrypt(hKey, challenge, 16, answer, &length));
  CALL(skf.CloseHandle(hKey));
  return skf.DevAuth(dev, answer, length);
}

/* The first name of a list in the standard's form. */
static void firstName(EnumNames_t enumerate, HANDLE h, char* name, size_t size) {
  char list[1024] = {0};
  ULONG length = sizeof list;
  CALL(enumerate(h, list, &length));
  if (!list[0]) {
    fprintf(stderr, "outside_caller: an empty list\n");
    exit(1);
  }
  snprintf(name, size, "%s", list);
}

struct Opened {
  DEVHANDLE dev;
  HAPPLICATION app;
  HCONTAINER con;
  ULONG type;
};

static struct Opened openDevice(const char* pin) {
  struct Opened o = {NULL, NULL, NULL, 0};
  char devices[1024] = {0}, app[256], con[256];
  ULONG length = sizeof devices, retries = 0;
  DEVINFO info;
  CALL(skf.EnumDev(1, devices, &length));
  if (!devices[0]) {
    fprintf(stderr, "outside_caller: no device\n");
    exit(1);
  }
  CALL(skf.ConnectDev(devices, &o.dev));
  CALL(skf.GetDevInfo(o.dev, &info));
  EXPECT(info.DevAuthAlgId == SGD_SM4_ECB && (info.AlgSymCap & SGD_SM4_ECB),
         "device authentication in SM4 ECB is advertised");
  EXPECT((info.AlgHashCap & SGD_SM3) && (info.AlgHashCap & SGD_SHA256), "SM3 and SHA-256");
  CALL(skf.LockDev(o.dev, 10000));
  CALL(authenticate(o.dev, kDeviceKey));
  firstName(skf.EnumApplication, o.dev, app, sizeof app);
  CALL(skf.OpenApplication(o.dev, app, &o.app));
  CALL(skf.VerifyPIN(o.app, USER_TYPE, (LPSTR)pin, &retries));
  firstName(skf.EnumContainer, o.app, con, sizeof con);
  CALL(skf.OpenContainer(o.app, con, &o.con));
  CALL(skf.GetContainerType(o.con, &o.type));
  return o;
}

/* DER, written by hand as a small caller would. */
typedef struct {
  BYTE data[1024];
  size_t size;
} Der;

static void put(Der* d, const void* bytes, size_t n) {
  if (d->size + n > sizeof d->data) {
    fprintf(stderr, "outside_caller: DER too long\n");
    exit(1);
  }
  memcpy(d->data + d->size, bytes, n);
  d->size += n;
}

static void tagged(Der* d, BYTE tag, const Der* content) {
  BYTE head[4] = {tag};
  size_t n = 1;
  if (content->size < 0x80) {
    head[n++] = (BYTE)content->size;
  } else if (content->size < 0x100) {
    head[n++] = 0x81;
    head[n++] = (BYTE)content->size;
  } else {
    head[n++] = 0x82;
    head[n++] = (BYTE)(content->size >> 8);
    head[n++] = (BYTE)content->size;
  }
  put(d, head, n);
  put(d, content->data, content->size);
}

static void integer(Der* d, const BYTE* big, size_t n) {
  Der c = {{0}, 0};
  while (n > 1 && big[0] == 0) ++big, --n;
  if (big[0] & 0x80) put(&c, "\0", 1);
  put(&c, big, n);
  tagged(d, 0x02, &c);
}

static void publicKeyInfo(ULONG type, const BYTE* blob, Der* out) {
  static const BYTE rsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                      0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  static const BYTE sm2Algorithm[] = {0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                      0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A,
                                      0x81, 0x1C, 0xCF, 0x55, 0x01, 0x82, 0x2D};
  Der body = {{0}, 0}, bits = {{0}, 0};
  put(&bits, "\0", 1);
  if (type == CONTAINER_TYPE_RSA) {
    const RSAPUBLICKEYBLOB* k = (const RSAPUBLICKEYBLOB*)blob;
    Der numbers = {{0}, 0}, sequence = {{0}, 0};
    integer(&numbers, k->Modulus + sizeof k->Modulus - k->BitLen / 8, k->BitLen / 8);
    integer(&numbers, k->PublicExponent, sizeof k->PublicExponent);
    tagged(&sequence, 0x30, &numbers);
    put(&bits, sequence.data, sequence.size);
    put(&body, rsaAlgorithm, sizeof rsaAlgorithm);
  } else {
    const ECCPUBLICKEYBLOB* k = (const ECCPUBLICKEYBLOB*)blob;
    put(&bits, "\x04", 1);
    put(&bits, k->XCoordinate + 32, 32);
    put(&bits, k->YCoordinate + 32, 32);
    put(&body, sm2Algorithm, sizeof sm2Algorithm);
  }
  tagged(&body, 0x03, &bits);
  tagged(out, 0x30, &body);
}

static void writeFile(const char* dir, const char* name, const void* bytes, size_t n) {
  char path[4096];
  FILE* f;
  snprintf(path, sizeof path, "%s/%s", dir, name);
  f = fopen(path, "wb");
  if (!f || fwrite(bytes, 1, n, f) != n || fclose(f) != 0) {
    fprintf(stderr, "outside_caller: cannot write %s\n", path);
    exit(1);
  }
}

static BYTE kMessage[] = "a message signed by software that knows only GM/T 0016";

/* Signs the message with the container's signing key; SAR_OK and the signature in `out`. */
static ULONG sign(const struct Opened* o, const BYTE* blob, Der* out) {
  BYTE digest[64];
  ULONG length = sizeof digest, rv;
  HANDLE hash = NULL;
  if (o->type == CONTAINER_TYPE_RSA) {
    /* DigestInfo of SHA-256, then PKCS#1 v1.5 by the token. */
    static const BYTE prefix[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                  0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
    BYTE info[sizeof prefix + 32];
    ULONG size = sizeof out->data;
    CALL(skf.DigestInit(o->dev, SGD_SHA256, NULL, NULL, 0, &hash));
    CALL(skf.Digest(hash, kMessage, sizeof kMessage - 1, digest, &length));
    CALL(skf.CloseHandle(hash));
    memcpy(info, prefix, sizeof prefix);
    memcpy(info + sizeof prefix, digest, 32);
    rv = skf.RSASignData(o->con, info, sizeof info, out->data, &size);
    out->size = size;
    return rv;
  } else {
    ECCSIGNATUREBLOB signature;
    Der numbers = {{0}, 0};
    BYTE id[] = "1234567812345678";
    CALL(skf.DigestInit(o->dev, SGD_SM3, (ECCPUBLICKEYBLOB*)blob, id, 16, &hash));
    CALL(skf.Digest(hash, kMessage, sizeof kMessage - 1, digest, &length));
    CALL(skf.CloseHandle(hash));
    rv = skf.ECCSignData(o->con, digest, length, &signature);
    if (rv != SAR_OK) return rv;
    integer(&numbers, signature.r + 32, 32);
    integer(&numbers, signature.s + 32, 32);
    out->size = 0;
    tagged(out, 0x30, &numbers);
    return SAR_OK;
  }
}

int main(int argc, char** argv) {
  void* lib;
  struct Opened o, again;
  BYTE blob[sizeof(RSAPUBLICKEYBLOB)];
  ULONG length = sizeof blob, retries = 0, rv;
  Der key = {{0}, 0}, signature = {{0}, 0};
  char name[256];
  HCONTAINER stale;
  int i;
  if (argc != 4) {
    fprintf(stderr, "usage: outside_caller LIBRARY USER-PIN OUT-DIR\n");
    return 2;
  }
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "outside_caller: %s\n", dlerror());
    return 1;
  }
  bind(lib);

  /* The standard sequence, signing, and the way out. */
  o = openDevice(argv[2]);
  EXPECT(o.type == CONTAINER_TYPE_RSA || o.type == CONTAINER_TYPE_ECC, "container type %u", o.type);
  CALL(skf.ExportPublicKey(o.con, 1, blob, &length));
  publicKeyInfo(o.type, blob, &key);
  CALL(sign(&o, blob, &signature));
  writeFile(argv[3], "message", kMessage, sizeof kMessage - 1);
  writeFile(argv[3], "public.der", key.data, key.size);
  writeFile(argv[3], "signature", signature.data, signature.size);
  CALL(skf.ClearSecureState(o.app));
  EXPECT(sign(&o, blob, &signature) == SAR_USER_NOT_LOGGED_IN,
         "signing after the state was cleared");
  CALL(skf.UnlockDev(o.dev));

  /* A wrong device key is refused; the right one still opens the device. */
  EXPECT(authenticate(o.dev, kWrongKey) != SAR_OK, "a wrong device key was accepted");
  EXPECT(authenticate(o.dev, kDeviceKey) == SAR_OK, "the device key after a wrong one");

  /* A closed container's handle stays invalid when new ones are opened. */
  CALL(skf.VerifyPIN(o.app, USER_TYPE, argv[2], &retries));
  stale = o.con;
  CALL(skf.CloseContainer(o.con));
  firstName(skf.EnumContainer, o.app, name, sizeof name);
  for (i = 0; i < 4; ++i) {
    CALL(skf.OpenContainer(o.app, name, &o.con));
    EXPECT(o.con != stale, "a closed container's handle was given out again");
    if (i < 3) CALL(skf.CloseContainer(o.con));
  }
  rv = sign(&(struct Opened){o.dev, o.app, stale, o.type}, blob, &signature);
  EXPECT(rv == SAR_INVALIDHANDLEERR, "a closed container signed: 0x%08X", rv);
  CALL(sign(&o, blob, &signature));
  CALL(skf.CloseContainer(o.con));
  CALL(skf.CloseApplication(o.app));
  CALL(skf.DisConnectDev(o.dev));

  /* A disconnected device's container no longer signs, nor does its application verify. */
  again = openDevice(argv[2]);
  CALL(sign(&again, blob, &signature));
  CALL(skf.DisConnectDev(again.dev));
  rv = skf.ECCSignData(again.con, blob, 32, (ECCSIGNATUREBLOB*)signature.data);
  EXPECT(rv == SAR_INVALIDHANDLEERR, "a disconnected device's container: 0x%08X", rv);
  rv = skf.RSASignData(again.con, blob, 51, signature.data, &length);
  EXPECT(rv == SAR_INVALIDHANDLEERR, "a disconnected device's container: 0x%08X", rv);
  rv = skf.VerifyPIN(again.app, USER_TYPE, argv[2], &retries);
  EXPECT(rv == SAR_INVALIDHANDLEERR, "a disconnected device's application: 0x%08X", rv);

  printf("%s\n", o.type == CONTAINER_TYPE_RSA ? "rsa" : "sm2");
  dlclose(lib);
  return failures ? 1 : 0;
}
