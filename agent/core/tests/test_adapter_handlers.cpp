// The signing, envelope, codec, cipher, file and dialog handlers reach their control through the
// request's Quenlida adapter, as the token handlers do: with an adapter of the test's own in its
// place, every such method is carried out by it and answered from what it returned. A handler
// that made an adapter of its own would reach the real control and not be seen here.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controls/quenlida_new.h"
#include "core/parse_request.h"
#include "request_exchange.h"

namespace {

using coretest::Answer;
using coretest::Exchange;
using S = std::string;

// Records the name of each operation it is asked for and succeeds with marked results; its
// folder dialog hands back `folder`, which the handler then grants.
class RecordingOperations : public CQuenlidaNew {
 public:
  // The call list belongs to the test and must outlive the adapter. The folder is copied, and both
  // dialogs build their answers from it.
  RecordingOperations(std::vector<S>* calls, S folder)
      : calls_(calls), folder_(std::move(folder)) {}

  // Here and below, parameters the test ignores are left unnamed: only the operation's name is
  // recorded. The one output passed to Done gets the marker text, and other outputs keep what the
  // handler put in them.
  int Base64EncodeString(S, S& o, S&) override { return Done("Base64EncodeString", &o); }
  int Base64DecodeString(S, S& o, S&) override { return Done("Base64DecodeString", &o); }
  int Base64EncodeUtf8String(S, S& o, S&) override { return Done("Base64EncodeUtf8String", &o); }
  int Base64DecodeUtf8String(S, S& o, S&) override { return Done("Base64DecodeUtf8String", &o); }
  int HashString(S, S, S& h, S&) override { return Done("HashString", &h); }
  int HashFile(S, S, S& h, S&) override { return Done("HashFile", &h); }
  int EncryptBytes(S, S, const S&, const S&, S& o, S&) override { return Done("EncryptBytes", &o); }
  int DecryptBytes(S, S, const S&, const S&, S& o, S&) override { return Done("DecryptBytes", &o); }
  int EncryptFileA(S, S, S, const S&, const S&, S&) override { return Done("EncryptFileA"); }
  int DecryptFileA(S, S, S, const S&, const S&, S&) override { return Done("DecryptFileA"); }
  // Has two outputs to fill. Done marks only one, so the other gets a fixed, well-formed hex text
  // here.
  int GenerateRandom(int, S& b, S& h, S&) override {
    h = "0a";
    return Done("GenerateRandom", &b);
  }
  // The path is set before Done returns success, because the handler grants whatever folder it is
  // given. The grant is what lets the file methods work on that folder later.
  int SelectFolderDialog(S, S& path, S&) override {
    path = folder_;
    return Done("SelectFolderDialog");
  }
  // Names a file inside the test's folder that SetUp never creates; choosing it does not depend on
  // its being there.
  int OpenFileDialogEx(S, S, S, S& path, S&) override {
    path = folder_ + "/chosen.txt";
    return Done("OpenFileDialogEx");
  }
  int Pkcs1(S, S&, S&, S& s, S, S&, S&, int, int, int) override { return Done("Pkcs1", &s); }
  int Pkcs1Silent(S, S&, S&, const S&, S& s, S, S&, S&, int) override {
    return Done("Pkcs1Silent", &s);
  }
  int Pkcs1Digest(S, S&, S&, const S&, S& s, S, S&, S&, int, int, int) override {
    return Done("Pkcs1Digest", &s);
  }
  int Pkcs1Base64(S, S&, S&, const S&, S& s, S, S&, S&, int, int, int) override {
    return Done("Pkcs1Base64", &s);
  }
  int Pkcs1Utf8String(S, S&, S&, const S&, S& s, S, S&, S&, int, int, int) override {
    return Done("Pkcs1Utf8String", &s);
  }
  int Pkcs7(S, S&, S&, int, S& s, S, S&, int, int, int) override { return Done("Pkcs7", &s); }
  int Pkcs7Silent(S, S&, S&, const S&, int, S& s, S, S&, int) override {
    return Done("Pkcs7Silent", &s);
  }
  int Pkcs1Verify(S, S&, S&, S, S, S&, int) override { return Done("Pkcs1Verify"); }
  int Pkcs1VerifyDigest(S, S&, S&, S, S, S&, int, int, int) override {
    return Done("Pkcs1VerifyDigest");
  }
  int Pkcs7Verify(S, int, S& d, S&, S&, S&) override { return Done("Pkcs7Verify", &d); }
  // The certificate structure is left as the handler made it, so the answer is built from its
  // initial values.
  int GetCertInfo(int, S, S, CertInfo&, S&, int, int, S, S, int) override {
    return Done("GetCertInfo");
  }
  int EnvSeal(S, S, S&, S&, S&, S& e, S&, int) override { return Done("EnvSeal", &e); }
  int EnvOpen(S, S&, S&, S& e, S&, S&, int) override { return Done("EnvOpen", &e); }
  int EnvSealFile(S, S, S, S&, S&, S&, int) override { return Done("EnvSealFile"); }
  int EnvOpenFile(S, S, S&, S&, S&, int) override { return Done("EnvOpenFile"); }
  int ExtSealFile(S, S, S, S&, S&, S&, int) override { return Done("ExtSealFile"); }
  int ExtOpenFile(S, S, S&, S&, S&, int) override { return Done("ExtOpenFile"); }
  int Pkcs1File(S, S&, S&, S& s, const S&, S&, int) override { return Done("Pkcs1File", &s); }
  int Pkcs1VerifyFile(S, S&, S&, const S&, const S&, S&, int) override {
    return Done("Pkcs1VerifyFile");
  }

 private:
  // The common end of every override: it logs the name, marks the output if there is one, and
  // reports success. A null result means the operation has no text to hand back, as with the file
  // and most verify operations.
  int Done(const char* op, S* result = nullptr) {
    calls_->push_back(op);
    if (result) *result = "from the test's adapter";
    return 0;
  }

  std::vector<S>* calls_;
  S folder_;
};

class AdapterHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char name[] = "/tmp/tarnwick-adapter-handlers-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    // Copied only after mkdtemp has succeeded, since before that the buffer holds just the
    // template.
    folder_ = name;
    // A file a method reads must be there.
    std::ofstream(folder_ + "/in.txt") << "text";
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload taking an error code does not throw for file system errors, so a failed
    // clean-up cannot fail a test that passed.
    std::filesystem::remove_all(folder_, ignored);
  }

  // The method by POST with `param`: the answer and the operations the adapter was asked for.
  Answer Send(const S& method, const S& param, std::vector<S>* calls) {
    // The parameter is pasted in as it is, so it must already be valid JSON. Only fixed texts and
    // the test's own paths go in, and none of them needs escaping.
    const S body = "{\"method\":\"" + method + "\",\"param\":" + param + "}";
    return Exchange([&](CParseRequest& r) {
      // Each request gets its own adapter, installed before parsing because the handler runs
      // inside ParsePostMsg. The call list is passed in by the test and is appended to, not
      // cleared.
      r.UseQuenlidaAdapter(std::make_unique<RecordingOperations>(calls, folder_));
      r.ParsePostMsg("POST /quenlida HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body);
    });
  }

  S folder_;
};

// The dialog request has to come first, as its grant is what admits the paths of the file methods.
// The grant outlives its request: every row below is sent as a request of its own.
TEST_F(AdapterHandlers, EveryMethodOfTheControlIsCarriedOutByTheRequestsAdapter) {
  // The folder the page chose in the (test's) folder dialog holds the files of the file methods.
  std::vector<S> chosen;
  Answer dialog = Send("SOF_SelectFolderDialog", R"({"title":"t"})", &chosen);
  // Fatal, because without the dialog's grant the file rows would fail for a reason that has
  // nothing to do with their adapter.
  ASSERT_EQ(chosen, std::vector<S>{"SelectFolderDialog"}) << dialog.raw;
  ASSERT_EQ(dialog.json["ErrorCode"], 0) << dialog.raw;

  // One parameter object for all the methods that need no path. It holds the keys of several
  // methods together, and a handler is expected to pass over those it does not use.
  const S text = R"({"data":"d","base64Data":"b","signData":"s","key":"k","length":4})";
  // The source is the file SetUp wrote, while the destination does not exist yet. Both lie
  // directly in the folder granted above.
  const S files = "{\"srcFile\":\"" + folder_ + "/in.txt\",\"dstFile\":\"" + folder_ +
                  "/out.bin\",\"key\":\"k\"}";
  // The parameter is held by reference, so the two strings above must stay alive as long as the
  // table. Method and operation are listed side by side because their names do not always match:
  // SOF_EncryptString runs EncryptBytes, and SOF_Pkcs1FileVerify runs Pkcs1VerifyFile.
  const struct {
    const char* method;
    const S& param;
    const char* operation;
  } cases[] = {
      {"SOF_Pkcs1String", text, "Pkcs1"},
      {"SOF_Pkcs7String", text, "Pkcs7"},
      {"SOF_Pkcs1Silent", text, "Pkcs1Silent"},
      {"SOF_Pkcs7Silent", text, "Pkcs7Silent"},
      {"SOF_Pkcs1StringVerify", text, "Pkcs1Verify"},
      {"SOF_Pkcs7Verify", text, "Pkcs7Verify"},
      {"SOF_Pkcs1Digest", text, "Pkcs1Digest"},
      {"SOF_Pkcs1Base64", text, "Pkcs1Base64"},
      {"SOF_Pkcs1Utf8String", text, "Pkcs1Utf8String"},
      {"SOF_Pkcs1VerifyDigest", text, "Pkcs1VerifyDigest"},
      {"SOF_EnvSealString", text, "EnvSeal"},
      {"SOF_EnvOpenString", text, "EnvOpen"},
      {"SOF_GetCertInfo", text, "GetCertInfo"},
      {"SOF_Base64EncodeString", text, "Base64EncodeString"},
      {"SOF_Base64EncodeUtf8String", text, "Base64EncodeUtf8String"},
      {"SOF_Base64DecodeString", text, "Base64DecodeString"},
      {"SOF_Base64DecodeUtf8String", text, "Base64DecodeUtf8String"},
      {"SOF_HashString", text, "HashString"},
      {"SOF_EncryptString", text, "EncryptBytes"},
      {"SOF_DecryptString", text, "DecryptBytes"},
      {"SOF_Random", text, "GenerateRandom"},
      {"SOF_OpenFileDialog", text, "OpenFileDialogEx"},
      {"SOF_HashFile", files, "HashFile"},
      {"SOF_EncryptFile", files, "EncryptFileA"},
      {"SOF_DecryptFile", files, "DecryptFileA"},
      {"SOF_EnvSealFile", files, "EnvSealFile"},
      {"SOF_EnvOpenFile", files, "EnvOpenFile"},
      {"SOF_ExtSealFile", files, "ExtSealFile"},
      {"SOF_ExtOpenFile", files, "ExtOpenFile"},
      {"SOF_Pkcs1File", files, "Pkcs1File"},
      {"SOF_Pkcs1FileVerify", files, "Pkcs1VerifyFile"},
  };
  for (const auto& c : cases) {
    // A new list for every row, so that a call made by an earlier method cannot satisfy a later
    // one.
    std::vector<S> calls;
    Answer a = Send(c.method, c.param, &calls);
    // Comparing the whole list demands exactly one call. A handler that went to a control of its
    // own would leave the list empty, and one that called twice would fail too. The check is not
    // fatal and comes before the fatal one, so a wrong operation is reported even when the answer
    // is unreadable.
    EXPECT_EQ(calls, std::vector<S>{c.operation}) << c.method;
    ASSERT_TRUE(a.ok) << c.method << "\n" << a.raw;
    EXPECT_EQ(a.json["ErrorCode"], 0) << c.method << "\n" << a.raw;
    // Success is reported twice in the answer, as ErrorCode 0 and as Status 1, and both must agree
    // with the adapter's zero.
    EXPECT_EQ(a.json["Status"], 1) << c.method;
  }
}

}  // namespace
