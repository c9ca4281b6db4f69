// .reg files: what import accepts, what export writes, and the regedit.exe stand-in.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

namespace reg = platform::reg;
using platform::testing::TempMachine;
using reg::Access;
using reg::Key;
using reg::Root;
using reg::Value;

namespace {

const std::string kRegedit = std::string(VELMORA_STANDINS_DIR) + "/regedit.exe";
const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";

int regedit(const std::string& args) {
  int status = -1;
  platform::testing::runCommand(kRegedit + " " + args + " >/dev/null 2>&1", &status);
  return status;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string utf16le(const std::string& utf8) {
  std::string out;
  for (char16_t u : platform::codepage::utf8ToUtf16(utf8)) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  }
  return out;
}

std::string fromUtf16le(const std::string& bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2)
    units += char16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
  return platform::codepage::utf16ToUtf8(units);
}

std::string readExport(const std::string& path) {
  std::string bytes = TempMachine::readFile(path);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE") << "export must start with the UTF-16LE BOM";
  return fromUtf16le(bytes.substr(2));
}

Value query(Root root, const std::string& key, const std::string& name) {
  Key k;
  Value v;
  v.type = 0xdead;
  if (reg::openKey(root, key, Access::Read, &k) == 0) reg::queryValue(k, name, &v);
  return v;
}

void expectSame(const Value& got, const Value& want, const std::string& what) {
  EXPECT_EQ(got.type, want.type) << what;
  EXPECT_EQ(got.text, want.text) << what;
  EXPECT_EQ(got.dword, want.dword) << what;
  EXPECT_EQ(got.binary, want.binary) << what;
  EXPECT_EQ(got.multi, want.multi) << what;
}

Value raw(uint32_t type, const std::vector<uint8_t>& bytes) {
  Value v;
  v.type = type;
  v.binary = bytes;
  return v;
}

}  // namespace

TEST(RegExport, ImportedKeyComesBackWithEveryValueAndKind) {
  TempMachine m;
  // Exactly what regedit /e writes for these values, so the export must reproduce it byte for
  // byte (after the BOM).
  const std::string settings =
      "[HKEY_CURRENT_USER\\Software\\Velmora Test\\Settings]\r\n"
      "@=\"默认\"\r\n"
      "\"Name\"=\"say \\\"hi\\\" from C:\\\\Program Files\\\\\"\r\n"
      "\"Empty\"=\"\"\r\n"
      "\"Count\"=dword:0000002a\r\n"
      "\"Path\"=hex(2):25,00,53,00,79,00,73,00,74,00,65,00,6d,00,52,00,6f,00,6f,00,74,\\\r\n"
      "  00,25,00,5c,00,78,00,00,00\r\n"
      "\"List\"=hex(7):61,00,00,00,2d,4e,87,65,00,00,00,00\r\n"
      "\"Blob\"=hex:00,01,fe,ff\r\n"
      "\"NoData\"=hex:\r\n"
      "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
      "\r\n"
      "[HKEY_CURRENT_USER\\Software\\Velmora Test\\Settings\\Sub Key]\r\n"
      "\"x\"=\"y\"\r\n"
      "\r\n";
  const std::string file =
      m.writeFile(m.scratch() + "/in.reg", "\xFF\xFE" + utf16le(kHeader + settings));
  ASSERT_EQ(regedit("/s " + quoted(file)), 0);

  const std::string out = m.scratch() + "/out.reg";
  ASSERT_EQ(regedit("/e " + quoted(out) + " " +
                    quoted("hkey_current_user\\SOFTWARE\\velmora test\\SETTINGS")),
            0);
  EXPECT_EQ(readExport(out), kHeader + settings);

  // The values as callers see them.
  const std::string key = "Software\\Velmora Test\\Settings";
  expectSame(query(Root::CurrentUser, key, ""), Value::sz("默认"), "default");
  expectSame(query(Root::CurrentUser, key, "name"),
             Value::sz("say \"hi\" from C:\\Program Files\\"), "quotes and backslashes");
  expectSame(query(Root::CurrentUser, key, "Path"), Value::expandSz("%SystemRoot%\\x"), "expand");
  expectSame(query(Root::CurrentUser, key, "List"), Value::multiSz({"a", "中文"}), "multi");
  expectSame(query(Root::CurrentUser, key, "Blob"), Value::bin({0, 1, 0xfe, 0xff}), "binary");
  expectSame(query(Root::CurrentUser, key, "Big"), raw(11, {1, 0, 0, 0, 0, 0, 0, 0}), "qword");

  // A second file naming the key in other letter cases changes the same key and value.
  const std::string again = m.writeFile(
      m.scratch() + "/again.reg",
      kHeader +
          "[hkey_current_user\\software\\VELMORA TEST\\settings]\r\n\"NAME\"=\"changed\"\r\n");
  ASSERT_EQ(regedit("/s " + quoted(again)), 0);
  ASSERT_EQ(
      regedit("/e " + quoted(out) + " " + quoted("HKEY_CURRENT_USER\\Software\\Velmora Test")), 0);
  const std::string text = readExport(out);
  EXPECT_NE(text.find("[HKEY_CURRENT_USER\\Software\\Velmora Test\\Settings]\r\n@=\"默认\"\r\n"
                      "\"Name\"=\"changed\"\r\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("settings]"), std::string::npos) << text;
  EXPECT_EQ(text.find("NAME"), std::string::npos) << text;
}

TEST(RegExport, ValueKindsRoundTrip) {
  TempMachine m;
  std::vector<uint8_t> long_(300);
  for (size_t i = 0; i < long_.size(); ++i) long_[i] = uint8_t(i * 7);
  const std::vector<std::pair<std::string, Value>> values = {
      {"plain", Value::sz("hello")},
      {"chinese", Value::sz("中文测试，全角")},
      {"empty", Value::sz("")},
      {"escapes", Value::sz("say \"hi\" \\ C:\\dir\\")},
      {"trailing backslash", Value::sz("C:\\")},
      {"line breaks", Value::sz("one\r\ntwo\nthree")},
      {"", Value::sz("默认值")},
      {"name \"with\" quotes\\", Value::sz("v")},
      {"名称", Value::sz("值")},
      {"expand", Value::expandSz("%SystemRoot%\\system32;中文")},
      {"expand empty", Value::expandSz("")},
      {"dword zero", Value::fromDword(0)},
      {"dword max", Value::fromDword(0xffffffff)},
      {"binary empty", Value::bin({})},
      {"binary long", Value::bin(long_)},
      {"multi", Value::multiSz({"a", "中文", "b c", "\"q\"\\"})},
      {"multi empty list", Value::multiSz({})},
      {"multi with empty item", Value::multiSz({"a", "", "b"})},
      {"qword", raw(11, {1, 2, 3, 4, 5, 6, 7, 8})},
      {"none", raw(0, {})},
  };
  Key k;
  ASSERT_EQ(reg::createKey(Root::CurrentUser, "Software\\Kinds", &k), 0);
  for (const auto& [name, v] : values) ASSERT_EQ(reg::setValue(k, name, v), 0) << name;

  // Another process reads the hive from disk and exports it; import brings it back.
  const std::string out = m.scratch() + "/kinds.reg";
  ASSERT_EQ(regedit("/e " + quoted(out) + " HKEY_CURRENT_USER\\\\Software\\\\Kinds"), 0);
  for (const std::string& line : {std::string("\"dword max\"=dword:ffffffff\r\n"),
                                  std::string("\"chinese\"=\"中文测试，全角\"\r\n"),
                                  std::string("\"multi empty list\"=hex(7):00,00\r\n")})
    EXPECT_NE(readExport(out).find(line), std::string::npos) << line;
  ASSERT_EQ(reg::deleteTree(Root::CurrentUser, "Software\\Kinds"), 0);
  std::string error;
  ASSERT_TRUE(reg::importFile(out, &error)) << error;

  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\Kinds", Access::Read, &k), 0);
  for (uint32_t i = 0; i < values.size(); ++i) {
    std::string name;
    Value v;
    ASSERT_EQ(reg::enumValue(k, i, &name, &v), 0);
    EXPECT_EQ(name, values[i].first);
    expectSame(v, values[i].second, values[i].first);
  }
  std::string name;
  EXPECT_EQ(reg::enumValue(k, uint32_t(values.size()), &name, nullptr), 259);

  // Long hex data is folded as regedit folds it.
  const std::string text = readExport(out);
  size_t pos = 0;
  while ((pos = text.find("\r\n", pos)) != std::string::npos) {
    size_t start = text.rfind("\r\n", pos - 1);
    start = start == std::string::npos ? 0 : start + 2;
    EXPECT_LE(pos - start, 80u) << text.substr(start, pos - start);
    pos += 2;
  }
  EXPECT_NE(text.find(",\\\r\n  "), std::string::npos);
}

TEST(RegExport, ZeroLengthValuesAndTextsWithNulsAsRegeditWritesThem) {
  TempMachine m;
  // Values without data, as another program leaves them and a .reg file states them.
  ASSERT_TRUE(reg::importText(kHeader + "[HKEY_CURRENT_USER\\Software\\Zero]\r\n"
                                        "\"sz\"=hex(1):\r\n"
                                        "\"expand\"=hex(2):\r\n"
                                        "\"multi\"=hex(7):\r\n"
                                        "\"dword\"=hex(4):\r\n"
                                        "\"binary\"=hex:\r\n"
                                        "\"none\"=hex(0):\r\n"));
  Key k;
  ASSERT_EQ(reg::openKey(Root::CurrentUser, "Software\\Zero", Access::Write, &k), 0);
  ASSERT_EQ(reg::setValue(k, "nul inside", Value::sz(std::string("a\0b", 3))), 0);
  ASSERT_EQ(reg::setValue(k, "nuls after", Value::sz(std::string("abc\0\0", 5))), 0);
  ASSERT_EQ(reg::setValue(k, "expand nul", Value::expandSz(std::string("%A%\0x", 5))), 0);
  // Another process exports it.
  const std::string out = m.scratch() + "/zero.reg";
  ASSERT_EQ(regedit("/e " + quoted(out) + " " + quoted("HKEY_CURRENT_USER\\Software\\Zero")), 0);
  EXPECT_EQ(readExport(out), kHeader +
                                 "[HKEY_CURRENT_USER\\Software\\Zero]\r\n"
                                 "\"sz\"=\"\"\r\n"
                                 "\"expand\"=hex(2):\r\n"
                                 "\"multi\"=hex(7):\r\n"
                                 "\"dword\"=hex(4):\r\n"
                                 "\"binary\"=hex:\r\n"
                                 "\"none\"=hex(0):\r\n"
                                 "\"nul inside\"=\"a\"\r\n"
                                 "\"nuls after\"=\"abc\"\r\n"
                                 "\"expand nul\"=hex(2):25,00,41,00,25,00,00,00,78,00,00,00\r\n"
                                 "\r\n");
  // A dword without data is no number.
  uint32_t d = 7;
  EXPECT_FALSE(reg::readDword(Root::CurrentUser, "Software\\Zero", "dword", &d));
  std::string s = "x";
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\Zero", "sz", &s));
  EXPECT_EQ(s, "");
}

TEST(RegImport, AcceptsTheFormsRegFilesComeIn) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::string body =
      "[HKEY_CURRENT_USER\\Software\\Forms]\n"
      "\"text\"=\"中文\"\n"
      "\"exp\"=hex(2):25,00,41,00,25,00,00,00\n";
  auto crlf = [](std::string s) {
    std::string out;
    for (char c : s) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
  };
  const std::string v5 = "Windows Registry Editor Version 5.00\n\n" + body;
  const std::vector<Case> cases = {
      {"UTF-8 without BOM, LF", v5},
      {"UTF-8 with BOM, CRLF", "\xEF\xBB\xBF" + crlf(v5)},
      {"UTF-16LE with BOM, CRLF", "\xFF\xFE" + utf16le(crlf(v5))},
      {"UTF-16LE without BOM", utf16le(crlf(v5))},
      {"comments, blank lines, spaces around",
       "\n  Windows Registry Editor Version 5.00\n; made by hand\n\n"
       "[HKEY_CURRENT_USER\\Software\\Forms]  \n"
       "; a comment\n"
       "\"text\" = \"中文\"\n"
       "\"exp\"=hex(2):25,00,41,\\\n"
       "    00,25,00,\\\n"
       "  00,00\n"},
      {"REGEDIT4 (strings in the ANSI code page)",
       "REGEDIT4\r\n\r\n"
       "[HKEY_CURRENT_USER\\Software\\Forms]\r\n"
       "\"text\"=\"中文\"\r\n"
       "\"exp\"=hex(2):25,41,25,00\r\n"},
      {"CR-only line ends",
       "Windows Registry Editor Version 5.00\r\r[HKEY_CURRENT_USER\\Software\\Forms]\r"
       "\"text\"=\"中文\"\r\"exp\"=hex(2):25,00,41,00,\\\r  25,00,00,00\r"},
      {"short root names, abbreviated dword",
       "Windows Registry Editor Version 5.00\n\n"
       "[HKCU\\Software\\Forms]\n\"text\"=\"中文\"\n"
       "\"exp\"=hex(2):25,00,41,00,25,00,00,00\n"
       "\"d\"=dword:1\n"},
  };
  for (const Case& c : cases) {
    TempMachine m;
    std::string error;
    ASSERT_TRUE(reg::importText(c.bytes, &error)) << c.what << ": " << error;
    expectSame(query(Root::CurrentUser, "Software\\Forms", "text"), Value::sz("中文"), c.what);
    expectSame(query(Root::CurrentUser, "Software\\Forms", "exp"), Value::expandSz("%A%"), c.what);
  }
}

TEST(RegImport, RefusesFilesThatAreNoRegistryScriptsAndChangesNothing) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"no header", "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=\"b\"\n"},
      {"other header",
       "Windows Registry Editor Version 6.00\n\n[HKEY_CURRENT_USER\\Software\\Bad]\n"},
      {"a comment before the header",
       "; made by hand\nREGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Bad]\n"},
      {"empty", ""},
  };
  TempMachine m;
  ASSERT_EQ(reg::writeString(Root::CurrentUser, "Software\\Good", "v", "kept"), 0);
  for (const auto& [what, text] : cases) {
    std::string error;
    EXPECT_FALSE(reg::importText(text + "[HKEY_CURRENT_USER\\Software\\Good]\n\"v\"=-\n", &error))
        << what;
    EXPECT_FALSE(error.empty()) << what;
    EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Bad")) << what;
    std::string s;
    EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\Good", "v", &s)) << what;
  }
  std::string error;
  EXPECT_FALSE(reg::importFile(m.scratch() + "/missing.reg", &error));
  EXPECT_NE(regedit("/s " + quoted(m.scratch() + "/missing.reg")), 0);
  EXPECT_NE(regedit("/e " + quoted(m.scratch() + "/x.reg") + " HKEY_CURRENT_USER\\\\Nope"), 0);
}

TEST(RegImport, SkipsTheLinesItCannotReadAndImportsTheRest) {
  // Each case stands between two good values of one key, as a stray line in a shipped script
  // would; `values` are what regedit makes of the case's own lines ("-" for nothing).
  struct Case {
    const char* what;
    std::string lines;
    std::vector<std::pair<std::string, Value>> values;
  };
  const Value none = raw(0xdead, {});
  const std::vector<Case> cases = {
      {"a # comment", "# \"c\"=\"1\"\n", {{"c", none}}},
      {"a ; comment", "  ;\"c\"=\"1\"\n", {{"c", none}}},
      {"text that is no line of a script", "hello\n", {}},
      {"an unknown kind of value", "\"k\"=qword:1\n", {{"k", none}}},
      {"a dword of nine digits", "\"d\"=dword:123456789\n", {{"d", none}}},
      {"a dword that is no number", "\"d\"=dword:12g4\n", {{"d", none}}},
      {"an empty dword", "\"d\"=dword:\n", {{"d", none}}},
      {"an unterminated string", "\"s\"=\"no end\n", {{"s", none}}},
      {"an unterminated name", "\"s=\"x\"\n", {{"s", none}}},
      {"a byte of three digits", "\"h\"=hex:123\n", {{"h", none}}},
      {"an unknown hex kind", "\"h\"=hex(zz):01\n", {{"h", none}}},
      {"; after a string",
       "\"s\"=\"v\" ;c\n\"t\"=\"w\";c\n",
       {{"s", Value::sz("v")}, {"t", Value::sz("w")}}},
      {"# after a string", "\"s\"=\"v\" #c\n\"t\"=\"w\"#c\n", {{"s", none}, {"t", none}}},
      {"; after a dword",
       "\"d\"=dword:00000004;c\n\"e\"=dword:1234 ;c\n",
       {{"d", Value::fromDword(4)}, {"e", Value::fromDword(0x1234)}}},
      {"# after a dword", "\"d\"=dword:00000003#c\n\"e\"=dword:1 #c\n", {{"d", none}, {"e", none}}},
      {"; and # after hex data",
       "\"h\"=hex:11,22 ;c\n\"i\"=hex:11,22 #c\n",
       {{"h", Value::bin({0x11, 0x22})}, {"i", none}}},
      // The line after a "\" is the value's whatever it holds: one that is no hex data drops
      // the value and goes with it.
      {"comment lines inside a continuation",
       "\"h\"=hex:01,02,\\\n  # c\n  03,\\\n  ; c\n  04\n"
       "\"i\"=hex:01,\\\n; c\n  02\n",
       {{"h", none}, {"i", none}}},
      {"blank lines inside a continuation",
       "\"h\"=hex:01,\\\n\n   \n  02\n",
       {{"h", Value::bin({1, 2})}}},
      {"a line of a backslash alone inside a continuation",
       "\"h\"=hex:01,\\\n\\\n  02\n",
       {{"h", none}}},
      {"a continuation followed by the next value",
       "\"h\"=hex:01,\\\n\"x\"=\"1\"\n\"y\"=\"2\"\n",
       {{"h", none}, {"x", none}, {"y", Value::sz("2")}}},
      {"a continuation followed by a key line",
       "\"h\"=hex:01,\\\n[HKEY_CURRENT_USER\\Software\\Lenient\\Open]\n\"x\"=\"1\"\n",
       {{"h", none}, {"x", Value::sz("1")}}},
      {"\\0 in a string or a name",
       "\"s\"=\"a\\0b\"\n\"n\\0\"=\"1\"\n\"t\"=\"C:\\temp\\x\\\\0\"\n",
       {{"s", none}, {"n", none}, {"n\\0", none}, {"t", Value::sz("C:\\temp\\x\\0")}}},
      {"a comment after the continuation's backslash",
       "\"h\"=hex:01,\\;c\n  02\n",
       {{"h", Value::bin({1, 2})}}},
      {"a comment without a backslash ends the data",
       "\"h\"=hex:01,02,;c\n  03,04\n",
       {{"h", Value::bin({1, 2})}}},
      {"a backslash right after a byte", "\"h\"=hex:01\\\n,02\n", {{"h", none}}},
      {"a key line without \"]\" and its values",
       "[HKEY_CURRENT_USER\\Software\\Lenient\\Open\n\"x\"=\"1\"\n",
       {{"x", none}}},
      {"a key of an unknown root and its values",
       "[HKEY_NOWHERE\\Lenient]\n\"x\"=\"1\"\n",
       {{"x", none}}},
      {"deleting a root", "[-HKEY_CURRENT_USER]\n", {}},
  };
  for (const bool unicode : {true, false}) {
    for (const Case& c : cases) {
      TempMachine m;
      const std::string key = "[HKEY_CURRENT_USER\\Software\\Lenient]\n";
      std::string text =
          std::string(unicode ? "Windows Registry Editor Version 5.00" : "REGEDIT4") + "\n\n" +
          key + "\"before\"=\"1\"\n" + c.lines + key + "\"after\"=\"2\"\n";
      if (unicode) text = "\xFF\xFE" + utf16le(text);
      std::string error;
      ASSERT_TRUE(reg::importText(text, &error)) << c.what << ": " << error;
      expectSame(query(Root::CurrentUser, "Software\\Lenient", "before"), Value::sz("1"), c.what);
      expectSame(query(Root::CurrentUser, "Software\\Lenient", "after"), Value::sz("2"), c.what);
      for (const auto& [name, value] : c.values)
        expectSame(query(Root::CurrentUser, "Software\\Lenient", name), value,
                   std::string(c.what) + ": " + name);
      EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Lenient\\Open")) << c.what;
    }
  }
  // regedit.exe imports such a file and reports success.
  TempMachine m;
  const std::string file =
      m.writeFile(m.scratch() + "/stray.reg",
                  "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Certs\\A]\r\n\"Blob\"=hex:01\r\n"
                  "stray line\r\n[HKEY_CURRENT_USER\\Software\\Certs\\B]\r\n\"Blob\"=hex:02\r\n");
  EXPECT_EQ(regedit("/s " + quoted(file)), 0);
  expectSame(query(Root::CurrentUser, "Software\\Certs\\A", "Blob"), Value::bin({1}), "A");
  expectSame(query(Root::CurrentUser, "Software\\Certs\\B", "Blob"), Value::bin({2}), "B");
}

TEST(RegImport, ReadsTheScriptsOfTheClassesOnlyRegistry) {
  TempMachine m;
  const std::string file = m.writeFile(
      m.scratch() + "/classic.reg",
      "REGEDIT\r\n"
      "HKEY_CLASSES_ROOT\\.vlm = Velmora.Document\r\n"
      "HKEY_CLASSES_ROOT\\Velmora.Document\\shell\\open\\command = C:\\Velmora\\V.exe %1\r\n"
      "HKEY_CLASSES_ROOT\\Velmora.Empty\r\n"
      "HKEY_CURRENT_USER\\Software\\Elsewhere = x\r\n"
      "no key at all\r\n");
  EXPECT_EQ(regedit("/s " + quoted(file)), 0);
  expectSame(query(Root::ClassesRoot, ".vlm", ""), Value::sz("Velmora.Document"), ".vlm");
  expectSame(query(Root::ClassesRoot, "Velmora.Document\\shell\\open\\command", ""),
             Value::sz("C:\\Velmora\\V.exe %1"), "command");
  EXPECT_TRUE(reg::keyExists(Root::ClassesRoot, "Velmora.Empty"));
  EXPECT_EQ(query(Root::ClassesRoot, "Velmora.Empty", "").type, 0xdeadu);
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Elsewhere"));
}

TEST(RegImport, ValuesOutsideAKeyAreSkipped) {
  TempMachine m;
  ASSERT_TRUE(
      reg::importText("REGEDIT4\n\n\"a\"=\"b\"\n[HKEY_CURRENT_USER\\Software\\Late]\n"
                      "\"c\"=\"d\"\n"));
  expectSame(query(Root::CurrentUser, "Software\\Late", "c"), Value::sz("d"), "after the key");
  EXPECT_EQ(query(Root::CurrentUser, "Software\\Late", "a").type, 0xdeadu);
}

TEST(RegImport, ClassesRootKeysGoWhereTheViewSendsThem) {
  TempMachine m;
  ASSERT_EQ(reg::writeString(Root::CurrentUser, "Software\\Classes\\Mine.Prog", "", "user"), 0);
  platform::machine::Facts f = platform::machine::facts();
  f.elevated = false;
  ASSERT_TRUE(platform::machine::writeFacts(f));
  std::string error;
  ASSERT_TRUE(reg::importText(kHeader + "[HKEY_CLASSES_ROOT\\Mine.Prog]\r\n\"v\"=\"1\"\r\n\r\n"
                                        "[HKEY_CLASSES_ROOT\\Mine.Prog\\CLSID]\r\n@=\"{1}\"\r\n",
                              &error))
      << error;
  expectSame(query(Root::CurrentUser, "Software\\Classes\\Mine.Prog", "v"), Value::sz("1"), "v");
  expectSame(query(Root::CurrentUser, "Software\\Classes\\Mine.Prog\\CLSID", ""), Value::sz("{1}"),
             "CLSID");
  // A key of the machine needs an elevated user, and then nothing of the file is written.
  EXPECT_FALSE(reg::importText(kHeader + "[HKEY_CLASSES_ROOT\\Mine.Prog]\r\n\"w\"=\"1\"\r\n\r\n"
                                         "[HKEY_CLASSES_ROOT\\Other.Prog]\r\n@=\"x\"\r\n",
                               &error));
  EXPECT_EQ(query(Root::CurrentUser, "Software\\Classes\\Mine.Prog", "w").type, 0xdeadu);
  ASSERT_TRUE(reg::importText(kHeader + "[-HKEY_CLASSES_ROOT\\Mine.Prog]\r\n", &error)) << error;
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Classes\\Mine.Prog"));
}

TEST(RegImport, DeletesKeyTreesAndValues) {
  TempMachine m;
  ASSERT_TRUE(reg::importText(
      kHeader +
      "[HKEY_CURRENT_USER\\Software\\Del\\Tree\\Deep\\Deeper]\r\n\"a\"=\"1\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Del\\Keep]\r\n\"gone\"=\"1\"\r\n"
      "\"stays\"=\"1\"\r\n\r\n"
      "[HKEY_CLASSES_ROOT\\Del.Class]\r\n@=\"x\"\r\n"));
  std::string error;
  ASSERT_TRUE(reg::importText(kHeader + "[-HKEY_CURRENT_USER\\software\\del\\TREE]\r\n"
                                        "\"ignored\"=\"after a deleted key\"\r\n\r\n"
                                        "[-HKEY_CURRENT_USER\\Software\\Del\\NeverWasThere]\r\n\r\n"
                                        "[HKEY_CURRENT_USER\\Software\\Del\\Keep]\r\n\"GONE\"=-\r\n"
                                        "\"never there\"=-\r\n\r\n"
                                        "[-HKEY_CLASSES_ROOT\\Del.Class]\r\n",
                              &error))
      << error;
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Del\\Tree"));
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Classes\\Del.Class"));
  std::string s;
  EXPECT_FALSE(reg::readString(Root::CurrentUser, "Software\\Del\\Keep", "gone", &s));
  EXPECT_TRUE(reg::readString(Root::CurrentUser, "Software\\Del\\Keep", "stays", &s));
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Del\\NeverWasThere"));
  EXPECT_TRUE(reg::keyExists(Root::CurrentUser, "Software\\Del"));
}

TEST(RegImport, MachineKeysNeedAnElevatedUser) {
  TempMachine m;
  platform::machine::Facts f = platform::machine::facts();
  f.elevated = false;
  ASSERT_TRUE(platform::machine::writeFacts(f));
  std::string error;
  EXPECT_FALSE(reg::importText(kHeader +
                                   "[HKEY_CURRENT_USER\\Software\\Mixed]\r\n\"a\"=\"1\"\r\n\r\n"
                                   "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Mixed]\r\n\"a\"=\"1\"\r\n",
                               &error));
  EXPECT_NE(error.find("denied"), std::string::npos) << error;
  EXPECT_FALSE(reg::keyExists(Root::CurrentUser, "Software\\Mixed")) << "half an import";
  EXPECT_FALSE(reg::keyExists(Root::LocalMachine, "SOFTWARE\\Mixed"));
  EXPECT_TRUE(reg::importText(kHeader + "[HKEY_CURRENT_USER\\Software\\Mixed]\r\n\"a\"=\"1\"\r\n"));
}

TEST(RegEdit, TakesWindowsPathsAndExportsWholeHives) {
  TempMachine m;
  m.writeFile(
      m.root() + "/drive_c/Setup Files/Vendor.reg",
      kHeader +
          "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"InstallDir\"=\"C:\\\\Vendor\"\r\n\r\n"
          "[HKEY_USERS\\.DEFAULT\\Software\\Vendor]\r\n\"u\"=dword:00000001\r\n");
  ASSERT_EQ(regedit(quoted("C:\\setup files\\VENDOR.REG")), 0);
  std::string s;
  EXPECT_TRUE(reg::readString(Root::LocalMachine, "SOFTWARE\\Vendor", "InstallDir", &s));
  EXPECT_EQ(s, "C:\\Vendor");

  ASSERT_EQ(regedit("/e " + quoted("C:\\Setup Files\\all.reg")), 0);
  const std::string all = readExport(m.root() + "/drive_c/Setup Files/all.reg");
  EXPECT_EQ(all.rfind(kHeader, 0), 0u);
  EXPECT_NE(
      all.find("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor]\r\n\"InstallDir\"=\"C:\\\\Vendor\"\r\n"),
      std::string::npos);
  EXPECT_NE(all.find("[HKEY_USERS\\.DEFAULT\\Software\\Vendor]\r\n\"u\"=dword:00000001\r\n"),
            std::string::npos);

  // The classes view exports under its own name.
  ASSERT_EQ(reg::writeString(Root::ClassesRoot, "Vendor.Ctl\\CLSID", "", "{1}"), 0);
  std::string text;
  ASSERT_TRUE(reg::exportText("HKCR\\vendor.ctl", &text));
  EXPECT_EQ(text, kHeader +
                      "[HKEY_CLASSES_ROOT\\Vendor.Ctl]\r\n\r\n"
                      "[HKEY_CLASSES_ROOT\\Vendor.Ctl\\CLSID]\r\n@=\"{1}\"\r\n\r\n");
}

namespace {

// A .reg script that puts one certificate into a store of the machine, as the suite's
// certificate scripts do: the store element's encoded-certificate property in its Blob.
std::string StoreScript(const std::string& store, const std::string& thumb,
                        const std::string& der) {
  std::vector<uint8_t> blob;
  auto word = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  word(32);
  word(1);
  word(static_cast<uint32_t>(der.size()));
  blob.insert(blob.end(), der.begin(), der.end());
  std::string hex;
  for (size_t i = 0; i < blob.size(); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", blob[i]);
    hex += (i ? "," : "") + std::string(b);
  }
  return "Windows Registry Editor Version 5.00\r\n\r\n"
         "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SystemCertificates\\" +
         store + "\\Certificates\\" + thumb + "]\r\n\"Blob\"=hex:" + hex + "\r\n";
}

// What a browser of this system trusts lives in the user's NSS database: a root that goes into
// the machine's ROOT store goes there too, for TLS servers only, when the user has one.
TEST(RootStoreImport, AlsoTrustsTheRootInTheUsersNssDatabaseWhenThereIsOne) {
  TempMachine machine;
  const std::string home = machine.scratch() + "/home";
  const char* oldHome = std::getenv("HOME");
  const std::string savedHome = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  int status = 0;
  platform::testing::runCommand(
      "mkdir -p '" + home + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout '" +
          machine.scratch() + "/k.pem' -outform DER -out '" + machine.scratch() +
          "/c.der' -subj /CN=Velmora-Test-Root -days 2 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const std::string der = TempMachine::readFile(machine.scratch() + "/c.der");
  const std::string db = home + "/.pki/nssdb";

  // No database: nothing is made for the user.
  ASSERT_TRUE(reg::importText(StoreScript("ROOT", "AB12CD34", der)));
  EXPECT_TRUE(reg::keyExists(
      Root::LocalMachine, "SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\AB12CD34"));
  EXPECT_FALSE(std::filesystem::exists(home + "/.pki"));

  platform::testing::runCommand(
      "mkdir -p '" + db + "' && certutil -N --empty-password -d 'sql:" + db + "' 2>&1", &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(reg::importText(StoreScript("CA", "EF56AB78", der)));
  ASSERT_TRUE(reg::importText(StoreScript("ROOT", "AB12CD34", der)));
  const std::string listing = platform::testing::runCommand("certutil -L -d 'sql:" + db + "' 2>&1");
  EXPECT_NE(listing.find("AB12CD34"), std::string::npos) << listing;
  EXPECT_NE(listing.find("C,,"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("EF56AB78"), std::string::npos) << "only the ROOT store is mirrored\n"
                                                         << listing;

  if (oldHome)
    setenv("HOME", savedHome.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
