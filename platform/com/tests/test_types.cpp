#include <gtest/gtest.h>

#include <cstring>

#include "platform/com/bstr.h"
#include "platform/com/guid.h"
#include "platform/com/runtime.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "platform/registry.h"
#include "platform/testing/temp_machine.h"

using namespace platform::com;
namespace reg = platform::reg;
using platform::testing::TempMachine;

namespace {

// An object that only counts its references, to see what is added and released.
class Counted : public IUnknown {
 public:
  HRESULT QueryInterface(const IID&, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  uint32_t refs = 1;
};

}  // namespace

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

TEST(Guid, FailedConversionsLeaveWhatWindowsLeaves) {
  // A ProgID stands for its class as well, so the registry of a machine of the test's own is read.
  TempMachine machine;
  const CLSID registered = guidLiteral("{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9}");
  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, "Velmora.Registered\\CLSID", "",
                             guidToString(registered)),
            0);
  ASSERT_EQ(reg::writeString(reg::Root::ClassesRoot, "Velmora.Broken\\CLSID", "", "{not a clsid}"),
            0);
  struct Case {
    const char* text;
    HRESULT fromString;     // CLSIDFromString
    HRESULT fromProgId;     // CLSIDFromProgID
    HRESULT iidFromString;  // IIDFromString
    CLSID result;           // of CLSIDFromString, over IID_IDispatch
    IID iidResult;          // of IIDFromString, over IID_IDispatch
  };
  // A braced text is read field by field until the fault: what was read stays, the rest is what
  // the caller had there (IID_IDispatch: {00020400-0000-0000-C000-000000000046}).
  const GUID keptData1 = guidLiteral("{47DEC7EC-0000-0000-C000-000000000046}");
  const GUID partOfData1 = guidLiteral("{047DEC7E-0000-0000-C000-000000000046}");
  const GUID lastByteKept = guidLiteral("{47DEC7EC-607E-4CFE-BF51-9BB417CE4346}");
  const Case cases[] = {
      {"{47dec7ec-607e-4cfe-bf51-9bb417ce43f9}", S_OK, CO_E_CLASSSTRING, S_OK, registered,
       registered},
      {"47DEC7EC-607E-4CFE-BF51-9BB417CE43F9", CO_E_CLASSSTRING, CO_E_CLASSSTRING, E_INVALIDARG,
       CLSID_NULL, IID_IDispatch},  // no braces
      {"{47DEC7EC-607E-4CFE-BF51-9BB417CE43F}", CO_E_CLASSSTRING, CO_E_CLASSSTRING, E_INVALIDARG,
       lastByteKept, IID_IDispatch},  // one digit short
      {"{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9 }", CO_E_CLASSSTRING, CO_E_CLASSSTRING, E_INVALIDARG,
       registered, IID_IDispatch},  // extra character
      {"{47DEC7EC-607E-4CFE-BF51-9BB417CE43F9x", CO_E_CLASSSTRING, CO_E_CLASSSTRING, CO_E_IIDSTRING,
       registered, registered},  // no closing brace
      {"{47DEC7EC_607E-4CFE-BF51-9BB417CE43F9}", CO_E_CLASSSTRING, CO_E_CLASSSTRING, CO_E_IIDSTRING,
       keptData1, keptData1},  // wrong separator
      {"{47DEC7EG-607E-4CFE-BF51-9BB417CE43F9}", CO_E_CLASSSTRING, CO_E_CLASSSTRING, CO_E_IIDSTRING,
       partOfData1, partOfData1},  // not hexadecimal
      {"(47DEC7EC-607E-4CFE-BF51-9BB417CE43F9)", CO_E_CLASSSTRING, CO_E_CLASSSTRING, CO_E_IIDSTRING,
       CLSID_NULL, IID_IDispatch},  // other brackets
      {"Velmora.Registered", S_OK, S_OK, E_INVALIDARG, registered, IID_IDispatch},
      {"velmora.registered", S_OK, S_OK, E_INVALIDARG, registered, IID_IDispatch},
      {"Velmora.Missing", CO_E_CLASSSTRING, CO_E_CLASSSTRING, E_INVALIDARG, CLSID_NULL,
       IID_IDispatch},
      {"Velmora.Broken", CO_E_CLASSSTRING, CO_E_CLASSSTRING, E_INVALIDARG, CLSID_NULL,
       IID_IDispatch},
  };
  for (const Case& c : cases) {
    CLSID g = IID_IDispatch;
    EXPECT_EQ(CLSIDFromString(c.text, &g), c.fromString) << c.text;
    EXPECT_EQ(guidToString(g), guidToString(c.result)) << c.text;
    g = IID_IDispatch;
    EXPECT_EQ(CLSIDFromProgID(c.text, &g), c.fromProgId) << c.text;
    if (FAILED(c.fromProgId)) {
      EXPECT_EQ(g, CLSID_NULL) << c.text;
    }
    IID iid = IID_IDispatch;
    EXPECT_EQ(IIDFromString(c.text, &iid), c.iidFromString) << c.text;
    EXPECT_EQ(guidToString(iid), guidToString(c.iidResult)) << c.text;
  }
  // The empty text stands for no text, which is the null class.
  CLSID g = IID_IDispatch;
  EXPECT_EQ(CLSIDFromString("", &g), S_OK);
  EXPECT_EQ(g, CLSID_NULL);
  EXPECT_EQ(CLSIDFromString("x", nullptr), E_INVALIDARG);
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

  // Byte data need not make whole characters, and copies keep every byte.
  BSTR odd = SysAllocStringByteLen("abcde", 5);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(SysStringByteLen(odd), 5u);
  EXPECT_EQ(SysStringLen(odd), 2u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(odd), 6), std::string("abcde\0", 6));
  EXPECT_EQ(odd[3], 0);  // the character after the last whole one ends in a zero byte
  Bstr owned = Bstr::attach(odd);
  Bstr copied = owned;
  EXPECT_EQ(SysStringByteLen(copied.get()), 5u);
  EXPECT_EQ(std::memcmp(copied.get(), odd, 5), 0);
  BSTR zeros = SysAllocStringByteLen(nullptr, 3);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(zeros), 3), std::string(3, '\0'));
  SysFreeString(zeros);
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

TEST(SafeArray, LocksStopAtWindowsLimit) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
  for (uint32_t i = 1; i < kSafeArrayMaxLocks; ++i) ASSERT_EQ(SafeArrayLock(a), S_OK) << i;
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(a, &data), S_OK);  // the last lock there is
  EXPECT_EQ(a->cLocks, kSafeArrayMaxLocks);
  EXPECT_EQ(SafeArrayLock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayAccessData(a, &data), E_UNEXPECTED);
  EXPECT_EQ(a->cLocks, kSafeArrayMaxLocks);
  for (uint32_t i = 0; i < kSafeArrayMaxLocks; ++i) ASSERT_EQ(SafeArrayUnlock(a), S_OK) << i;
  EXPECT_EQ(SafeArrayUnlock(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(Variant, ClearRefusesInvalidTypesAndSetsOnlyTheType) {
  Counted object;
  SAFEARRAY* locked = SafeArrayCreateVector(VT_UI1, 0, 2);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(locked, &data), S_OK);
  int32_t number = 5;
  struct Case {
    const char* what;
    VARTYPE vt;
    HRESULT expected;
    uint32_t refsAfter;  // of `object`, which the VARIANT holds for the interface kinds
  } cases[] = {
      {"empty", VT_EMPTY, S_OK, 1},
      {"null", VT_NULL, S_OK, 1},
      {"4-byte integer", VT_I4, S_OK, 1},
      {"decimal", VT_DECIMAL, S_OK, 1},
      {"unsigned int", VT_UINT, S_OK, 1},
      {"interface", VT_UNKNOWN, S_OK, 0},
      {"dispatch interface", VT_DISPATCH, S_OK, 0},
      {"interface by reference", VT_UNKNOWN | VT_BYREF, S_OK, 1},
      {"integer by reference", VT_I4 | VT_BYREF, S_OK, 1},
      {"type 15", 15, DISP_E_BADVARTYPE, 1},
      {"void", VT_VOID, DISP_E_BADVARTYPE, 1},
      {"HRESULT", VT_HRESULT, DISP_E_BADVARTYPE, 1},
      {"C string", VT_LPSTR, DISP_E_BADVARTYPE, 1},
      {"vector", VT_I4 | VT_VECTOR, DISP_E_BADVARTYPE, 1},
      {"reserved flag", VT_I4 | VT_RESERVED, DISP_E_BADVARTYPE, 1},
      {"empty by reference", VT_EMPTY | VT_BYREF, DISP_E_BADVARTYPE, 1},
      {"array of nulls", VT_NULL | VT_ARRAY, DISP_E_BADVARTYPE, 1},
      {"locked array", VT_UI1 | VT_ARRAY, DISP_E_ARRAYISLOCKED, 1},
  };
  for (const Case& c : cases) {
    object.refs = 1;
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    v.wReserved1 = 0x1234;
    if (c.vt == VT_UNKNOWN || c.vt == VT_DISPATCH || c.vt == (VT_UNKNOWN | VT_BYREF))
      v.punkVal = &object;
    else if (c.vt == (VT_I4 | VT_BYREF))
      v.record[0] = &number;
    else if (c.vt & VT_ARRAY)
      v.parray = locked;
    else
      v.lVal = 42;
    const VARIANT before = v;
    EXPECT_EQ(VariantClear(&v), c.expected) << c.what;
    EXPECT_EQ(object.refs, c.refsAfter) << c.what;
    // Windows sets the type and leaves the rest; a refused clear changes nothing.
    EXPECT_EQ(v.vt, SUCCEEDED(c.expected) ? VARTYPE(VT_EMPTY) : c.vt) << c.what;
    EXPECT_EQ(v.wReserved1, 0x1234) << c.what;
    EXPECT_EQ(v.record[0], before.record[0]) << c.what;
  }
  EXPECT_EQ(number, 5);
  ASSERT_EQ(SafeArrayUnaccessData(locked), S_OK);
  EXPECT_EQ(SafeArrayDestroy(locked), S_OK);
}

TEST(Variant, CopyChecksBothTypesAndCopiesAsWindowsDoes) {
  Counted object, held;
  VARIANT v;
  struct Case {
    const char* what;
    VARIANT source;
    VARTYPE destType;
    HRESULT expected;
  };
  auto make = [](VARTYPE vt) {
    VARIANT x;
    VariantInit(&x);
    x.vt = vt;
    return x;
  };
  VARIANT nullText = make(VT_BSTR);
  nullText.bstrVal = nullptr;
  VARIANT text = make(VT_BSTR);
  text.bstrVal = SysAllocString(u"abc");
  VARIANT unknown = make(VT_UNKNOWN);
  unknown.punkVal = &object;
  VARIANT unknownRef = make(VT_UNKNOWN | VT_BYREF);
  unknownRef.punkVal = &object;
  VARIANT bad = make(15);
  VARIANT oddText = make(VT_BSTR);
  oddText.bstrVal = SysAllocStringByteLen("\x01\x02\x03", 3);
  const Case cases[] = {
      {"a null text", nullText, VT_EMPTY, S_OK},
      {"a text", text, VT_EMPTY, S_OK},
      {"a text of an odd number of bytes", oddText, VT_EMPTY, S_OK},
      {"an interface", unknown, VT_EMPTY, S_OK},
      {"an interface by reference", unknownRef, VT_EMPTY, S_OK},
      {"a source of an invalid type", bad, VT_EMPTY, DISP_E_BADVARTYPE},
      {"a destination of an invalid type", text, 15, DISP_E_BADVARTYPE},
      {"a destination that holds an interface", text, VT_UNKNOWN, S_OK},
  };
  for (const Case& c : cases) {
    object.refs = 1;
    held.refs = 1;
    VariantInit(&v);
    v.vt = c.destType;
    if (c.destType == VT_UNKNOWN) v.punkVal = &held;
    EXPECT_EQ(VariantCopy(&v, &c.source), c.expected) << c.what;
    if (FAILED(c.expected)) {
      EXPECT_EQ(v.vt, c.destType) << c.what;
      continue;
    }
    EXPECT_EQ(v.vt, c.source.vt) << c.what;
    EXPECT_EQ(held.refs, c.destType == VT_UNKNOWN ? 0u : 1u) << c.what;
    if (c.source.vt == VT_BSTR) {
      // A copy of a text is a new text; of the null text, an allocated empty one.
      ASSERT_NE(v.bstrVal, nullptr) << c.what;
      EXPECT_NE(v.bstrVal, c.source.bstrVal) << c.what;
      EXPECT_EQ(bstrToUtf16(v.bstrVal), bstrToUtf16(c.source.bstrVal)) << c.what;
      ASSERT_EQ(SysStringByteLen(v.bstrVal), SysStringByteLen(c.source.bstrVal)) << c.what;
      if (c.source.bstrVal) {
        EXPECT_EQ(std::memcmp(v.bstrVal, c.source.bstrVal, SysStringByteLen(v.bstrVal)), 0)
            << c.what;
      }
    } else {
      EXPECT_EQ(v.punkVal, &object) << c.what;
      // A reference to an interface is copied without a reference of its own.
      EXPECT_EQ(object.refs, c.source.vt == VT_UNKNOWN ? 2u : 1u) << c.what;
    }
    if (!(v.vt & VT_BYREF)) VariantClear(&v);
  }
  SysFreeString(text.bstrVal);
  SysFreeString(oddText.bstrVal);
}

TEST(SafeArray, VectorsOfEveryFixedSizeTypeAndOfTextsVariantsAndInterfaces) {
  struct Case {
    VARTYPE vt;
    uint32_t elementSize;  // 0: refused
    uint16_t kindFeature;
  } cases[] = {
      {VT_I1, 1, 0},
      {VT_UI1, 1, 0},
      {VT_I2, 2, 0},
      {VT_UI2, 2, 0},
      {VT_BOOL, 2, 0},
      {VT_I4, 4, 0},
      {VT_UI4, 4, 0},
      {VT_INT, 4, 0},
      {VT_UINT, 4, 0},
      {VT_R4, 4, 0},
      {VT_ERROR, 4, 0},
      {VT_R8, 8, 0},
      {VT_CY, 8, 0},
      {VT_DATE, 8, 0},
      {VT_I8, 8, 0},
      {VT_UI8, 8, 0},
      {VT_DECIMAL, 16, 0},
      {VT_BSTR, 8, FADF_BSTR},
      {VT_UNKNOWN, 8, FADF_UNKNOWN},
      {VT_DISPATCH, 8, FADF_DISPATCH},
      {VT_VARIANT, 24, FADF_VARIANT},
      {VT_EMPTY, 0, 0},
      {VT_NULL, 0, 0},
      {15, 0, 0},
      {VT_VOID, 0, 0},
      {VT_HRESULT, 0, 0},
      {VT_LPSTR, 0, 0},
      {VT_RECORD, 0, 0},  // records need the record's description
  };
  for (const Case& c : cases) {
    SAFEARRAY* a = SafeArrayCreateVector(c.vt, -2, 3);
    if (c.elementSize == 0) {
      EXPECT_EQ(a, nullptr) << c.vt;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.vt;
    EXPECT_EQ(a->cDims, 1) << c.vt;
    EXPECT_EQ(a->cbElements, c.elementSize) << c.vt;
    EXPECT_EQ(a->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT),
              c.kindFeature)
        << c.vt;
    // What Windows sets besides: made as a vector, and the element type or interface recorded.
    const bool interfaces = c.vt == VT_UNKNOWN || c.vt == VT_DISPATCH;
    EXPECT_EQ(a->fFeatures,
              c.kindFeature | FADF_CREATEVECTOR | (interfaces ? FADF_HAVEIID : FADF_HAVEVARTYPE))
        << c.vt;
    VARTYPE vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK) << c.vt;
    EXPECT_EQ(vt, c.vt);
    // A copy owns its memory: not made as a vector, yet of the same element type.
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(SafeArrayCopy(a, &copy), S_OK) << c.vt;
    EXPECT_EQ(copy->fFeatures, a->fFeatures & ~FADF_CREATEVECTOR) << c.vt;
    vt = 0;
    EXPECT_EQ(SafeArrayGetVartype(copy, &vt), S_OK) << c.vt;
    EXPECT_EQ(vt, c.vt);
    EXPECT_EQ(SafeArrayDestroy(copy), S_OK) << c.vt;
    int32_t lo = 0, hi = 0;
    EXPECT_EQ(SafeArrayGetLBound(a, 1, &lo), S_OK);
    EXPECT_EQ(SafeArrayGetUBound(a, 1, &hi), S_OK);
    EXPECT_EQ(lo, -2) << c.vt;
    EXPECT_EQ(hi, 0) << c.vt;
    const auto* bytes = static_cast<const uint8_t*>(a->pvData);
    for (uint32_t i = 0; i < 3 * c.elementSize; ++i) ASSERT_EQ(bytes[i], 0) << c.vt;
    EXPECT_EQ(SafeArrayDestroy(a), S_OK) << c.vt;
  }
}

TEST(SafeArray, CopiesAndDestroysTheirTextsVariantsAndInterfaces) {
  SAFEARRAY* texts = SafeArrayCreateVector(VT_BSTR, 0, 2);
  static_cast<BSTR*>(texts->pvData)[0] = SysAllocString(u"one");
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(texts, &copy), S_OK);
  EXPECT_NE(static_cast<BSTR*>(copy->pvData)[0], static_cast<BSTR*>(texts->pvData)[0]);
  EXPECT_EQ(bstrToUtf16(static_cast<BSTR*>(copy->pvData)[0]), u"one");
  EXPECT_EQ(static_cast<BSTR*>(copy->pvData)[1], nullptr);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(texts), S_OK);

  Counted object;
  SAFEARRAY* objects = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  static_cast<IUnknown**>(objects->pvData)[1] = &object;
  ASSERT_EQ(SafeArrayCopy(objects, &copy), S_OK);
  EXPECT_EQ(object.refs, 2u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(object.refs, 1u);

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  VARIANT* items = static_cast<VARIANT*>(variants->pvData);
  items[0].vt = VT_BSTR;
  items[0].bstrVal = SysAllocString(u"two");
  items[1].vt = VT_UNKNOWN;
  items[1].punkVal = &object;
  object.AddRef();
  ASSERT_EQ(SafeArrayCopy(variants, &copy), S_OK);
  const VARIANT* copied = static_cast<const VARIANT*>(copy->pvData);
  EXPECT_EQ(copied[0].vt, VT_BSTR);
  EXPECT_NE(copied[0].bstrVal, items[0].bstrVal);
  EXPECT_EQ(bstrToUtf16(copied[0].bstrVal), u"two");
  EXPECT_EQ(object.refs, 3u);
  // A VARIANT holding a vector of variants is copied deeply too.
  VARIANT holder, other;
  VariantInit(&holder);
  VariantInit(&other);
  holder.vt = VT_ARRAY | VT_VARIANT;
  holder.parray = copy;
  ASSERT_EQ(VariantCopy(&other, &holder), S_OK);
  EXPECT_EQ(object.refs, 4u);
  EXPECT_EQ(VariantClear(&other), S_OK);
  EXPECT_EQ(VariantClear(&holder), S_OK);
  EXPECT_EQ(object.refs, 2u);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(SafeArrayDestroy(objects), S_OK);
  EXPECT_EQ(object.refs, 0u);
}
