#pragma once
// The application interface of cryptographic tokens (GM/T 0016): the basic types, the records
// passed through the entry points, the result codes and the entry points themselves, written from
// the published standard.
//
// The standard's ULONG and BOOL are 32-bit on every platform it serves; `unsigned long` is 64-bit
// here, so the types are fixed-width. The records are packed, as the tokens' libraries lay them
// out.
//
// The entry points are given as one list, VELMORA_SKF_FUNCTIONS(X), in the order of the binding's
// table; X(name, parameters, arguments) is called for each. Nothing here declares the functions
// themselves: a library that implements them declares them from the list, and code that loads a
// library calls them only through what it resolved, never through a name the linker could bind to
// some other library.
#include <cstdint>

// Calling convention: the standard's is the platform's default here.
#define DEVAPI

typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef char CHAR;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint32_t UINT;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t FLAGS;
typedef CHAR* LPSTR;
typedef void* HANDLE;
typedef HANDLE DEVHANDLE;
typedef HANDLE HAPPLICATION;
typedef HANDLE HCONTAINER;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// PIN types.
#define ADMIN_TYPE 0
#define USER_TYPE 1

// Access rights of files and applications.
#define SECURE_NEVER_ACCOUNT 0x00000000
#define SECURE_ADM_ACCOUNT 0x00000001
#define SECURE_USER_ACCOUNT 0x00000010
#define SECURE_ANYONE_ACCOUNT 0x000000FF

// Device states (SKF_GetDevState) and events (SKF_WaitForDevEvent).
#define DEV_ABSENT_STATE 0x00000000
#define DEV_PRESENT_STATE 0x00000001
#define DEV_UNKNOW_STATE 0x00000002

// Algorithm identifiers.
#define SGD_SM1_ECB 0x00000101
#define SGD_SM1_CBC 0x00000102
#define SGD_SSF33_ECB 0x00000201
#define SGD_SSF33_CBC 0x00000202
#define SGD_SM4_ECB 0x00000401
#define SGD_SM4_CBC 0x00000402
#define SGD_RSA 0x00010000
#define SGD_SM2_1 0x00020100  // signature
#define SGD_SM2_2 0x00020200  // key exchange
#define SGD_SM2_3 0x00020400  // encryption
#define SGD_SM3 0x00000001
#define SGD_SHA1 0x00000002
#define SGD_SHA256 0x00000004

// Container kinds (SKF_GetContainerProperty).
#define CONTAINER_TYPE_EMPTY 0
#define CONTAINER_TYPE_RSA 1
#define CONTAINER_TYPE_ECC 2

#define MAX_RSA_MODULUS_LEN 256
#define MAX_RSA_EXPONENT_LEN 4
#define ECC_MAX_XCOORDINATE_BITS_LEN 512
#define ECC_MAX_YCOORDINATE_BITS_LEN 512
#define ECC_MAX_MODULUS_BITS_LEN 512
#define MAX_IV_LEN 32

// Result codes.
#define SAR_OK 0x00000000
#define SAR_FAIL 0x0A000001
#define SAR_UNKNOWNERR 0x0A000002
#define SAR_NOTSUPPORTYETERR 0x0A000003
#define SAR_FILEERR 0x0A000004
#define SAR_INVALIDHANDLEERR 0x0A000005
#define SAR_INVALIDPARAMERR 0x0A000006
#define SAR_READFILEERR 0x0A000007
#define SAR_WRITEFILEERR 0x0A000008
#define SAR_NAMELENERR 0x0A000009
#define SAR_KEYUSAGEERR 0x0A00000A
#define SAR_MODULUSLENERR 0x0A00000B
#define SAR_NOTINITIALIZEERR 0x0A00000C
#define SAR_OBJERR 0x0A00000D
#define SAR_MEMORYERR 0x0A00000E
#define SAR_TIMEOUTERR 0x0A00000F
#define SAR_INDATALENERR 0x0A000010
#define SAR_INDATAERR 0x0A000011
#define SAR_GENRANDERR 0x0A000012
#define SAR_HASHOBJERR 0x0A000013
#define SAR_HASHERR 0x0A000014
#define SAR_GENRSAKEYERR 0x0A000015
#define SAR_RSAMODULUSLENERR 0x0A000016
#define SAR_CSPIMPRTPUBKEYERR 0x0A000017
#define SAR_RSAENCERR 0x0A000018
#define SAR_RSADECERR 0x0A000019
#define SAR_HASHNOTEQUALERR 0x0A00001A
#define SAR_KEYNOTFOUNTERR 0x0A00001B
#define SAR_CERTNOTFOUNTERR 0x0A00001C
#define SAR_NOTEXPORTERR 0x0A00001D
#define SAR_DECRYPTPADERR 0x0A00001E
#define SAR_MACLENERR 0x0A00001F
#define SAR_BUFFER_TOO_SMALL 0x0A000020
#define SAR_KEYINFOTYPEERR 0x0A000021
#define SAR_NOT_EVENTERR 0x0A000022
#define SAR_DEVICE_REMOVED 0x0A000023
#define SAR_PIN_INCORRECT 0x0A000024
#define SAR_PIN_LOCKED 0x0A000025
#define SAR_PIN_INVALID 0x0A000026
#define SAR_PIN_LEN_RANGE 0x0A000027
#define SAR_USER_ALREADY_LOGGED_IN 0x0A000028
#define SAR_USER_PIN_NOT_INITIALIZED 0x0A000029
#define SAR_USER_TYPE_INVALID 0x0A00002A
#define SAR_APPLICATION_NAME_INVALID 0x0A00002B
#define SAR_APPLICATION_EXISTS 0x0A00002C
#define SAR_USER_NOT_LOGGED_IN 0x0A00002D
#define SAR_APPLICATION_NOT_EXISTS 0x0A00002E
#define SAR_FILE_ALREADY_EXIST 0x0A00002F
#define SAR_NO_ROOM 0x0A000030
#define SAR_FILE_NOT_EXIST 0x0A000031
#define SAR_REACH_MAX_CONTAINER_COUNT 0x0A000032

#pragma pack(push, 1)

typedef struct Struct_Version {
  BYTE major;
  BYTE minor;
} VERSION;

typedef struct Struct_DEVINFO {
  VERSION Version;
  CHAR Manufacturer[64];
  CHAR Issuer[64];
  CHAR Label[32];
  CHAR SerialNumber[32];
  VERSION HWVersion;
  VERSION FirmwareVersion;
  ULONG AlgSymCap;
  ULONG AlgAsymCap;
  ULONG AlgHashCap;
  ULONG DevAuthAlgId;
  ULONG TotalSpace;
  ULONG FreeSpace;
  ULONG MaxECCBufferSize;
  ULONG MaxBufferSize;
  BYTE Reserved[64];
} DEVINFO, *PDEVINFO;

// Big-endian numbers, right-aligned in their fields.
typedef struct Struct_RSAPUBLICKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
} RSAPUBLICKEYBLOB, *PRSAPUBLICKEYBLOB;

typedef struct Struct_RSAPRIVATEKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[MAX_RSA_MODULUS_LEN];
  BYTE PublicExponent[MAX_RSA_EXPONENT_LEN];
  BYTE PrivateExponent[MAX_RSA_MODULUS_LEN];
  BYTE Prime1[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime1Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Prime2Exponent[MAX_RSA_MODULUS_LEN / 2];
  BYTE Coefficient[MAX_RSA_MODULUS_LEN / 2];
} RSAPRIVATEKEYBLOB, *PRSAPRIVATEKEYBLOB;

typedef struct Struct_ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_YCOORDINATE_BITS_LEN / 8];
} ECCPUBLICKEYBLOB, *PECCPUBLICKEYBLOB;

typedef struct Struct_ECCPRIVATEKEYBLOB {
  ULONG BitLen;
  BYTE PrivateKey[ECC_MAX_MODULUS_BITS_LEN / 8];
} ECCPRIVATEKEYBLOB, *PECCPRIVATEKEYBLOB;

typedef struct Struct_ECCCIPHERBLOB {
  BYTE XCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE YCoordinate[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE HASH[32];
  ULONG CipherLen;
  BYTE Cipher[1];  // CipherLen bytes
} ECCCIPHERBLOB, *PECCCIPHERBLOB;

typedef struct Struct_ECCSIGNATUREBLOB {
  BYTE r[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
  BYTE s[ECC_MAX_XCOORDINATE_BITS_LEN / 8];
} ECCSIGNATUREBLOB, *PECCSIGNATUREBLOB;

typedef struct Struct_BLOCKCIPHERPARAM {
  BYTE IV[MAX_IV_LEN];
  ULONG IVLen;
  ULONG PaddingType;
  ULONG FeedBitLen;
} BLOCKCIPHERPARAM, *PBLOCKCIPHERPARAM;

typedef struct Struct_ENVELOPEDKEYBLOB {
  ULONG Version;
  ULONG ulSymmAlgID;
  ULONG ulBits;
  BYTE cbEncryptedPriKey[64];
  ECCPUBLICKEYBLOB PubKey;
  ECCCIPHERBLOB ECCCipherBlob;
} ENVELOPEDKEYBLOB, *PENVELOPEDKEYBLOB;

typedef struct Struct_FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
} FILEATTRIBUTE, *PFILEATTRIBUTE;

#pragma pack(pop)

static_assert(sizeof(DEVINFO) == 294, "DEVINFO is packed");
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268, "RSAPUBLICKEYBLOB is packed");
static_assert(sizeof(ECCPUBLICKEYBLOB) == 132, "ECCPUBLICKEYBLOB is packed");

// The entry points, in table order. SKF_GetContainerProperty (the name that vendors' libraries
// export for the container kind) and the last five names are not in the published text; their
// parameters are this project's.
#define VELMORA_SKF_FUNCTIONS(X)                                                                  \
  X(SKF_WaitForDevEvent, (LPSTR szDevName, ULONG * pulDevNameLen, ULONG * pulEvent),              \
    (szDevName, pulDevNameLen, pulEvent))                                                         \
  X(SKF_CancelWaitForDevEvent, (), ())                                                            \
  X(SKF_EnumDev, (BOOL bPresent, LPSTR szNameList, ULONG * pulSize),                              \
    (bPresent, szNameList, pulSize))                                                              \
  X(SKF_ConnectDev, (LPSTR szName, DEVHANDLE * phDev), (szName, phDev))                           \
  X(SKF_DisConnectDev, (DEVHANDLE hDev), (hDev))                                                  \
  X(SKF_GetDevState, (LPSTR szDevName, ULONG * pulDevState), (szDevName, pulDevState))            \
  X(SKF_SetLabel, (DEVHANDLE hDev, LPSTR szLabel), (hDev, szLabel))                               \
  X(SKF_GetDevInfo, (DEVHANDLE hDev, DEVINFO * pDevInfo), (hDev, pDevInfo))                       \
  X(SKF_LockDev, (DEVHANDLE hDev, ULONG ulTimeOut), (hDev, ulTimeOut))                            \
  X(SKF_UnlockDev, (DEVHANDLE hDev), (hDev))                                                      \
  X(SKF_Transmit,                                                                                 \
    (DEVHANDLE hDev, BYTE * pbCommand, ULONG ulCommandLen, BYTE * pbData, ULONG * pulDataLen),    \
    (hDev, pbCommand, ulCommandLen, pbData, pulDataLen))                                          \
  X(SKF_ChangeDevAuthKey, (DEVHANDLE hDev, BYTE * pbKeyValue, ULONG ulKeyLen),                    \
    (hDev, pbKeyValue, ulKeyLen))                                                                 \
  X(SKF_DevAuth, (DEVHANDLE hDev, BYTE * pbAuthData, ULONG ulLen), (hDev, pbAuthData, ulLen))     \
  X(SKF_ChangePIN,                                                                                \
    (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,                  \
     ULONG * pulRetryCount),                                                                      \
    (hApplication, ulPINType, szOldPin, szNewPin, pulRetryCount))                                 \
  X(SKF_GetPINInfo,                                                                               \
    (HAPPLICATION hApplication, ULONG ulPINType, ULONG * pulMaxRetryCount,                        \
     ULONG * pulRemainRetryCount, BOOL * pbDefaultPin),                                           \
    (hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin))               \
  X(SKF_VerifyPIN,                                                                                \
    (HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG * pulRetryCount),             \
    (hApplication, ulPINType, szPIN, pulRetryCount))                                              \
  X(SKF_UnblockPIN,                                                                               \
    (HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG * pulRetryCount),     \
    (hApplication, szAdminPIN, szNewUserPIN, pulRetryCount))                                      \
  X(SKF_ClearSecureState, (HAPPLICATION hApplication), (hApplication))                            \
  X(SKF_CreateApplication,                                                                        \
    (DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount,               \
     LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,                        \
     HAPPLICATION * phApplication),                                                               \
    (hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount,           \
     dwCreateFileRights, phApplication))                                                          \
  X(SKF_EnumApplication, (DEVHANDLE hDev, LPSTR szAppName, ULONG * pulSize),                      \
    (hDev, szAppName, pulSize))                                                                   \
  X(SKF_DeleteApplication, (DEVHANDLE hDev, LPSTR szAppName), (hDev, szAppName))                  \
  X(SKF_OpenApplication, (DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION * phApplication),         \
    (hDev, szAppName, phApplication))                                                             \
  X(SKF_CloseApplication, (HAPPLICATION hApplication), (hApplication))                            \
  X(SKF_CreateFile,                                                                               \
    (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,           \
     ULONG ulWriteRights),                                                                        \
    (hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights))                          \
  X(SKF_DeleteFile, (HAPPLICATION hApplication, LPSTR szFileName), (hApplication, szFileName))    \
  X(SKF_EnumFiles, (HAPPLICATION hApplication, LPSTR szFileList, ULONG * pulSize),                \
    (hApplication, szFileList, pulSize))                                                          \
  X(SKF_GetFileInfo, (HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE * pFileInfo),    \
    (hApplication, szFileName, pFileInfo))                                                        \
  X(SKF_ReadFile,                                                                                 \
    (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE * pbOutData, \
     ULONG * pulOutLen),                                                                          \
    (hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen))                           \
  X(SKF_WriteFile,                                                                                \
    (HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE * pbData, ULONG ulSize),   \
    (hApplication, szFileName, ulOffset, pbData, ulSize))                                         \
  X(SKF_CreateContainer,                                                                          \
    (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer),                 \
    (hApplication, szContainerName, phContainer))                                                 \
  X(SKF_DeleteContainer, (HAPPLICATION hApplication, LPSTR szContainerName),                      \
    (hApplication, szContainerName))                                                              \
  X(SKF_OpenContainer,                                                                            \
    (HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER * phContainer),                 \
    (hApplication, szContainerName, phContainer))                                                 \
  X(SKF_CloseContainer, (HCONTAINER hContainer), (hContainer))                                    \
  X(SKF_EnumContainer, (HAPPLICATION hApplication, LPSTR szContainerName, ULONG * pulSize),       \
    (hApplication, szContainerName, pulSize))                                                     \
  X(SKF_GetContainerProperty, (HCONTAINER hContainer, ULONG * pulConProperty),                    \
    (hContainer, pulConProperty))                                                                 \
  X(SKF_ImportCertificate,                                                                        \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG ulCertLen),                      \
    (hContainer, bSignFlag, pbCert, ulCertLen))                                                   \
  X(SKF_ExportCertificate,                                                                        \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbCert, ULONG * pulCertLen),                   \
    (hContainer, bSignFlag, pbCert, pulCertLen))                                                  \
  X(SKF_GenRandom, (DEVHANDLE hDev, BYTE * pbRandom, ULONG ulRandomLen),                          \
    (hDev, pbRandom, ulRandomLen))                                                                \
  X(SKF_GenExtRSAKey, (DEVHANDLE hDev, ULONG ulBitsLen, RSAPRIVATEKEYBLOB * pBlob),               \
    (hDev, ulBitsLen, pBlob))                                                                     \
  X(SKF_GenRSAKeyPair, (HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB * pBlob),        \
    (hContainer, ulBitsLen, pBlob))                                                               \
  X(SKF_ImportRSAKeyPair,                                                                         \
    (HCONTAINER hContainer, ULONG ulSymAlgId, BYTE * pbWrappedKey, ULONG ulWrappedKeyLen,         \
     BYTE * pbEncryptedData, ULONG ulEncryptedDataLen),                                           \
    (hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen)) \
  X(SKF_RSASignData,                                                                              \
    (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, BYTE * pbSignature,                   \
     ULONG * pulSignLen),                                                                         \
    (hContainer, pbData, ulDataLen, pbSignature, pulSignLen))                                     \
  X(SKF_RSAVerify,                                                                                \
    (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbData, ULONG ulDataLen,           \
     BYTE * pbSignature, ULONG ulSignLen),                                                        \
    (hDev, pRSAPubKeyBlob, pbData, ulDataLen, pbSignature, ulSignLen))                            \
  X(SKF_RSAExportSessionKey,                                                                      \
    (HCONTAINER hContainer, ULONG ulAlgId, RSAPUBLICKEYBLOB * pPubKey, BYTE * pbData,             \
     ULONG * pulDataLen, HANDLE * phSessionKey),                                                  \
    (hContainer, ulAlgId, pPubKey, pbData, pulDataLen, phSessionKey))                             \
  X(SKF_ExtRSAPubKeyOperation,                                                                    \
    (DEVHANDLE hDev, RSAPUBLICKEYBLOB * pRSAPubKeyBlob, BYTE * pbInput, ULONG ulInputLen,         \
     BYTE * pbOutput, ULONG * pulOutputLen),                                                      \
    (hDev, pRSAPubKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen))                          \
  X(SKF_ExtRSAPriKeyOperation,                                                                    \
    (DEVHANDLE hDev, RSAPRIVATEKEYBLOB * pRSAPriKeyBlob, BYTE * pbInput, ULONG ulInputLen,        \
     BYTE * pbOutput, ULONG * pulOutputLen),                                                      \
    (hDev, pRSAPriKeyBlob, pbInput, ulInputLen, pbOutput, pulOutputLen))                          \
  X(SKF_GenECCKeyPair, (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pBlob),          \
    (hContainer, ulAlgId, pBlob))                                                                 \
  X(SKF_ImportECCKeyPair, (HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob),           \
    (hContainer, pEnvelopedKeyBlob))                                                              \
  X(SKF_ECCSignData,                                                                              \
    (HCONTAINER hContainer, BYTE * pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature),        \
    (hContainer, pbData, ulDataLen, pSignature))                                                  \
  X(SKF_ECCVerify,                                                                                \
    (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,           \
     PECCSIGNATUREBLOB pSignature),                                                               \
    (hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature))                                        \
  X(SKF_ECCExportSessionKey,                                                                      \
    (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pPubKey, PECCCIPHERBLOB pData,      \
     HANDLE * phSessionKey),                                                                      \
    (hContainer, ulAlgId, pPubKey, pData, phSessionKey))                                          \
  X(SKF_ExtECCEncrypt,                                                                            \
    (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbPlainText, ULONG ulPlainTextLen, \
     PECCCIPHERBLOB pCipherText),                                                                 \
    (hDev, pECCPubKeyBlob, pbPlainText, ulPlainTextLen, pCipherText))                             \
  X(SKF_ExtECCDecrypt,                                                                            \
    (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, PECCCIPHERBLOB pCipherText,              \
     BYTE * pbPlainText, ULONG * pulPlainTextLen),                                                \
    (hDev, pECCPriKeyBlob, pCipherText, pbPlainText, pulPlainTextLen))                            \
  X(SKF_ExtECCSign,                                                                               \
    (DEVHANDLE hDev, ECCPRIVATEKEYBLOB * pECCPriKeyBlob, BYTE * pbData, ULONG ulDataLen,          \
     PECCSIGNATUREBLOB pSignature),                                                               \
    (hDev, pECCPriKeyBlob, pbData, ulDataLen, pSignature))                                        \
  X(SKF_ExtECCVerify,                                                                             \
    (DEVHANDLE hDev, ECCPUBLICKEYBLOB * pECCPubKeyBlob, BYTE * pbData, ULONG ulDataLen,           \
     PECCSIGNATUREBLOB pSignature),                                                               \
    (hDev, pECCPubKeyBlob, pbData, ulDataLen, pSignature))                                        \
  X(SKF_GenerateAgreementDataWithECC,                                                             \
    (HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID,    \
     ULONG ulIDLen, HANDLE * phAgreementHandle),                                                  \
    (hContainer, ulAlgId, pTempECCPubKeyBlob, pbID, ulIDLen, phAgreementHandle))                  \
  X(SKF_GenerateAgreementDataAndKeyWithECC,                                                       \
    (HANDLE hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB * pSponsorECCPubKeyBlob,                  \
     ECCPUBLICKEYBLOB * pSponsorTempECCPubKeyBlob, ECCPUBLICKEYBLOB * pTempECCPubKeyBlob,         \
     BYTE * pbID, ULONG ulIDLen, BYTE * pbSponsorID, ULONG ulSponsorIDLen, HANDLE * phKeyHandle), \
    (hContainer, ulAlgId, pSponsorECCPubKeyBlob, pSponsorTempECCPubKeyBlob, pTempECCPubKeyBlob,   \
     pbID, ulIDLen, pbSponsorID, ulSponsorIDLen, phKeyHandle))                                    \
  X(SKF_GenerateKeyWithECC,                                                                       \
    (HANDLE hAgreementHandle, ECCPUBLICKEYBLOB * pECCPubKeyBlob,                                  \
     ECCPUBLICKEYBLOB * pTempECCPubKeyBlob, BYTE * pbID, ULONG ulIDLen, HANDLE * phKeyHandle),    \
    (hAgreementHandle, pECCPubKeyBlob, pTempECCPubKeyBlob, pbID, ulIDLen, phKeyHandle))           \
  X(SKF_ExportPublicKey,                                                                          \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbBlob, ULONG * pulBlobLen),                   \
    (hContainer, bSignFlag, pbBlob, pulBlobLen))                                                  \
  X(SKF_ImportSessionKey,                                                                         \
    (HCONTAINER hContainer, ULONG ulAlgId, BYTE * pbWrapedData, ULONG ulWrapedLen,                \
     HANDLE * phKey),                                                                             \
    (hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey))                                      \
  X(SKF_SetSymmKey, (DEVHANDLE hDev, BYTE * pbKey, ULONG ulAlgID, HANDLE * phKey),                \
    (hDev, pbKey, ulAlgID, phKey))                                                                \
  X(SKF_EncryptInit, (HANDLE hKey, BLOCKCIPHERPARAM EncryptParam), (hKey, EncryptParam))          \
  X(SKF_Encrypt,                                                                                  \
    (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                         \
     ULONG * pulEncryptedLen),                                                                    \
    (hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen))                                  \
  X(SKF_EncryptUpdate,                                                                            \
    (HANDLE hKey, BYTE * pbData, ULONG ulDataLen, BYTE * pbEncryptedData,                         \
     ULONG * pulEncryptedLen),                                                                    \
    (hKey, pbData, ulDataLen, pbEncryptedData, pulEncryptedLen))                                  \
  X(SKF_EncryptFinal, (HANDLE hKey, BYTE * pbEncryptedData, ULONG * pulEncryptedDataLen),         \
    (hKey, pbEncryptedData, pulEncryptedDataLen))                                                 \
  X(SKF_DecryptInit, (HANDLE hKey, BLOCKCIPHERPARAM DecryptParam), (hKey, DecryptParam))          \
  X(SKF_Decrypt,                                                                                  \
    (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                    \
     ULONG * pulDataLen),                                                                         \
    (hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen))                                  \
  X(SKF_DecryptUpdate,                                                                            \
    (HANDLE hKey, BYTE * pbEncryptedData, ULONG ulEncryptedLen, BYTE * pbData,                    \
     ULONG * pulDataLen),                                                                         \
    (hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen))                                  \
  X(SKF_DecryptFinal, (HANDLE hKey, BYTE * pbDecryptedData, ULONG * pulDecryptedDataLen),         \
    (hKey, pbDecryptedData, pulDecryptedDataLen))                                                 \
  X(SKF_DigestInit,                                                                               \
    (DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB * pPubKey, BYTE * pucID, ULONG ulIDLen,      \
     HANDLE * phHash),                                                                            \
    (hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash))                                             \
  X(SKF_Digest,                                                                                   \
    (HANDLE hHash, BYTE * pbData, ULONG ulDataLen, BYTE * pbHashData, ULONG * pulHashLen),        \
    (hHash, pbData, ulDataLen, pbHashData, pulHashLen))                                           \
  X(SKF_DigestUpdate, (HANDLE hHash, BYTE * pbData, ULONG ulDataLen), (hHash, pbData, ulDataLen)) \
  X(SKF_DigestFinal, (HANDLE hHash, BYTE * pHashData, ULONG * pulHashLen),                        \
    (hHash, pHashData, pulHashLen))                                                               \
  X(SKF_MacInit, (HANDLE hKey, BLOCKCIPHERPARAM * pMacParam, HANDLE * phMac),                     \
    (hKey, pMacParam, phMac))                                                                     \
  X(SKF_Mac, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen, BYTE * pbMacData, ULONG * pulMacLen),  \
    (hMac, pbData, ulDataLen, pbMacData, pulMacLen))                                              \
  X(SKF_MacUpdate, (HANDLE hMac, BYTE * pbData, ULONG ulDataLen), (hMac, pbData, ulDataLen))      \
  X(SKF_MacFinal, (HANDLE hMac, BYTE * pbMacData, ULONG * pulMacDataLen),                         \
    (hMac, pbMacData, pulMacDataLen))                                                             \
  X(SKF_CloseHandle, (HANDLE hHandle), (hHandle))                                                 \
  X(SKF_ECCDecrypt,                                                                               \
    (HCONTAINER hContainer, PECCCIPHERBLOB pCipherText, BYTE * pbPlainText,                       \
     ULONG * pulPlainTextLen),                                                                    \
    (hContainer, pCipherText, pbPlainText, pulPlainTextLen))                                      \
  X(SKF_RSADecrypt,                                                                               \
    (HCONTAINER hContainer, BYTE * pbInput, ULONG ulInputLen, BYTE * pbOutput,                    \
     ULONG * pulOutputLen),                                                                       \
    (hContainer, pbInput, ulInputLen, pbOutput, pulOutputLen))                                    \
  X(SKF_DM_InitDev, (DEVHANDLE hDev), (hDev))                                                     \
  X(SKF_DM_GenRSAKeyPairEx,                                                                       \
    (HCONTAINER hContainer, ULONG ulBitsLen, BOOL bSignFlag, RSAPUBLICKEYBLOB * pBlob),           \
    (hContainer, ulBitsLen, bSignFlag, pBlob))                                                    \
  X(SKF_DM_RSAPrvKeyDecryptEx,                                                                    \
    (HCONTAINER hContainer, BOOL bSignFlag, BYTE * pbInput, ULONG ulInputLen, BYTE * pbOutput,    \
     ULONG * pulOutputLen),                                                                       \
    (hContainer, bSignFlag, pbInput, ulInputLen, pbOutput, pulOutputLen))

// A pointer type per entry point: PFN_SKF_EnumDev, ...
#define VELMORA_SKF_POINTER_TYPE(name, params, args) typedef ULONG(DEVAPI* PFN_##name) params;
VELMORA_SKF_FUNCTIONS(VELMORA_SKF_POINTER_TYPE)
#undef VELMORA_SKF_POINTER_TYPE

// The number of entry points.
#define VELMORA_SKF_COUNT_ONE(name, params, args) +1
enum { VELMORA_SKF_FUNCTION_COUNT = 0 VELMORA_SKF_FUNCTIONS(VELMORA_SKF_COUNT_ONE) };
#undef VELMORA_SKF_COUNT_ONE
static_assert(VELMORA_SKF_FUNCTION_COUNT == 83, "every entry point of the table is listed");
