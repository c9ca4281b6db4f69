// The update server's answers as the common library reads them.
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include "xcommon.h"

namespace {

QJsonObject pack(const QString& url, const QString& md5) {
  return {{"downloadUrl", url},
          {"releaseTime", "2019-08-22 15:30:12"},
          {"describe", "修复问题"},
          {"packMd5", md5}};
}

// A whole version answer; `change` edits it before it is written.
QByteArray versionAnswer(
    const std::function<void(QJsonObject& root, QJsonObject& data)>& change = nullptr) {
  // The member "extra" has no counterpart in the record, and the "complete" row is accepted with
  // it, so an unknown member does not refuse an answer.
  QJsonObject data{{"upgradeStrategy", "OPTIONAL"},
                   {"version", "1.0.0.2"},
                   {"projectId", "velmora"},
                   {"projectName", "证书助手"},
                   {"versionType", "release"},
                   {"installPackInfo", pack("http://h/i.exe", "0123456789abcdef0123456789ABCDEF")},
                   {"upgradePackInfo", pack("http://h/u.zip", "fedcba9876543210fedcba9876543210")},
                   {"extra", 1}};
  QJsonObject root{{"code", 0}, {"message", "success"}};
  // The edits run before data is copied into root, because QJsonObject is a value and an earlier
  // copy would miss them. A case that sets root["data"] keeps its own value, while removing it
  // there has no effect, as the next line puts it back.
  if (change) change(root, data);
  if (!root.contains("data")) root["data"] = data;
  // Compact output has no blanks and ends with the closing brace. The "code 0.0 is 0" row searches
  // this text for "code":0, and withMember() and answerOfSize() cut off that last brace.
  return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Edits a member of one of the two package objects.
void setPackMember(QJsonObject& data, const char* packName, const char* member,
                   const QJsonValue& value) {
  // toObject() returns a copy, so the edited package has to be written back into data at the end.
  // Passing QJsonValue::Undefined drops the member, which lets one helper serve the missing and
  // the wrongly typed cases.
  QJsonObject p = data[packName].toObject();
  if (value.isUndefined())
    p.remove(member);
  else
    p[member] = value;
  data[packName] = p;
}

QString dump(const t_pack_info& p) {
  return p.downloadUrl + "|" + p.releaseTime + "|" + p.describe + "|" + p.packMd5;
}
QString dump(const t_version_info_new& v) {
  return QStringList{v.upgradeStrategy,      v.version,     v.projectId,
                     v.projectName,          v.versionType, dump(v.installPackInfo),
                     dump(v.upgradePackInfo)}
      .join(";");
}
// The fields come in the order of the record column in downloadAnswer_data().
QString dump(const t_download_info& d) {
  return QStringList{d.url, d.token, d.expire, d.filename, d.md5}.join(";");
}

// A version answer with one more member, written as it stands.
QByteArray withMember(const QByteArray& raw) {
  // chopped(1) takes off the closing brace, and the one added at the end closes the object again.
  // raw goes in unchecked.
  return ::versionAnswer().chopped(1) + ",\"extra\":" + raw + "}";
}

// JSON values nested `depth` deep, counting the answer's own object as the first level.
QByteArray nestedMember(int depth) {
  // The answer's object is level one, so depth - 1 arrays follow: nestedMember(256) writes 255
  // opening and 255 closing brackets.
  return withMember(QByteArray(depth - 1, '[') + QByteArray(depth - 1, ']'));
}

// A version answer padded with a text member to exactly `size` bytes.
QByteArray answerOfSize(int size) {
  const QByteArray head = ::versionAnswer().chopped(1) + ",\"pad\":\"";
  // The 2 stands for the closing quote and brace. size must be at least head.size() + 2, or the
  // result is longer than asked for.
  return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
}

constexpr int kMiB = 1024 * 1024;

// Marker values in the record and in both packages: a refused parse must leave them, an accepted
// one must overwrite them.
t_version_info_new previousAnswer() {
  t_version_info_new v;
  v.upgradeStrategy = "old";
  v.version = "0.9";
  v.projectId = "old";
  v.installPackInfo.packMd5 = "old";
  v.upgradePackInfo.downloadUrl = "old";
  return v;
}

}  // namespace

// Qt Test calls a _data slot first and then the slot of the same name once for each row. Inside
// this class the plain name versionAnswer means the slot, so the free function needs the leading
// ::.
class TestXCommonReply : public QObject {
  Q_OBJECT
 private slots:
  void versionAnswer_data();
  void versionAnswer();
  void downloadAnswer_data();
  void downloadAnswer();
  void versionAnswerLoggedBySize();
};

void TestXCommonReply::versionAnswer_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("accepted");
  // Refused rows leave this empty; versionAnswer() returns before comparing it.
  QTest::addColumn<QString>("upgradeStrategy");

  QTest::newRow("complete") << ::versionAnswer() << true << "OPTIONAL";
  QTest::newRow("strategy NONE is still an answer")
      << ::versionAnswer([](QJsonObject&, QJsonObject& d) { d["upgradeStrategy"] = "NONE"; })
      << true << "NONE";
  // The text is edited after writing, because QJsonDocument would write the number 0.0 as 0.
  QTest::newRow("code 0.0 is 0") << ::versionAnswer().replace("\"code\":0", "\"code\":0.0") << true
                                 << "OPTIONAL";
  QTest::newRow("code as text") << ::versionAnswer([](QJsonObject& r, QJsonObject&) {
    r["code"] = "0";
  }) << false << "";
  QTest::newRow("code 1") << ::versionAnswer([](QJsonObject& r, QJsonObject&) { r["code"] = 1; })
                          << false << "";
  QTest::newRow("code missing") << ::versionAnswer([](QJsonObject& r, QJsonObject&) {
    r.remove("code");
  }) << false << "";
  QTest::newRow("message Success")
      << ::versionAnswer([](QJsonObject& r, QJsonObject&) { r["message"] = "Success"; }) << false
      << "";
  QTest::newRow("message missing")
      << ::versionAnswer([](QJsonObject& r, QJsonObject&) { r.remove("message"); }) << false << "";
  QTest::newRow("data an array") << ::versionAnswer([](QJsonObject& r, QJsonObject&) {
    r["data"] = QJsonArray();
  }) << false << "";
  QTest::newRow("upgrade pack without packMd5")
      << ::versionAnswer([](QJsonObject&, QJsonObject& d) {
           setPackMember(d, "upgradePackInfo", "packMd5", QJsonValue::Undefined);
         })
      << false << "";
  QTest::newRow("packMd5 a number") << ::versionAnswer([](QJsonObject&, QJsonObject& d) {
    setPackMember(d, "installPackInfo", "packMd5", 5);
  }) << false << "";
  QTest::newRow("version a number")
      << ::versionAnswer([](QJsonObject&, QJsonObject& d) { d["version"] = 1002; }) << false << "";
  QTest::newRow("install pack missing")
      << ::versionAnswer([](QJsonObject&, QJsonObject& d) { d.remove("installPackInfo"); }) << false
      << "";
  // The cut at 60 bytes leaves the outer object unclosed.
  QTest::newRow("truncated") << ::versionAnswer().left(60) << false << "";
  QTest::newRow("empty") << QByteArray() << false << "";
  QTest::newRow("array") << QByteArray("[]") << false << "";
  QTest::newRow("not JSON") << QByteArray("<html>502</html>") << false << "";
  // Answers from outside are bounded: 256 levels and 4 MiB are read, one more of either is not.
  QTest::newRow("nested 256 deep") << nestedMember(256) << true << "OPTIONAL";
  QTest::newRow("nested 257 deep") << nestedMember(257) << false << "";
  QTest::newRow("nested 40000 deep") << nestedMember(40000) << false << "";
  // The text holds 300 opening brackets, an escaped quote and a brace. A level count that ignored
  // texts would pass 256, and one that took the escaped quote for the end of the text would count
  // the brace.
  QTest::newRow("brackets inside a text do not nest")
      << withMember("\"" + QByteArray(300, '[') + "\\\"{\"") << true << "OPTIONAL";
  QTest::newRow("4 MiB") << answerOfSize(4 * kMiB) << true << "OPTIONAL";
  // 4194305 bytes against a limit of 4194304.
  QTest::newRow("4 MiB and a byte") << answerOfSize(4 * kMiB + 1) << false << "";
}

void TestXCommonReply::versionAnswer() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, accepted);
  QFETCH(QString, upgradeStrategy);
  t_version_info_new info = previousAnswer();
  QCOMPARE(XCommon::ParseServerVersionInfo(reply, info), accepted);
  if (!accepted) {
    // Nothing of a refused answer reaches the record, not even the members read before the fault.
    QCOMPARE(dump(info), dump(previousAnswer()));
    return;
  }
  QCOMPARE(info.upgradeStrategy, upgradeStrategy);
  QCOMPARE(info.version, QString("1.0.0.2"));
  QCOMPARE(info.projectId, QString("velmora"));
  QCOMPARE(info.projectName, QString("证书助手"));
  QCOMPARE(info.versionType, QString("release"));
  QCOMPARE(dump(info.installPackInfo),
           QString("http://h/i.exe|2019-08-22 15:30:12|修复问题|0123456789abcdef0123456789ABCDEF"));
  QCOMPARE(dump(info.upgradePackInfo),
           QString("http://h/u.zip|2019-08-22 15:30:12|修复问题|fedcba9876543210fedcba9876543210"));
}

void TestXCommonReply::downloadAnswer_data() {
  QTest::addColumn<QByteArray>("reply");
  QTest::addColumn<bool>("accepted");
  QTest::addColumn<QString>("record");  // url;token;expire;filename;md5 afterwards

  // The starting values of info in downloadAnswer(), expected again wherever nothing may change.
  const QString before = "u0;t0;e0;f0;m0";
  QTest::newRow("complete")
      << QByteArray(R"({"url":"http://h/s.exe","token":"tk","expire":"2019-08-23","filename":)"
                    R"("s.exe","md5":"ABC"})")
      << true << "http://h/s.exe;tk;2019-08-23;s.exe;ABC";
  // Here a member of the wrong type is passed over instead of refusing the answer: expire keeps e0
  // and the other members are taken.
  QTest::newRow("expire a number")
      << QByteArray(R"({"url":"a","token":"b","expire":3600,"filename":"c","md5":"d"})") << true
      << "a;b;e0;c;d";
  QTest::newRow("members missing")
      << QByteArray(R"({"url":"a","other":"x"})") << true << "a;t0;e0;f0;m0";
  QTest::newRow("member an object")
      << QByteArray(R"({"url":{"href":"a"},"md5":"d"})") << true << "u0;t0;e0;f0;d";
  // Valid JSON without an object is accepted and changes nothing.
  QTest::newRow("empty array") << QByteArray("[]") << true << before;
  // url is complete before the cut, yet it must not reach the record.
  QTest::newRow("truncated") << QByteArray(R"({"url":"a","tok)") << false << before;
  QTest::newRow("empty") << QByteArray() << false << before;
  // The object and 256 arrays make 257 levels.
  QTest::newRow("nested 257 deep")
      << QByteArray(R"({"url":"a","x":)") + QByteArray(256, '[') + QByteArray(256, ']') + "}"
      << false << before;
  QTest::newRow("larger than 4 MiB")
      << QByteArray(R"({"url":"a","x":")") + QByteArray(4 * kMiB, 'x') + "\"}" << false << before;
}

void TestXCommonReply::downloadAnswer() {
  QFETCH(QByteArray, reply);
  QFETCH(bool, accepted);
  QFETCH(QString, record);
  t_download_info info{"u0", "t0", "e0", "f0", "m0"};
  QCOMPARE(XCommon::ParseDownloadInfo(reply, info), accepted);
  QCOMPARE(dump(info), record);
}

void TestXCommonReply::versionAnswerLoggedBySize() {
  // A message handler is a plain function pointer, so the lambda cannot capture; a static list is
  // reachable without that.
  static QStringList lines;
  lines.clear();
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { lines << text; });
  t_version_info_new info;
  const QByteArray big = answerOfSize(3 * kMiB);
  const bool ok = XCommon::ParseServerVersionInfo(big, info);
  // The handler goes back before the first check, because a failing QVERIFY returns at once and
  // would leave it installed.
  qInstallMessageHandler(previous);
  QVERIFY(ok);
  QVERIFY(
      lines.contains("**Start ParseServerVersionInfo: " + QString::number(big.size()) + " bytes"));
  // A reply copied into the log would give a line of about three million characters; on failure
  // only its first 200 are shown.
  for (const QString& line : lines) QVERIFY2(line.size() < 200, qPrintable(line.left(200)));
}

QTEST_GUILESS_MAIN(TestXCommonReply)
#include "tst_xcommon_reply.moc"
