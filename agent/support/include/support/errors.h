#pragma once
// The agent's own failure codes and the messages the calling page is shown for them. Every code
// is one line of TARNWICK_ERROR_CODES: its name, its number and its message, so that no code can
// be added without its message. Messages that begin or end with a blank are sent to the pages
// exactly like that. Codes a control reports (its LastErrorCode) are not among them and pass
// through as the control gave them.
#include <cstddef>
#include <cstdint>
#include <string>

// X(name, code, message)
#define TARNWICK_ERROR_CODES(X)                                            \
  X(kErrServerConnection, 8000, "服务器连接错误")                          \
  X(kErrUnknownRequest, 8001, "无法识别的请求")                            \
  X(kErrInitControl, 8002, "签名控件初始化失败")                           \
  X(kErrComCreate, 8003, "COM接口创建失败")                                \
  X(kErrCertChoiceCancelled, 8004, "用户取消选择证书")                     \
  X(kErrUnknown, 8005, "未知错误")                                         \
  X(kErrNetonexCall, 8006, "Netonex接口调用失败")                          \
  X(kErrNoCertificate, 8007, "没有发现证书")                               \
  X(kErrEmptyData, 8008, "传入的原数据为空")                               \
  X(kErrPkcs1Sign, 8009, "PKCS1签名失败")                                  \
  X(kErrCertObject, 8010, "创建证书实例失败")                              \
  X(kErrPkcs7Sign, 8011, "PKCS7签名失败")                                  \
  X(kErrEnvSeal, 8012, "数字信封失败")                                     \
  X(kErrEnvOpen, 8013, "数字信封解密失败")                                 \
  X(kErrIncompleteMessage, 8014, "消息不完整，请重试")                     \
  X(kErrEmptyRequest, 8015, "请求消息为空")                                \
  X(kErrFileEncrypt, 8016, "文件加密失败")                                 \
  X(kErrFileDecrypt, 8017, "文件解密失败")                                 \
  X(kErrLargeFileEncrypt, 8018, "大文件加密失败")                          \
  X(kErrLargeFileDecrypt, 8019, "大文件解密失败")                          \
  X(kErrPkcs1Verify, 8020, "PKCS1验证失败")                                \
  X(kErrFileSign, 8021, "文件签名失败")                                    \
  X(kErrFileSignVerify, 8022, "文件签名验证失败")                          \
  X(kErrException, 8023, "处理过程发生异常")                               \
  X(kErrHashString, 8024, "字符串hash失败")                                \
  X(kErrHashFile, 8025, "文件hash失败")                                    \
  X(kErrP7Load, 8026, "P7验证中，加载签名数据失败")                        \
  X(kErrP7DetachedData, 8027, "P7验证：当前是detach模式，请传入原文数据")  \
  X(kErrP7Verify, 8028, "P7验证失败")                                      \
  X(kErrSymEncrypt, 8029, "数据对称加密失败")                              \
  X(kErrRandom, 8030, "获取随机数失败")                                    \
  X(kErrSymEncryptFile, 8031, "文件对称加密失败")                          \
  X(kErrSymDecryptFile, 8032, "文件对称解密失败")                          \
  X(kErrEmptySymKey, 8033, "对称密钥为空")                                 \
  X(kErrChoiceCancelled, 8034, "用户取消选择")                             \
  X(kErrChangeAdminPin, 8050, "管理员PIN码修改失败")                       \
  X(kErrDeleteContainer, 8051, "删除容器失败")                             \
  X(kErrExportRulePkcs10, 8052, "生成CFCA规则的PKCS10证书请求失败")        \
  X(kErrExportPkcs10, 8053, "产生P10失败")                                 \
  X(kErrGenerateKeyPair, 8054, "产生密钥对失败")                           \
  X(kErrAllContainerNames, 8055, "产生所有容器名称失败")                   \
  X(kErrAllDeviceSn, 8056, " 获取所有设备名称")                            \
  X(kErrCertDn, 8057, " 导出证书主题")                                     \
  X(kErrContainerCount, 8058, " 获取容器数量")                             \
  X(kErrDeviceCount, 8059, " 获取设备数量")                                \
  X(kErrDeviceInfo, 8060, " 获取设备详细信息")                             \
  X(kErrLastError, 8061, " 获取最后一次错误码")                            \
  X(kErrImportEncCert, 8062, " 写入加密证书失败")                          \
  X(kErrImportSignCert, 8063, " 写入加密证书失败")                         \
  X(kErrContainerExists, 8064, " 容器是否存在失败")                        \
  X(kErrReadFile, 8065, "读文件失败 ")                                     \
  X(kErrUnlockUserPin, 8066, " 解锁用户PIN失败")                           \
  X(kErrVerifyUserPin, 8067, " 校验用户PIN失败")                           \
  X(kErrWriteFile, 8068, " 写文件失败")                                    \
  X(kErrOpenFile, 8069, "打开文件失败")                                    \
  X(kErrPathNotGranted, 8070, "文件路径未经授权")                          \
  X(kErrPinLastTry, 8071, "PIN码仅剩最后一次尝试机会，为防止锁定未予校验") \
  X(kErrAdminPinOrigin, 8072, "管理员PIN码只接受证书机构网站的请求")       \
  X(kErrSameFile, 8073, "输出文件不能是输入文件本身")                      \
  X(kErrNotUtf8, 8090, "请求不是有效的UTF-8文本")                          \
  X(kErrMessageTooLarge, 8091, "消息过大")                                 \
  X(kErrPartStoreFull, 8092, "消息缓存已满，请稍后重试")                   \
  X(kErrParam, 8100, "参数错误，请检查参数类型或个数")                     \
  X(kErrJsonType, 8101, "json参数类型错误")                                \
  X(kErrCspNameEmpty, 8305, "cspName或者容器名称为空")                     \
  X(kErrJsonFormat, 10001, "JSON格式错误")

// Two operations answer with a code whose message names another operation: the code stays what
// pages have always been given, and the failure is explained with a text of its own.
// X(name, code, message)
#define TARNWICK_OWN_FAILURE_TEXTS(X)                    \
  X(kTextExportPubKey, kErrExportPkcs10, "导出公钥失败") \
  X(kTextImportSignCert, kErrImportSignCert, "写入签名证书失败")

namespace tarnwick {

enum ErrorCode : int32_t {
  kOk = 0,
#define TARNWICK_ERROR_ENUMERATOR(name, code, message) name = code,
  TARNWICK_ERROR_CODES(TARNWICK_ERROR_ENUMERATOR)
#undef TARNWICK_ERROR_ENUMERATOR
};

// The CSP enrolment operations' own codes for a failure the control leaves unexplained. No row of
// the table holds them: such a failure is answered with an empty message.
enum CspErrorCode : int32_t {
  kErrCspGenerateCsr = 8300,
  kErrCspGenerateKeyPair = 8301,
  kErrCspGenerateP10 = 8302,
  kErrCspInstall = 8303,
  kErrCspRenewCertificate = 8304,
};

struct CErrorEntry {
  int32_t code;
  const char* message;
};

// Every code with its message as the sources hold it (UTF-8), in the order above.
const CErrorEntry* ErrorTable(std::size_t* count);

// The message of `code` in the ANSI code page, as every text inside the agent is; the empty string
// for codes the agent does not own (0, -1, a control's).
std::string GetErrorMsg(int32_t code);

// What a failure of `code` says when nothing else explains it: the table's message, or for a code
// the table does not name a text that names the code; never empty (ANSI code page).
std::string GetFailureMsg(int32_t code);

// What a failure answers: the control's text, unless it is empty or says success ("成功"), which
// would leave the page a failure without explanation or shown as a success; then
// GetFailureMsg(code).
std::string FailureText(int32_t code, const std::string& controlText);

enum class OwnText {
#define TARNWICK_OWN_TEXT_ENUMERATOR(name, code, message) name,
  TARNWICK_OWN_FAILURE_TEXTS(TARNWICK_OWN_TEXT_ENUMERATOR)
#undef TARNWICK_OWN_TEXT_ENUMERATOR
};

// The code an operation with a text of its own answers, and that text in the ANSI code page.
int32_t OwnTextCode(OwnText text);
std::string GetOwnText(OwnText text);

}  // namespace tarnwick
