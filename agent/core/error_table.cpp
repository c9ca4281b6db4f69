#include "core/error_table.h"

namespace {

// Constant-initialised, so it is complete before any code of the program runs. Messages that begin
// or end with a blank are sent to the pages exactly like that.
constexpr CErrorEntry kErrorTable[] = {
    {8000, "服务器连接错误"},
    {8001, "无法识别的请求"},
    {8002, "签名控件初始化失败"},
    {8003, "COM接口创建失败"},
    {8004, "用户取消选择证书"},
    {8005, "未知错误"},
    {8006, "Netonex接口调用失败"},
    {8007, "没有发现证书"},
    {8008, "传入的原数据为空"},
    {8009, "PKCS1签名失败"},
    {8010, "创建证书实例失败"},
    {8011, "PKCS7签名失败"},
    {8012, "数字信封失败"},
    {8013, "数字信封解密失败"},
    {8014, "消息不完整，请重试"},
    {8015, "请求消息为空"},
    {8016, "文件加密失败"},
    {8017, "文件解密失败"},
    {8018, "大文件加密失败"},
    {8019, "大文件解密失败"},
    {8020, "PKCS1验证失败"},
    {8021, "文件签名失败"},
    {8022, "文件签名验证失败"},
    {8023, "处理过程发生异常"},
    {8024, "字符串hash失败"},
    {8025, "文件hash失败"},
    {8026, "P7验证中，加载签名数据失败"},
    {8027, "P7验证：当前是detach模式，请传入原文数据"},
    {8028, "P7验证失败"},
    {8029, "数据对称加密失败"},
    {8030, "获取随机数失败"},
    {8031, "文件对称加密失败"},
    {8032, "文件对称解密失败"},
    {8033, "对称密钥为空"},
    {8034, "用户取消选择"},
    {8050, "管理员PIN码修改失败"},
    {8051, "删除容器失败"},
    {8052, "生成CFCA规则的PKCS10证书请求失败"},
    {8053, "产生P10失败"},
    {8054, "产生密钥对失败"},
    {8055, "产生所有容器名称失败"},
    {8056, " 获取所有设备名称"},
    {8057, " 导出证书主题"},
    {8058, " 获取容器数量"},
    {8059, " 获取设备数量"},
    {8060, " 获取设备详细信息"},
    {8061, " 获取最后一次错误码"},
    {8062, " 写入加密证书失败"},
    {8063, " 写入加密证书失败"},
    {8064, " 容器是否存在失败"},
    {8065, "读文件失败 "},
    {8066, " 解锁用户PIN失败"},
    {8067, " 校验用户PIN失败"},
    {8068, " 写文件失败"},
    {10001, "JSON格式错误"},
    {8100, "参数错误，请检查参数类型或个数"},
    {8101, "json参数类型错误"},
    {8305, "cspName或者容器名称为空"},
    {8069, "打开文件失败"},
    // A file that a request names but the user never granted (the file dialogs, the folders of
    // [FILE] TRUSTEDDIRS); pages see this code on both roads.
    {8070, "文件路径未经授权"},
};

}  // namespace

std::string GetErrorMsg(int32_t code) {
  for (const CErrorEntry& e : kErrorTable) {
    if (e.code == code) return e.message;
  }
  return std::string();
}
