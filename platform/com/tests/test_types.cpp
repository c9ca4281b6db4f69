#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/variant.h"

using namespace platform::com;

TEST(Guid, TextFormRoundTripsAndIsUpperCaseBraced) {
  GUID g{};
  ASSERT_EQ(CLSIDFromString("{47dec7ec-607e-4cfe-bf51-9bb417ce43f9}", &g), S_OK);
  EXPECT_EQ(g.Data1, 0x47dec7ecu);
  EXPECT_EQ(g.Data2, 0x607e);
  EXPECT_EQ(g.Data3, 0x4cfe);
  EXPECT_EQ(g.Data4[0], 0xbf);
  EXPECT_EQ(g.Data4[7], 0xf9);
  EXPECT_EQ(guidToString(g), "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}");
  EXPECT_EQ(guidLiteral("{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}"), g);
  EXPECT_EQ(guidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
}

TEST(Guid, MalformedTextsAreRefusedAndLeaveTheOutputAlone) {
  const char* bad[] = {
      "",
      "47DEC7EC-607E-4CFE-BF51-9BB417CE43F9",     // no braces
      "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F}",    // one digit short
      "{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9 }",  // extra character
      "{47DEC7EC_607E-4CFE-BF51-9BB417CE43F9}",   // wrong separator
      "{47DEC7EG-607E-4CFE-BF51-9BB417CE43F9}",   // not hexadecimal
      "Quenlida.Base64X",                         // a ProgID is not a CLSID text
  };
  for (const char* text : bad) {
    GUID g = IID_IDispatch;
    EXPECT_EQ(CLSIDFromString(text, &g), CO_E_CLASSSTRING) << text;
    EXPECT_EQ(g, IID_IDispatch) << text;
  }
}

TEST(Bstr, KeepsItsLengthInThePrefixAndMayHoldZeros) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(b[3], 0);  // terminated after the last character
  SysFreeString(b);

  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  SysFreeString(nullptr);
}

TEST(Bstr, ConvertsAnsiTextBothWaysIncludingChinese) {
  const std::string text = "签名 data";  // the ANSI code page is UTF-8 here
  Bstr b = Bstr::fromAnsi(text);
  EXPECT_EQ(b.length(), 7u);
  EXPECT_EQ(b.toAnsi(), text);
  Bstr copy = b;
  EXPECT_NE(copy.get(), b.get());
  EXPECT_EQ(copy.toUtf16(), b.toUtf16());
  EXPECT_TRUE(Bstr().empty());
  EXPECT_EQ(Bstr().toAnsi(), "");
}

TEST(Bstr, OutFreesWhatItHeld) {
  Bstr b = Bstr::fromAnsi("first");
  BSTR* slot = b.out();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"second");
  EXPECT_EQ(b.toAnsi(), "second");
}

TEST(Variant, TextsAndByteVectorsGiveTheirBytes) {
  const std::string binary("\x00\xff\x10 x", 5);
  Variant bytes = Variant::fromBytes(binary);
  EXPECT_EQ(bytes.type(), VT_ARRAY | VT_UI1);
  EXPECT_EQ(bytes.bytes(), binary);
  int32_t lo = -1, hi = -1;
  SafeArrayGetLBound(bytes.get().parray, 1, &lo);
  SafeArrayGetUBound(bytes.get().parray, 1, &hi);
  EXPECT_EQ(lo, 0);
  EXPECT_EQ(hi, 4);

  Variant text = Variant::fromAnsi("中文");
  EXPECT_EQ(text.type(), VT_BSTR);
  EXPECT_EQ(text.bytes(), "中文");
  EXPECT_EQ(text.ansi(), "中文");

  // An empty text is a VT_BSTR all the same, never VT_EMPTY: callers set empty keys and IVs.
  Variant empty = Variant::fromAnsi("");
  EXPECT_EQ(empty.type(), VT_BSTR);
  EXPECT_NE(empty.get().bstrVal, nullptr);

  EXPECT_EQ(Variant::fromInt(7).bytes(), "");
  EXPECT_TRUE(Variant().isEmpty());
}

TEST(Variant, CopiesAreDeepAndMovesLeaveEmpty) {
  Variant a = Variant::fromBytes(std::string("abc"));
  Variant b = a;
  EXPECT_NE(a.get().parray, b.get().parray);
  EXPECT_EQ(b.bytes(), "abc");
  Variant c = std::move(a);
  EXPECT_TRUE(a.isEmpty());
  EXPECT_EQ(c.bytes(), "abc");
  Variant t = Variant::fromAnsi("text");
  t = c;
  EXPECT_EQ(t.type(), VT_ARRAY | VT_UI1);
}

TEST(SafeArray, RefusesToDestroyAnAccessedArray) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_NE(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}
