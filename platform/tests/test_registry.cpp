// The registry calls: names, error codes, the classes view, and several writers at once.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"
#include "platform/winerror.h"

// Checks the registry calls from two sides: through handles and root-plus-path calls in this
// process, and through child processes that change or read the same hives. Each test first creates
// a TempMachine, then builds keys, performs the calls and compares the returned codes or the text
// read back. The spawn and wait helpers are separate, so a test can either finish one import
// before it looks at the result or keep several importers running at once. Larger tests put their
// calls in tables of lambdas that share the handles and output variables of the test body, so the
// setup above a table decides what each row should return.
extern char** environ;

namespace reg = platform::reg;
using platform::testing::TempMachine;
using reg::Access;
using reg::Key;
using reg::Root;
using reg::Value;

namespace {

// Joined from a directory given by the build and passed to posix_spawn, which does not search
// PATH.
const std::string kRegedit = std::string(VELMORA_STANDINS_DIR) + "/regedit.exe";

// Returns as soon as the child is started, so several children can overlap. A failed spawn gives
// -1, which waitExit accepts and turns into a failed result. The caller has to wait for the pid,
// or the finished child remains as a zombie.
pid_t startRegedit(const std::vector<std::string>& args) {
  std::vector<std::string> all = {kRegedit};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside the vector, so it must be complete before this loop.
  // Adding to it later could move the strings and leave argv pointing at freed memory.
  for (std::string& a : all) argv.push_back(a.data());
  // posix_spawn finds the end of the arguments by this null pointer.
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns its error number directly instead of setting errno, so any nonzero result
  // means there is no child to wait for.
  if (posix_spawn(&pid, kRegedit.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// Gives the child's exit status, or -1 when the spawn failed, the wait failed or a signal ended
// the child. Comparing the result with 0 therefore catches all of these.
int waitExit(pid_t pid) {
  int st = 0;
  // The sign test has to come first: waitpid with -1 waits for any child and could collect one
  // that another call still expects.
  if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Blocks until the child has exited, so a check placed after it sees the finished import or
// export.
int regedit(const std::vector<std::string>& args) { return waitExit(startRegedit(args)); }

// The UTF-8 text of an exported (UTF-16LE, BOM) file.
std::string readExport(const std::string& path) {
  std::string bytes = TempMachine::readFile(path);
  // A file without the mark yields a text that starts with "no BOM", so a later comparison or
  // search fails with a readable hint. An empty file takes this path too, since both compare and
  // substr accept position 0 of an empty string.
  if (bytes.compare(0, 2, "\xFF\xFE") != 0) return "no BOM: " + bytes.substr(0, 16);
  std::u16string units;
  // Starts after the two mark bytes and joins each pair with the low byte first: 41 00 becomes
  // 0x0041. The uint8_t casts keep bytes above 0x7F from being sign-extended into the other half.
  // A single byte left at the end is ignored.
  for (size_t i = 2; i + 1 < bytes.size(); i += 2)
    units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return platform::codepage::utf16ToUtf8(units);
}

// Reads the current facts and changes one field before writing them back, so the other facts keep
// their values. The function returns void because ASSERT_TRUE needs that. A failed assertion
// leaves this helper but not the test that called it.
void setElevated(bool elevated) {
  platform::machine::Facts f = platform::machine::facts();
  f.elevated = elevated;
  ASSERT_TRUE(platform::machine::writeFacts(f));
}

// Any nonzero code becomes "<missing>", so a deleted key or a closed handle looks the same here as
// an absent value. Tests that care about the difference call queryValue themselves.
std::string text(const Key& key, const std::string& name) {
  Value v;
  if (reg::queryValue(key, name, &v) != 0) return "<missing>";
  return v.text;
}

}  // namespace

TEST(RegistryNames, KeysAndValuesIgnoreCaseAndKeepFirstSpelling) {
  TempMachine m;
  Key k;
  bool created = false;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\MyVendor\\MyApp", &k, &created), 0);
  EXPECT_TRUE(created);
  ASSERT_EQ(reg::setValue(k, "InstallPath", Value::sz("C:\\App")), 0);

  Key other;
  // The flag is still true from the first call, so the check below also proves that createKey
  // writes false when it merely opens an existing key.
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "SOFTWARE\\myvendor\\MYAPP", &other, &created), 0);
  EXPECT_FALSE(created);
  EXPECT_EQ(text(other, "installpath"), "C:\\App");
  // Written through the second handle and read back through the first one further down, which
  // shows that both refer to one stored key rather than to copies.
  ASSERT_EQ(reg::setValue(other, "INSTALLPATH", Value::sz("D:\\App")), 0);

  // One key and one value, both under the spelling they were created with.
  Key vendor;
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "software\\MYVENDOR", Access::Read, &vendor), 0);
  std::vector<std::string> names;
  ASSERT_EQ(reg::subKeyNames(vendor, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"MyApp"});
  // The vector still holds "MyApp" from the subkey list. The exact comparison therefore also
  // requires that the call replaces the contents instead of appending to them.
  ASSERT_EQ(reg::valueNames(k, &names), 0);
  EXPECT_EQ(names, std::vector<std::string>{"InstallPath"});
  EXPECT_EQ(text(k, "InstallPath"), "D:\\App");

  // Root names and full paths, in every spelling callers use.
  Root r;
  std::string sub;
  // The doubled backslash in the middle and the one at the end are both dropped, so the remainder
  // comes out as Software\MyVendor with the letter case untouched.
  ASSERT_TRUE(reg::splitFullPath("hkcu\\Software\\\\MyVendor\\", &r, &sub));
  EXPECT_EQ(r, Root::CurrentUser);
  EXPECT_EQ(sub, "Software\\MyVendor");
  ASSERT_TRUE(reg::splitFullPath("HKEY_CLASSES_ROOT", &r, &sub));
  EXPECT_EQ(r, Root::ClassesRoot);
  EXPECT_EQ(sub, "");
  // A root name outside the supported set is refused even though the rest of the path is well
  // formed.
  EXPECT_FALSE(reg::splitFullPath("HKEY_CURRENT_CONFIG\\X", &r, &sub));
  EXPECT_TRUE(reg::parseRootName("hkey_local_machine", &r));
  EXPECT_EQ(r, Root::LocalMachine);
  EXPECT_TRUE(reg::parseRootName("HKU", &r));
  EXPECT_EQ(r, Root::Users);
}

TEST(RegistryNames, EnumerationOrderSurvivesOtherProcesses) {
  TempMachine m;
  Key k;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\Order", &k), 0);
  // The names are picked so that the possible orders differ. Upper-cased they sort as ALPHA, MID,
  // RANGE10, RANGE9, ZETA, with RANGE10 first of its pair because '1' is below '9'. A plain byte
  // order would put "mid" after both Range names, and a numeric order would swap those two.
  for (const char* name : {"zeta", "Alpha", "Range9", "mid", "Range10"}) {
    Key sub;
    ASSERT_EQ(reg::createKey(k, name, &sub), 0);
    ASSERT_EQ(reg::setValue(k, name, Value::fromDword(1)), 0);
  }
  // Another process rewrites the hive; the order must survive its reading and writing.
  std::string file = m.writeFile(m.scratch() + "/touch.reg",
                                 "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Order]\r\n\"late\"=\"x\"\r\n");
  ASSERT_EQ(regedit({"/s", file}), 0);

  std::vector<std::string> got;
  std::string name;
  // The loop stops at the first nonzero code, whether that is the normal end or an error. An early
  // failure shows up as a list that is too short in the comparison below.
  for (uint32_t i = 0; reg::enumKey(k, i, &name) == 0; ++i) got.push_back(name);
  // Subkeys by upper-cased name, as Windows enumerates them; values in creation order.
  EXPECT_EQ(got, (std::vector<std::string>{"Alpha", "mid", "Range10", "Range9", "zeta"}));
  got.clear();
  Value v;
  for (uint32_t i = 0; reg::enumValue(k, i, &name, &v) == 0; ++i) got.push_back(name);
  // "late" was added by the other process after the five values made here, so creation order puts
  // it last. The handle was opened before that import and is still valid for the listing.
  EXPECT_EQ(got, (std::vector<std::string>{"zeta", "Alpha", "Range9", "mid", "Range10", "late"}));
}

// The expected numbers are the standard Win32 codes: 2 not found, 5 access denied, 6 invalid
// handle, 87 invalid parameter, 259 no more items and 1018 key deleted.
TEST(RegistryErrors, Win32Codes) {
  TempMachine m;
  Key parent, child, readOnly, gone, empty;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\E\\Child", &child), 0);
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\E\\Empty", &empty), 0);
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\E\\Gone", &gone), 0);
  // This key was never created by name. It exists because createKey makes the missing parents of
  // the paths above.
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\E", Access::All, &parent), 0);
  ASSERT_EQ(reg::setValue(parent, "v", Value::sz("x")), 0);
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\E", Access::Read, &readOnly), 0);
  // Deleted after its handle was obtained, which leaves that handle pointing at a key that is
  // gone. The parent now has two subkeys, Child and Empty, and one value. So key index 1 is the
  // last valid one, while key index 2 and value index 1 are the first past the end.
  ASSERT_EQ(reg::deleteKey(parent, "Gone"), 0);

  Key out;
  std::string name;
  Value v;
  struct Case {
    const char* what;
    // Hiding each call behind the same argument-free signature lets functions with different
    // parameters share one table.
    std::function<long()> call;
    long expected;
  };
  // The lambdas capture by reference, so they use the handles as they are when the loop runs. The
  // rows share one setup; a row that changed it would alter what the later rows see.
  const std::vector<Case> cases = {
      {"open a missing key",
       [&] { return reg::openKey(Root::CurrentUser, "Software\\Nope", Access::Read, &out); }, 2},
      {"open a missing subkey of a handle",
       [&] { return reg::openKey(parent, "Nope", Access::Read, &out); }, 2},
      {"query a missing value", [&] { return reg::queryValue(parent, "nope", &v); }, 2},
      {"query the default value when unset", [&] { return reg::queryValue(parent, "", &v); }, 2},
      {"query through a handle whose key was deleted",
       [&] { return reg::queryValue(gone, "v", &v); }, 1018},
      {"set through a handle whose key was deleted",
       [&] { return reg::setValue(gone, "v", Value::sz("y")); }, 1018},
      {"delete a missing value", [&] { return reg::deleteValue(parent, "nope"); }, 2},
      {"delete a missing key", [&] { return reg::deleteKey(parent, "Nope"); }, 2},
      {"delete a missing tree",
       [&] { return reg::deleteTree(Root::CurrentUser, "Software\\Nope"); }, 2},
      {"set through a read-only handle",
       [&] { return reg::setValue(readOnly, "v", Value::sz("y")); }, 5},
      {"delete a value through a read-only handle", [&] { return reg::deleteValue(readOnly, "v"); },
       5},
      {"delete a key that has subkeys",
       [&] { return reg::deleteKey(Root::CurrentUser, "Software\\E"); }, 5},
      {"delete a root key", [&] { return reg::deleteKey(Root::CurrentUser, ""); }, 5},
      {"enumerate keys past the end", [&] { return reg::enumKey(parent, 2, &name); }, 259},
      {"enumerate keys of a key without any", [&] { return reg::enumKey(empty, 0, &name); }, 259},
      {"enumerate values past the end", [&] { return reg::enumValue(parent, 1, &name, &v); }, 259},
      {"enumerate a key that was deleted", [&] { return reg::enumKey(gone, 0, &name); }, 1018},
      {"use a closed handle",
       [&] {
         // Closes a copy, because the parent handle is used again by later rows. Those rows
         // succeed or fail for their own reasons, which also shows that closing one copy leaves
         // the other open.
         Key c = parent;
         c.close();
         return reg::queryValue(c, "v", &v);
       },
       6},
      {"enumerate the last key", [&] { return reg::enumKey(parent, 1, &name); }, 0},
      // Names the hive's text cannot hold.
      {"create a key named with a line break",
       [&] { return reg::createKey(Root::CurrentUser, "Software\\E\\a\nb", &out); }, 87},
      {"set a value named with a line break",
       [&] { return reg::setValue(parent, "a\r\nb", Value::sz("x")); }, 87},
  };
  // EXPECT rather than ASSERT, so one wrong code does not hide the rows after it.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  EXPECT_EQ(text(parent, "v"), "x") << "a refused write changed the value";
  EXPECT_TRUE(reg::keyExists(Root::CurrentUser, "Software\\E\\Child"));
}

// Code 161 is the Win32 code for a bad path name. It has to win over the result the path would
// have without the backslash: some rows name keys that exist and others name keys that could be
// created.
TEST(RegistryErrors, PathsBeginningWithABackslashAreRefused) {
  TempMachine m;
  Key parent, out;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\B\\Sub", &out), 0);
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\B", Access::All, &parent), 0);
  struct Case {
    const char* what;
    std::function<long()> call;
    long expected;
  };
  const std::vector<Case> cases = {
      {"open", [&] { return reg::openKey(Root::CurrentUser, "\\Software\\B", Access::Read, &out); },
       161},
      {"open below a handle", [&] { return reg::openKey(parent, "\\Sub", Access::Read, &out); },
       161},
      {"create", [&] { return reg::createKey(Root::CurrentUser, "\\Software\\New", &out); }, 161},
      {"create below a handle", [&] { return reg::createKey(parent, "\\New", &out); }, 161},
      {"delete", [&] { return reg::deleteKey(Root::CurrentUser, "\\Software\\B\\Sub"); }, 161},
      {"delete below a handle", [&] { return reg::deleteKey(parent, "\\Sub"); }, 161},
      {"delete a tree", [&] { return reg::deleteTree(Root::CurrentUser, "\\Software\\B"); }, 161},
      {"write", [&] { return reg::writeString(Root::CurrentUser, "\\Software\\New", "v", "x"); },
       161},
      {"write through the classes view",
       [&] { return reg::writeDword(Root::ClassesRoot, "\\.new", "v", 1); }, 161},
      {"the same path without the backslash",
       [&] { return reg::openKey(Root::CurrentUser, "Software\\B", Access::Read, &out); }, 0},
  };
  // The last row repeats an open without the backslash and must give 0, so the refusals cannot
  // come from a broken setup.
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  std::string s;
  // readString and keyExists report a bool, so here a refused path looks the same as a missing
  // key.
  EXPECT_FALSE(reg::readString(Root::CurrentUser, "\\Software\\B", "", &s));
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "\\Software\\B"));
  // Looks under the cleaned-up name, in case a refused create or write dropped the backslash and
  // went ahead. The next check does the same for the refused deletes.
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\New"));
  EXPECT_TRUE(reg::keyExists(Root::CurrentUser, "Software\\B\\Sub"));
}

// The exception to the refusal tested above: opening, probing and reading directly below this root
// accept the backslash, while a write there is still refused with 161.
TEST(RegistryErrors, AnOpenRightBelowTheClassesRootTakesALeadingBackslash) {
  TempMachine m;
  ASSERT_EQ(reg::writeString(Root::ClassesRoot, "CLSID\\{1}", "", "x"), 0);
  Key k, sub;
  ASSERT_EQ(reg::openKey(Root::ClassesRoot, "\\CLSID", Access::Read, &k), 0);
  // The handle reports the path without the backslash, so paths built from it later have the
  // normal form.
  EXPECT_EQ(k.path(), "CLSID");
  EXPECT_EQ(reg::openKey(k, "{1}", Access::Read, &sub), 0);
  // Code 2 and not 161: the path was accepted and looked up, and the class was simply not there.
  EXPECT_EQ(reg::openKey(Root::ClassesRoot, "\\CLSID\\{2}", Access::Read, &k), 2);
  EXPECT_TRUE(reg::keyExists(Root::ClassesRoot, "\\CLSID\\{1}"));
  std::string s;
  EXPECT_TRUE(reg::readString(Root::ClassesRoot, "\\CLSID\\{1}", "", &s));
  EXPECT_EQ(s, "x");
  // The hives behind the view keep Windows' refusal.
  EXPECT_EQ(reg::openKey(Root::LocalMachine, "\\SOFTWARE\\Classes", Access::Read, &k), 161);
}

// Covers three ways a key can vanish under an open handle: deleted itself, removed along with an
// ancestor, and deleted by another process. The handles must all be opened before the deletions,
// since opening afterwards would just fail with 2.
TEST(RegistryErrors, AHandleOfADeletedKeyAnswersKeyDeletedAndMakesNothing) {
  TempMachine m;
  Key deleted, below, byTree, byOther, out;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\D\\Gone", &deleted), 0);
  ASSERT_EQ(reg::setValue(deleted, "v", Value::sz("x")), 0);
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\D\\Tree\\Deep", &byTree), 0);
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\D\\Other", &byOther), 0);
  ASSERT_EQ(reg::deleteKey(Root::CurrentUser, "Software\\D\\Gone"), 0);
  // Removes the parent of the key that the handle refers to, so the handle has to notice the loss
  // although its own key was not named.
  ASSERT_EQ(reg::deleteTree(Root::CurrentUser, "Software\\D\\Tree"), 0);
  // Another process deletes the third key.
  const std::string file = m.writeFile(m.scratch() + "/del.reg",
                                       "Windows Registry Editor Version 5.00\r\n\r\n"
                                       "[-HKEY_CURRENT_USER\\Software\\D\\Other]\r\n");
  ASSERT_EQ(regedit({"/s", file}), 0);

  std::string name;
  std::vector<std::string> names;
  Value v;
  struct Case {
    const char* what;
    // The handle is a parameter here, so the same rows run against each of the three deleted keys.
    std::function<long(const Key&)> call;
  };
  const std::vector<Case> cases = {
      {"query", [&](const Key& k) { return reg::queryValue(k, "v", &v); }},
      {"set", [&](const Key& k) { return reg::setValue(k, "v", Value::sz("y")); }},
      {"delete a value", [&](const Key& k) { return reg::deleteValue(k, "v"); }},
      {"enumerate keys", [&](const Key& k) { return reg::enumKey(k, 0, &name); }},
      {"enumerate values", [&](const Key& k) { return reg::enumValue(k, 0, &name, &v); }},
      {"list keys", [&](const Key& k) { return reg::subKeyNames(k, &names); }},
      {"list values", [&](const Key& k) { return reg::valueNames(k, &names); }},
      {"open itself", [&](const Key& k) { return reg::openKey(k, "", Access::Read, &out); }},
      {"open below", [&](const Key& k) { return reg::openKey(k, "Sub", Access::Read, &out); }},
      {"create below", [&](const Key& k) { return reg::createKey(k, "Sub", &out); }},
      {"delete below", [&](const Key& k) { return reg::deleteKey(k, "Sub"); }},
  };
  for (const Key* k : {&deleted, &byTree, &byOther}) {
    for (const Case& c : cases) EXPECT_EQ(c.call(*k), 1018) << c.what << " " << k->path();
    // Setting a value or creating a subkey could bring the missing key back as a side effect. The
    // path kept in the handle is used to check that none of the calls did so.
    EXPECT_FALSE(reg::keyExists(Root::CurrentUser, k->path())) << "made again: " << k->path();
  }
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\D\\Tree"));
}

TEST(RegistryValues, TextsKeepTheirNulsForOtherProcesses) {
  TempMachine m;
  Key k;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\Nuls", &k), 0);
  struct Case {
    const char* name;
    Value value;
    // The line the probe program should print: the type number, then the stored bytes in hex.
    // "abc" with two NULs is 61 62 63 00 00. The strings above are built with explicit lengths,
    // because a plain literal would be cut at its first NUL before it reached the registry.
    const char* probed;
  } cases[] = {
      {"trailing", Value::sz(std::string("abc\0\0", 5)), "type=1 data=6162630000"},
      {"one trailing", Value::sz(std::string("abc\0", 4)), "type=1 data=61626300"},
      {"inside", Value::sz(std::string("a\0b", 3)), "type=1 data=610062"},
      {"expandable", Value::expandSz(std::string("%A%\0", 4)), "type=2 data=25412500"},
      {"plain", Value::sz("abc"), "type=1 data=616263"},
      {"empty", Value::sz(""), "type=1 data="},
  };
  for (const Case& c : cases) ASSERT_EQ(reg::setValue(k, c.name, c.value), 0) << c.name;
  for (const Case& c : cases) {
    // Reads the value from a separate process, so the NULs must survive being stored and not just
    // stay in this process's memory. The single quotes keep the backslash in the key and the space
    // in "one trailing" intact for the shell.
    const std::string out = platform::testing::runCommand(
        std::string(REGISTRY_PROBE) + " HKEY_CURRENT_USER 'Software\\Nuls' '" + c.name + "'");
    EXPECT_EQ(out, std::string(c.probed) + "\n") << c.name;
  }
}

TEST(RegistryErrors, MachineWritesNeedAnElevatedUser) {
  TempMachine m;
  Key machineKey;
  // Created and filled before the elevation is dropped. Both calls would be refused afterwards,
  // and the handle is needed to show that rights gained earlier do not last.
  ASSERT_EQ(reg::createKey(Root::LocalMachine, "SOFTWARE\\Vendor\\Sub", &machineKey), 0);
  ASSERT_EQ(reg::setValue(machineKey, "v", Value::sz("before")), 0);
  // From here on, the rows that change the machine hive expect 5. Reading it and writing to the
  // user's hive must still give 0.
  setElevated(false);

  Key out;
  struct Case {
    const char* what;
    std::function<long()> call;
    long expected;
  };
  const std::vector<Case> cases = {
      {"create below HKLM",
       [&] { return reg::createKey(Root::LocalMachine, "SOFTWARE\\New", &out); }, 5},
      {"open HKLM for writing",
       [&] { return reg::openKey(Root::LocalMachine, "SOFTWARE\\Vendor", Access::Write, &out); },
       5},
      {"set through a handle opened while elevated",
       [&] { return reg::setValue(machineKey, "v", Value::sz("after")); }, 5},
      {"delete a value below HKLM", [&] { return reg::deleteValue(machineKey, "v"); }, 5},
      {"delete a key below HKLM",
       [&] { return reg::deleteKey(Root::LocalMachine, "SOFTWARE\\Vendor\\Sub"); }, 5},
      {"delete a tree below HKLM",
       [&] { return reg::deleteTree(Root::LocalMachine, "SOFTWARE\\Vendor"); }, 5},
      {"write through the classes view",
       [&] { return reg::writeString(Root::ClassesRoot, ".x", "", "y"); }, 5},
      {"write a dword below HKLM",
       [&] { return reg::writeDword(Root::LocalMachine, "SOFTWARE\\Vendor", "d", 1); }, 5},
      {"open HKLM for reading",
       [&] { return reg::openKey(Root::LocalMachine, "SOFTWARE\\Vendor", Access::Read, &out); }, 0},
      {"open an existing HKLM key for reading by creating it",
       [&] {
         // Starts as true, so the row passes if createKey really sets it to false for a key that
         // already exists.
         bool created = true;
         long rc =
             reg::createKey(Root::LocalMachine, "software\\vendor", &out, &created, Access::Read);
         // Folds three conditions into one number: success with the created flag set, or with a
         // writable handle, becomes -1. The row can then be compared with 0 like the others.
         return rc == 0 && (created || out.writable()) ? -1 : rc;
       },
       0},
      {"create a new HKLM key for reading",
       [&] {
         // Asking for read access does not help when the key is absent, because making it is
         // itself a change to the machine hive.
         return reg::createKey(Root::LocalMachine, "SOFTWARE\\Vendor\\New", &out, nullptr,
                               Access::Read);
       },
       5},
      {"open an existing HKLM key for writing by creating it",
       [&] { return reg::createKey(Root::LocalMachine, "SOFTWARE\\Vendor", &out); }, 5},
      {"query through a handle opened for reading",
       [&] {
         Key k;
         Value v;
         long rc = reg::openKey(Root::LocalMachine, "SOFTWARE\\Vendor\\Sub", Access::Read, &k);
         return rc ? rc : reg::queryValue(k, "v", &v);
       },
       0},
      {"write below HKCU",
       [&] { return reg::writeString(Root::CurrentUser, "Software\\Vendor", "v", "y"); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.what;
  std::string s;
  // Reading still works without elevation, and the old text shows that the refused set, value
  // delete, key delete and tree delete all left the data alone.
  EXPECT_TRUE(reg::readString(Root::LocalMachine, "SOFTWARE\\Vendor\\Sub", "v", &s));
  EXPECT_EQ(s, "before");
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\New"));
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Vendor\\New"));
}

TEST(RegistryViews, ClassesRootIsMachineSoftwareClasses) {
  TempMachine m;
  // The view's root is there before anything is registered.
  Key root;
  // An empty path names the root of the view. It opens although no classes key exists in the hive
  // behind it, and enumerating it gives 259 rather than an error for a missing key.
  ASSERT_EQ(reg::openKey(Root::ClassesRoot, "", Access::Read, &root), 0);
  std::string name;
  EXPECT_EQ(reg::enumKey(root, 0, &name), 259);
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Classes"))
      << "looking at the view must not make keys";

  ASSERT_EQ(reg::writeString(Root::LocalMachine, "SOFTWARE\\Classes\\.txt", "", "txtfile"), 0);
  std::string s;
  EXPECT_TRUE(reg::readString(Root::ClassesRoot, ".TXT", "", &s));
  EXPECT_EQ(s, "txtfile");

  // The opposite direction of the check above: written through the view, then found in the machine
  // hive under a different letter case.
  ASSERT_EQ(reg::writeString(Root::ClassesRoot, "Vendor.Control\\CLSID", "", "{1234}"), 0);
  EXPECT_TRUE(
      reg::readString(Root::LocalMachine, "software\\classes\\vendor.control\\clsid", "", &s));
  EXPECT_EQ(s, "{1234}");

  Key k;
  ASSERT_EQ(reg::openKey(Root::ClassesRoot, "Vendor.Control", Access::Read, &k), 0);
  // A handle opened through the view keeps the view's root and relative path instead of the place
  // in the hive where the key was found.
  EXPECT_EQ(k.root(), Root::ClassesRoot);
  EXPECT_EQ(k.path(), "Vendor.Control");
  ASSERT_EQ(reg::deleteTree(Root::ClassesRoot, "Vendor.Control"), 0);
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Classes\\Vendor.Control"));
  EXPECT_TRUE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Classes\\.txt"));

  // The other hives stay apart.
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "SOFTWARE\\Classes\\.txt"));
  EXPECT_FALSE(reg::keyExists(Root::Users, "SOFTWARE\\Classes\\.txt"));
}

TEST(RegistryViews, ClassesRootIsTheUsersClassesOverTheMachines) {
  TempMachine m;
  // As a machine-wide setup and a setup for this user alone leave them.
  ASSERT_TRUE(reg::importText(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.txt]\r\n@=\"txtfile\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Both.Prog]\r\n@=\"machine\"\r\n\"m-only\"="
      "\"1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\Both.Prog\\MachineSub]\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{1}\\InprocServer32]\r\n@=\"m1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\{2}\\InprocServer32]\r\n@=\"m2\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\Both.Prog]\r\n@=\"user\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\Both.Prog\\UserSub]\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\User.Prog\\CLSID]\r\n@=\"{3}\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{2}\\LocalServer32]\r\n@=\"u2\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Classes\\CLSID\\{3}\\InprocServer32]\r\n@=\"u3\"\r\n"));
  auto value = [](const std::string& key, const std::string& name) {
    std::string s;
    return reg::readString(Root::ClassesRoot, key, name, &s) ? s : std::string("<missing>");
  };
  // Joins the subkey names with commas so that a table row can hold them as one text. A key
  // without subkeys gives an empty text, which differs from the "<missing>" of a key that cannot
  // be opened.
  auto subKeys = [](const std::string& key) {
    Key k;
    std::vector<std::string> names;
    if (reg::openKey(Root::ClassesRoot, key, Access::Read, &k) != 0)
      return std::string("<missing>");
    reg::subKeyNames(k, &names);
    std::string all;
    for (const std::string& n : names) all += (all.empty() ? "" : ",") + n;
    return all;
  };
  struct Read {
    const char* key;
    const char* name;  // null: the key's subkeys
    const char* expected;
  } reads[] = {
      {"", nullptr, ".txt,Both.Prog,CLSID,User.Prog"},
      {".TXT", "", "txtfile"},               // the machine's alone
      {"user.prog\\CLSID", "", "{3}"},       // the user's alone
      {"Both.Prog", "", "user"},             // the user's key wins...
      {"Both.Prog", "m-only", "<missing>"},  // ...whole
      {"Both.Prog", nullptr, "UserSub"},
      {"CLSID", nullptr, "{1},{2},{3}"},  // the class list takes both
      {"CLSID\\{1}\\InprocServer32", "", "m1"},
      {"CLSID\\{2}", nullptr, "LocalServer32"},  // but each class is one side's
      {"CLSID\\{2}\\InprocServer32", "", "<missing>"},
      {"CLSID\\{3}\\InprocServer32", "", "u3"},
  };
  for (const Read& r : reads) {
    // A null name selects the subkey listing, while an empty name selects the default value, so
    // the two must not be confused when adding rows.
    EXPECT_EQ(r.name ? value(r.key, r.name) : subKeys(r.key), r.expected)
        << r.key << (r.name ? " value " : " subkeys ") << (r.name ? r.name : "");
  }
  Key both;
  ASSERT_EQ(reg::openKey(Root::ClassesRoot, "Both.Prog", Access::Read, &both), 0);
  std::vector<std::string> names;
  ASSERT_EQ(reg::valueNames(both, &names), 0);
  // The default value is listed under an empty name. The machine's "m-only" must not appear, as
  // the user's key hides the whole key and not just the values it sets itself.
  EXPECT_EQ(names, std::vector<std::string>{""});
  std::string exported;
  // The export goes through the same view: its headers carry the view's root name, and the
  // machine's InprocServer32 for this class is absent because the user's key covers it.
  ASSERT_TRUE(reg::exportText("HKEY_CLASSES_ROOT\\CLSID\\{2}", &exported));
  EXPECT_EQ(exported,
            "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CLASSES_ROOT\\CLSID\\{2}]\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\CLSID\\{2}\\LocalServer32]\r\n@=\"u2\"\r\n\r\n");

  // Writes through the view go where Windows sends them: into the user's key when the view shows
  // it, else to the machine, which needs an elevated user.
  setElevated(false);
  struct Write {
    const char* what;
    std::function<long()> call;
    long expected;
    const char* userKey;  // below Software\Classes of the user, where the value lands
  } writes[] = {
      {"a value of a key the user has",
       [] { return reg::writeString(Root::ClassesRoot, "Both.Prog", "new", "1"); }, 0, "Both.Prog"},
      {"a key below a key the user has",
       [] { return reg::writeString(Root::ClassesRoot, "User.Prog\\Sub", "new", "1"); }, 0,
       "User.Prog\\Sub"},
      {"a value of a key of the machine",
       [] { return reg::writeString(Root::ClassesRoot, ".txt", "new", "1"); }, 5, nullptr},
      {"a new key", [] { return reg::writeString(Root::ClassesRoot, "New.Prog", "new", "1"); }, 5,
       nullptr},
      {"a new class in the class list",
       [] { return reg::writeString(Root::ClassesRoot, "CLSID\\{4}", "new", "1"); }, 5, nullptr},
      {"opening a key of the user for writing",
       [] {
         Key k;
         return reg::openKey(Root::ClassesRoot, "both.prog", Access::All, &k);
       },
       0, nullptr},
      {"opening a key of the machine for writing",
       [] {
         Key k;
         return reg::openKey(Root::ClassesRoot, ".txt", Access::All, &k);
       },
       5, nullptr},
  };
  for (const Write& w : writes) {
    EXPECT_EQ(w.call(), w.expected) << w.what;
    // Rows that were refused or that just open a key have no place to look up, so the checks on
    // where the value landed are skipped.
    if (!w.userKey) continue;
    std::string s;
    EXPECT_TRUE(reg::readString(Root::CurrentUser, std::string("Software\\Classes\\") + w.userKey,
                                "new", &s))
        << w.what;
    // The value must be missing from the machine hive too; finding it in the user's hive alone
    // would not rule out a write to both.
    EXPECT_FALSE(reg::readString(Root::LocalMachine, std::string("SOFTWARE\\Classes\\") + w.userKey,
                                 "new", &s))
        << w.what;
  }
  EXPECT_FALSE(reg::keyExists(Root::ClassesRoot, "New.Prog"));
  setElevated(true);
  // The same write gave 5 in the table above. With elevation it succeeds and lands in the machine
  // hive, and the merged class list then shows the new entry.
  ASSERT_EQ(reg::writeString(Root::ClassesRoot, "CLSID\\{4}", "", "x"), 0);
  EXPECT_TRUE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Classes\\CLSID\\{4}"));
  EXPECT_EQ(subKeys("CLSID"), "{1},{2},{3},{4}");
  // Deleting through the view takes the user's key; the machine's shows again.
  ASSERT_EQ(reg::deleteTree(Root::ClassesRoot, "Both.Prog"), 0);
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Classes\\Both.Prog"));
  EXPECT_EQ(value("Both.Prog", "m-only"), "1");
  // UserSub went away with the user's key, and the subkey of the machine's own key, hidden until
  // now, is listed instead.
  EXPECT_EQ(subKeys("Both.Prog"), "MachineSub");
}

TEST(RegistryKeys, DeleteKeyNeedsNoSubkeysDeleteTreeTakesAll) {
  TempMachine m;
  Key k;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\T\\A\\B", &k), 0);
  ASSERT_EQ(reg::setValue(k, "v", Value::fromDword(7)), 0);
  ASSERT_EQ(reg::writeString(Root::CurrentUser, "Software\\T\\Keep", "v", "kept"), 0);

  // Refused with 5 while B is still below it. Once B is deleted the same call succeeds, so the
  // refusal depends on subkeys alone.
  EXPECT_EQ(reg::deleteKey(Root::CurrentUser, "Software\\T\\A"), 5);
  EXPECT_TRUE(reg::keyExists(Root::CurrentUser, "Software\\T\\A\\B"));
  EXPECT_EQ(reg::deleteKey(Root::CurrentUser, "software\\t\\a\\b"), 0);
  EXPECT_EQ(reg::deleteKey(Root::CurrentUser, "Software\\T\\A"), 0);

  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\T\\A\\B\\C", &k), 0);
  EXPECT_EQ(reg::deleteTree(Root::CurrentUser, "SOFTWARE\\T\\A"), 0);
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\T\\A"));
  std::string s;
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\T\\Keep", "v", &s));

  // A deleted key made again is a new, empty key.
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\T\\A\\B", &k), 0);
  uint32_t d = 0;
  // The value 7 was stored in B before B was first deleted. Reading it now must fail even though a
  // key with the same path exists again.
  EXPECT_FALSE(reg::readDword(Root::CurrentUser, "Software\\T\\A\\B", "v", &d));
}

TEST(RegistryShortcuts, ReadStringAndDwordCheckTheKind) {
  TempMachine m;
  ASSERT_EQ(reg::writeString(Root::CurrentUser, "Software\\S", "s", "text"), 0);
  // A number with the top bit set, which would come back changed if it passed through a signed or
  // narrower type on the way.
  ASSERT_EQ(reg::writeDword(Root::CurrentUser, "Software\\S", "d", 0xfffffffe), 0);
  Key k;
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\S", Access::Write, &k), 0);
  ASSERT_EQ(reg::setValue(k, "e", Value::expandSz("%TEMP%\\x")), 0);
  std::string s;
  uint32_t d = 0;
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\S", "s", &s));
  EXPECT_EQ(s, "text");
  // readString takes both text kinds, plain and expandable, and returns the variable reference as
  // it was stored.
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\S", "e", &s));
  EXPECT_EQ(s, "%TEMP%\\x") << "queries never expand";
  EXPECT_TRUE(reg::readDword(Root::CurrentUser, "Software\\S", "d", &d));
  EXPECT_EQ(d, 0xfffffffeu);
  // A value of the other kind makes the read return false instead of converting it, in both
  // directions.
  EXPECT_FALSE(reg::readString(Root::CurrentUser, "Software\\S", "d", &s));
  EXPECT_FALSE(reg::readDword(Root::CurrentUser, "Software\\S", "s", &d));
  EXPECT_FALSE(reg::readString(Root::CurrentUser, "Software\\Missing", "s", &s));
}

TEST(RegistryConcurrency, ThreadsOfOneProcessLoseNoWrite) {
  TempMachine m;
  constexpr int kThreads = 8, kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kWrites; ++i) {
        // Each thread has its own key, but all keys live in the same hive, so a write based on an
        // outdated copy would erase another thread's values. The numbers are unique because i
        // stays below 1000: thread 3, write 7 stores 3007.
        reg::writeDword(Root::CurrentUser, "Software\\Threads\\T" + std::to_string(t),
                        "v" + std::to_string(i), uint32_t(t * 1000 + i));
      }
    });
  }
  // All writers must be finished before the reading starts, or a value not yet written would count
  // as lost.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kWrites; ++i) {
      uint32_t d = 0;
      ASSERT_TRUE(reg::readDword(Root::CurrentUser, "Software\\Threads\\T" + std::to_string(t),
                                 "v" + std::to_string(i), &d));
      EXPECT_EQ(d, uint32_t(t * 1000 + i));
    }
  }
}

TEST(RegistryConcurrency, EightImportingProcessesLoseNothing) {
  TempMachine m;
  constexpr int kProcs = 8, kKeys = 30;
  std::vector<std::string> files;
  for (int p = 0; p < kProcs; ++p) {
    std::string t = "Windows Registry Editor Version 5.00\r\n\r\n";
    for (int k = 0; k < kKeys; ++k) {
      char buf[256];
      // The number stored is p * 100 + k, unique while k stays below 100. For p = 2 and k = 5 it
      // is 205, written as dword:000000cd.
      std::snprintf(buf, sizeof buf,
                    "[HKEY_CURRENT_USER\\Software\\Race\\P%d\\K%d]\r\n\"s\"=\"p%d k%d\"\r\n"
                    "\"d\"=dword:%08x\r\n\r\n",
                    p, k, p, k, p * 100 + k);
      t += buf;
    }
    // Every process also writes into one shared key and into the machine hive.
    t += "[HKEY_CURRENT_USER\\Software\\Race\\Shared]\r\n\"P" + std::to_string(p) + "\"=\"" +
         std::to_string(p) + "\"\r\n\r\n";
    // Seven zeros plus the process number give the eight digits of a dword, which works while the
    // number has a single digit. Raising the process count above ten would need proper formatting
    // here.
    t += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Race\\P" + std::to_string(p) +
         "]\r\n\"id\"=dword:0000000" + std::to_string(p) + "\r\n";
    files.push_back(m.writeFile(m.scratch() + "/p" + std::to_string(p) + ".reg", t));
  }
  std::vector<pid_t> pids;
  // All children are started before the first wait, so their imports overlap. Waiting inside this
  // loop would run them one after another and test nothing about concurrency.
  for (const std::string& f : files) pids.push_back(startRegedit({"/s", f}));
  for (pid_t pid : pids) EXPECT_EQ(waitExit(pid), 0);

  const std::string out = m.scratch() + "/race.reg";
  ASSERT_EQ(regedit({"/e", out, "HKEY_CURRENT_USER\\Software\\Race"}), 0);
  const std::string exported = readExport(out);
  for (int p = 0; p < kProcs; ++p) {
    for (int k = 0; k < kKeys; ++k) {
      char buf[256];
      // Builds the same block that went into the import file and expects it word for word in the
      // export, so this also relies on the values keeping their order and on the blank line after
      // each key.
      std::snprintf(buf, sizeof buf,
                    "[HKEY_CURRENT_USER\\Software\\Race\\P%d\\K%d]\r\n\"s\"=\"p%d k%d\"\r\n"
                    "\"d\"=dword:%08x\r\n\r\n",
                    p, k, p, k, p * 100 + k);
      EXPECT_NE(exported.find(buf), std::string::npos) << "lost: P" << p << "\\K" << k;
    }
    // The shared values are searched one by one, because the order in which the processes added
    // them is not fixed.
    EXPECT_NE(exported.find("\"P" + std::to_string(p) + "\"=\"" + std::to_string(p) + "\"\r\n"),
              std::string::npos)
        << "lost shared value of P" << p;
    // 99 is not the number of any process, so a read that leaves the variable untouched cannot
    // pass the comparison.
    uint32_t id = 99;
    EXPECT_TRUE(
        reg::readDword(Root::LocalMachine, "SOFTWARE\\Race\\P" + std::to_string(p), "id", &id));
    EXPECT_EQ(id, uint32_t(p));
  }
}

TEST(RegistryConcurrency, ReadersNeverSeeAHalfWrittenHive) {
  TempMachine m;
  // A large hive makes every rewrite take long enough for readers to run into it.
  std::string big =
      "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Big]\r\n";
  for (int i = 0; i < 3000; ++i)
    big += "\"value" + std::to_string(i) + "\"=\"" + std::string(40, 'x') + "\"\r\n";
  ASSERT_TRUE(reg::importText(big));
  // Stored in the same hive as the large key but never touched by the importers, so any read that
  // misses it must have seen an incomplete hive.
  ASSERT_EQ(reg::writeString(Root::CurrentUser, "Software\\Marker", "m", "present"), 0);
  std::string change =
      m.writeFile(m.scratch() + "/change.reg",
                  "Windows Registry Editor Version 5.00\r\n\r\n"
                  "[HKEY_CURRENT_USER\\Software\\Big]\r\n\"value1\"=\"changed\"\r\n");
  std::vector<pid_t> pids;
  for (int p = 0; p < 3; ++p)
    pids.push_back(startRegedit({"/s", change, change, change, change, change, change, change}));

  int reads = 0, failures = 0;
  bool running = true;
  while (running) {
    running = false;
    for (pid_t& pid : pids) {
      // With WNOHANG a result of 0 means the child is still running. A finished child is collected
      // by this call and its entry set to -1, so later passes skip it; passing -1 to waitpid would
      // ask about any child. A failed spawn is already -1 and is skipped as well.
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
        running = true;
      else
        pid = -1;
    }
    std::string s;
    // One read per pass, including the pass in which the last child is found to have ended. The
    // loop therefore reads at least once even if the children finish very quickly.
    if (!reg::readString(Root::CurrentUser, "Software\\Marker", "m", &s) || s != "present")
      ++failures;
    ++reads;
  }
  EXPECT_EQ(failures, 0) << "of " << reads << " reads";
  std::string s;
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\Big", "value1", &s));
  EXPECT_EQ(s, "changed");
  // The last of the 3000 values shows that the end of the large key survived the repeated
  // rewriting.
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\Big", "value2999", &s));
}

TEST(RegistryConcurrency, SeesEveryWriteOfAnotherProcess) {
  TempMachine m;
  Key k;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\Seen", &k), 0);
  // Same size every time, written quickly: a cache keyed on size and a coarse clock would miss
  // these.
  for (int i = 0; i < 5; ++i) {
    // The texts v0 to v4 and w0 to w4 are all two characters long, so the stored size does not
    // change between writes.
    const std::string v = "v" + std::to_string(i);
    std::string f = m.writeFile(m.scratch() + "/seen.reg",
                                "Windows Registry Editor Version 5.00\r\n\r\n"
                                "[HKEY_CURRENT_USER\\Software\\Seen]\r\n\"x\"=\"" +
                                    v + "\"\r\n");
    ASSERT_EQ(regedit({"/s", f}), 0);
    // The handle was opened before the loop, so a fresh value here means the query itself notices
    // the other process's change without the key being reopened.
    EXPECT_EQ(text(k, "x"), v);
    // Writing from this process between the imports means that the next import has to replace
    // something this process has just stored itself, and the query after it must not return that
    // older text.
    ASSERT_EQ(reg::setValue(k, "x", Value::sz("w" + std::to_string(i))), 0);
    EXPECT_EQ(text(k, "x"), "w" + std::to_string(i));
  }
}
