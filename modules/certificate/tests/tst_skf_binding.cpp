// The binding of the vendors' SKF libraries: the process-wide entry table, its forwarders, what
// stays loaded, two vendors in one process, one binding at a time, and a bounded wait for it.
#include <dlfcn.h>

#include <QElapsedTimer>
#include <QtTest>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "cert_operator.h"
#include "skf_library.h"
#include "token_machine.h"

using certtest::TokenMachine;

namespace {

const char16_t* wide(const QString& s) { return reinterpret_cast<const char16_t*>(s.utf16()); }

template <class... A>
ULONG callWithZeros(ULONG (*forwarder)(A...)) {
  return forwarder(A{}...);
}

// Every forwarder answers the binding's own code: nothing is called.
void verifyEveryForwarderAnswersMissing() {
#define CHECK_FORWARDER(name, params, args) QCOMPARE(callWithZeros(&skf::name), kSkfEntryMissing);
  VELMORA_SKF_FUNCTIONS(CHECK_FORWARDER)
#undef CHECK_FORWARDER
}

bool tableIsEmpty() {
  for (void* entry : skf::g_skfApi)
    if (entry) return false;
  return true;
}

QStringList devices() {
  char list[512] = {};
  ULONG size = sizeof list;
  if (skf::SKF_EnumDev(TRUE, list, &size) != SAR_OK) return {"(failed)"};
  QStringList names;
  for (ULONG at = 0; at < size && list[at];) {
    names << QString::fromLatin1(list + at);
    at += ULONG(qstrlen(list + at)) + 1;
  }
  return names;
}

bool stillLoaded(const QString& path) {
  void* h = dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

}  // namespace

class TestSkfBinding : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanupTestCase() { m_.reset(); }
  void init() { m_->startJournal(); }

  void everyEntryIsBoundByItsStandardName();
  void aMissingEntryAnswersTheBindingsCode();
  void afterReleaseEveryForwarderAnswersMissing_data();
  void afterReleaseEveryForwarderAnswersMissing();
  void aFailedLoadBindsNothing();
  void aWindowsPathIsLoadedFromTheMachine();
  void onlyThatVendorsLibraryStaysLoaded_data();
  void onlyThatVendorsLibraryStaysLoaded();
  void twoVendorsInOneProcessKeepToTheirOwnFunctions();
  void oneBindingAtATime();
  void aRefusedLoadChangesNothing();
  void aBindingHeldTooLongIsAnsweredBusy();

 private:
  std::unique_ptr<TokenMachine> m_;
};

void TestSkfBinding::initTestCase() {
  m_ = std::make_unique<TokenMachine>();
  m_->addToken("R1", true, true);
  m_->addToken("R2", true, true);
  m_->addToken("S1", false, true);
  QVERIFY(tableIsEmpty());  // nothing is bound before the first Load
}

void TestSkfBinding::everyEntryIsBoundByItsStandardName() {
  CSkfLibrary library;
  library.Load(wide(certtest::rsaLibrary()), true);
  QVERIFY(library.ModuleHandle());
  for (int i = 0; i < VELMORA_SKF_FUNCTION_COUNT; ++i) {
    QVERIFY2(skf::g_skfApi[i], skf::EntryName(i));
    QCOMPARE(skf::g_skfApi[i], dlsym(library.ModuleHandle(), skf::EntryName(i)));
  }
  QCOMPARE(QString(skf::EntryName(0)), QString("SKF_WaitForDevEvent"));
  QCOMPARE(QString(skf::EntryName(7)), QString("SKF_GetDevInfo"));
  QCOMPARE(QString(skf::EntryName(36)), QString("SKF_ExportCertificate"));
  QCOMPARE(QString(skf::EntryName(82)), QString("SKF_DM_RSAPrvKeyDecryptEx"));
  QCOMPARE(devices(), QStringList({"VRSA-R1", "VRSA-R2"}));
  library.Release();
}

void TestSkfBinding::aMissingEntryAnswersTheBindingsCode() {
  CSkfLibrary library;
  library.Load(wide(certtest::noDevInfoLibrary()), true);
  QVERIFY(library.ModuleHandle());
  QCOMPARE(devices(), QStringList({"VRSA-R1", "VRSA-R2"}));  // the rest of it works
  char name[] = "VRSA-R1";
  DEVHANDLE dev = nullptr;
  QCOMPARE(skf::SKF_ConnectDev(name, &dev), ULONG(SAR_OK));
  DEVINFO info{};
  QCOMPARE(skf::SKF_GetDevInfo(dev, &info), kSkfEntryMissing);
  QCOMPARE(skf::SKF_DisConnectDev(dev), ULONG(SAR_OK));
  library.Release();
  QVERIFY(m_->journal().filter("SKF_GetDevInfo").isEmpty());  // nothing of the library was called
}

void TestSkfBinding::afterReleaseEveryForwarderAnswersMissing_data() {
  QTest::addColumn<bool>("unload");
  QTest::newRow("unloaded") << true;
  QTest::newRow("kept loaded") << false;
}

void TestSkfBinding::afterReleaseEveryForwarderAnswersMissing() {
  QFETCH(bool, unload);
  // A copy of its own, so that a library kept loaded stays out of the other cases' way.
  const QString copy = m_->scratch(QString("release-%1/vsm2skf.dll").arg(unload));
  QDir().mkpath(QFileInfo(copy).path());
  QFile::remove(copy);
  QVERIFY(QFile::copy(certtest::sm2Library(), copy));
  CSkfLibrary library;
  library.Load(wide(copy), unload);
  QVERIFY(library.ModuleHandle());
  QCOMPARE(devices(), QStringList({"VSM2-S1"}));
  library.Release();
  QVERIFY(tableIsEmpty());
  verifyEveryForwarderAnswersMissing();
  QCOMPARE(stillLoaded(copy), !unload);
  library.Release();  // a second release changes nothing
  QVERIFY(tableIsEmpty());
}

void TestSkfBinding::aFailedLoadBindsNothing() {
  CSkfLibrary library;
  library.Load(wide(m_->scratch("absent/vrsaskf.dll")), true);
  QVERIFY(!library.ModuleHandle());
  QVERIFY(tableIsEmpty());
  verifyEveryForwarderAnswersMissing();
  library.Release();
  QVERIFY(tableIsEmpty());
  // A Windows path of the machine that names no file is no better.
  CSkfLibrary other;
  other.Load(u"C:\\windows\\SysWOW64\\vnone.dll", true);
  QVERIFY(!other.ModuleHandle());
}

void TestSkfBinding::aWindowsPathIsLoadedFromTheMachine() {
  // Where the driver setup puts the library and the CSP's entry names it, in any letter case.
  const QString installed =
      QString::fromStdString(m_->machine().root()) + "/drive_c/windows/syswow64/vsm2skf.dll";
  QFile::remove(installed);
  QVERIFY(QFile::copy(certtest::sm2Library(), installed));
  CSkfLibrary library;
  library.Load(u"C:\\Windows\\SysWOW64\\VSM2SKF.dll", true);
  QVERIFY(library.ModuleHandle());
  QCOMPARE(devices(), QStringList({"VSM2-S1"}));
  library.Release();
}

void TestSkfBinding::onlyThatVendorsLibraryStaysLoaded_data() {
  QTest::addColumn<QString>("fileName");
  QTest::addColumn<bool>("staysLoaded");
  QTest::newRow("SKF_IB_WS.dll") << "SKF_IB_WS.dll" << true;
  QTest::newRow("in lower case") << "skf_ib_ws.dll" << false;
  QTest::newRow("another vendor") << "vrsaskf.dll" << false;
}

void TestSkfBinding::onlyThatVendorsLibraryStaysLoaded() {
  QFETCH(QString, fileName);
  QFETCH(bool, staysLoaded);
  const QString copy =
      m_->scratch("kept-" + QString(QTest::currentDataTag()).remove(' ') + "/" + fileName);
  QDir().mkpath(QFileInfo(copy).path());
  QVERIFY(QFile::copy(certtest::rsaLibrary(), copy));
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  QVERIFY(op.ExportCert(copy, out, code));
  QCOMPARE(out.size(), 4);
  QCOMPARE(stillLoaded(copy), staysLoaded);
  // Loaded or not, nothing of it can be called any more.
  QVERIFY(tableIsEmpty());
  verifyEveryForwarderAnswersMissing();
}

void TestSkfBinding::twoVendorsInOneProcessKeepToTheirOwnFunctions() {
  // The SM2 vendor's library sits in the global scope, with every standard name, while the RSA
  // vendor's is bound: the forwarders reach the bound library only.
  void* global = dlopen(certtest::sm2Library().toLocal8Bit().constData(), RTLD_NOW | RTLD_GLOBAL);
  QVERIFY(global);
  CSkfLibrary library;
  library.Load(wide(certtest::rsaLibrary()), true);
  QCOMPARE(devices(), QStringList({"VRSA-R1", "VRSA-R2"}));
  library.Release();
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  QVERIFY(op.ExportCert(certtest::rsaLibrary(), out, code));
  QCOMPARE(out.size(), 4);
  for (const SKF_CERT_INFO& c : out) QVERIFY(c.devSerial == "R1" || c.devSerial == "R2");
  QVERIFY(op.ExportCert(certtest::sm2Library(), out, code));
  QCOMPARE(out.size(), 6);
  QCOMPARE(out.last().devSerial, QString("S1"));
  dlclose(global);
}

void TestSkfBinding::oneBindingAtATime() {
  CSkfLibrary first;
  first.Load(wide(certtest::rsaLibrary()), true);
  QVERIFY(first.ModuleHandle());
  // The same thread cannot take a second binding: it fails and leaves the first one alone.
  {
    CSkfLibrary nested;
    nested.Load(wide(certtest::sm2Library()), true);
    QVERIFY(!nested.ModuleHandle());
    nested.Release();
  }
  QCOMPARE(devices(), QStringList({"VRSA-R1", "VRSA-R2"}));

  // Another thread reaches no library through the forwarders while this one holds the binding,
  // and its own binding waits until this one is released.
  std::atomic<int> stage{0};
  std::atomic<bool> otherBound{false};
  ULONG otherCallResult = 0;
  QStringList otherDevices;
  std::thread other([&] {
    char list[64];
    ULONG size = sizeof list;
    otherCallResult = skf::SKF_EnumDev(TRUE, list, &size);
    stage = 1;
    CSkfLibrary second;
    second.Load(wide(certtest::sm2Library()), true);
    otherBound = second.ModuleHandle() != nullptr;
    otherDevices = devices();
    second.Release();
  });
  while (stage.load() == 0) std::this_thread::yield();
  // The other thread is now on its way into Load; this binding keeps working meanwhile.
  bool firstKeptItsLibrary = true;
  for (int i = 0; i < 20; ++i)
    firstKeptItsLibrary = firstKeptItsLibrary && devices() == QStringList({"VRSA-R1", "VRSA-R2"});
  const bool otherWaited = !otherBound.load();
  first.Release();
  other.join();
  QVERIFY(firstKeptItsLibrary);
  QVERIFY(otherWaited);
  QCOMPARE(otherCallResult, kSkfEntryMissing);
  QVERIFY(otherBound.load());
  QCOMPARE(otherDevices, QStringList({"VSM2-S1"}));
  // In the journal every call of the second library comes after the first one was unloaded.
  const QStringList journal = m_->journal();
  const int unloaded = journal.indexOf("vrsaskf.dll unload handles=0");
  QVERIFY(unloaded >= 0);
  for (int i = 0; i < unloaded; ++i)
    QVERIFY2(!journal[i].startsWith("vsm2skf.dll"), qPrintable(journal[i]));
}

void TestSkfBinding::aRefusedLoadChangesNothing() {
  const QString copy = m_->scratch("refused/vrsaskf.dll");
  QDir().mkpath(QFileInfo(copy).path());
  QFile::remove(copy);
  QVERIFY(QFile::copy(certtest::rsaLibrary(), copy));
  CSkfLibrary library;
  library.Load(wide(copy), true);
  void* const bound = library.ModuleHandle();
  QVERIFY(bound);
  // A second load on the same object, asking to keep another library, is refused whole: the
  // binding, its library and what Release does with it stay as they were.
  library.Load(wide(certtest::sm2Library()), false);
  QCOMPARE(library.ModuleHandle(), bound);
  QVERIFY(!library.Busy());
  QCOMPARE(devices(), QStringList({"VRSA-R1", "VRSA-R2"}));
  library.Release();
  QVERIFY(!stillLoaded(copy));
  QVERIFY(tableIsEmpty());
}

void TestSkfBinding::aBindingHeldTooLongIsAnsweredBusy() {
  // Another thread holds the binding, as a call that hangs in a vendor's library does.
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    CSkfLibrary hung;
    hung.Load(wide(certtest::rsaLibrary()), true);
    held = hung.ModuleHandle() != nullptr;
    while (!done.load()) std::this_thread::yield();
    hung.Release();
  });
  QTRY_VERIFY_WITH_TIMEOUT(held.load(), 20000);
  QElapsedTimer waited;
  waited.start();
  CCertOperator op;
  QVector<SKF_CERT_INFO> out;
  unsigned long code = 99;
  const bool walked = op.ExportCert(certtest::sm2Library(), out, code);
  const qint64 ms = waited.elapsed();
  done = true;
  holder.join();
  QVERIFY(!walked);
  QCOMPARE(code, ulong(kSkfBindingBusy));
  QVERIFY(out.isEmpty());
  QVERIFY2(ms >= 10000, qPrintable(QString::number(ms)));
  QVERIFY(m_->journal().filter("vsm2skf.dll").isEmpty());  // nothing of it was called
  // Once the binding is free again, it is taken at once.
  CSkfLibrary after;
  after.Load(wide(certtest::sm2Library()), true);
  QVERIFY(after.ModuleHandle());
  QVERIFY(!after.Busy());
  after.Release();
}

QTEST_GUILESS_MAIN(TestSkfBinding)
#include "tst_skf_binding.moc"
