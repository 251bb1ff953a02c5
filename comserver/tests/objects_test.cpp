// SPDX-License-Identifier: MIT
// The server's automation objects called through their interface tables, as an early-bound
// client does: result codes and S_FALSE, the byte and 64-bit members a script cannot call,
// objects whose frame or list is gone, and containers the library reads back.
#include <windows.h>

#include <gtest/gtest.h>
#include <objidl.h>
#include <ocidl.h>
#include <oleauto.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Coffer_h.h"
#include "coffer/Coffer.h"
#include "server_iids.h"

namespace {

using coffer::String;

// ---- Small owners for COM values ------------------------------------------------------------

template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over the reference the caller holds and adds none. A borrowed pointer needs an AddRef
  // before it is wrapped.
  explicit Ref(T* p) : FP(p) {}
  ~Ref() { Reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& o) noexcept : FP(o.FP) { o.FP = nullptr; }
  Ref& operator=(Ref&& o) noexcept {
    // Without this test a move onto itself would release the pointer and then store null.
    if (this != &o) {
      Reset();
      FP = o.FP;
      o.FP = nullptr;
    }
    return *this;
  }
  void Reset() {
    if (FP) FP->Release();
    FP = nullptr;
  }
  // Gives the reference away: the caller must release it or wrap it in another Ref.
  T* Detach() {
    T* p = FP;
    FP = nullptr;
    return p;
  }
  T* operator->() const { return FP; }
  T* get() const { return FP; }
  // For out parameters. The held pointer is released first, so the call can overwrite the field
  // without losing a reference.
  T** put() {
    Reset();
    return &FP;
  }
  explicit operator bool() const { return FP != nullptr; }

 private:
  T* FP = nullptr;
};

// Owns one VARIANT. Members taking a VARIANT by value get a shallow copy of v, and the string or
// object in it is still freed here, once, by the destructor.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  explicit Var(const std::wstring& text) {
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    // The length is passed explicitly, so embedded NULs survive; TextArguments depends on it.
    V_BSTR(&v) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  // Stops at the first NUL. Text with an embedded NUL has to come in as a std::wstring with its
  // length.
  explicit Var(const wchar_t* text) : Var(std::wstring(text)) {}
  static Var Int(LONG value) {
    Var r;
    V_VT(&r.v) = VT_I4;
    V_I4(&r.v) = value;
    return r;
  }
  static Var Of(IUnknown* unknown) {  // takes a reference of its own
    Var r;
    V_VT(&r.v) = VT_UNKNOWN;
    V_UNKNOWN(&r.v) = unknown;
    if (unknown) unknown->AddRef();
    return r;
  }
  // The source is left empty, so its destructor does not free the same string or release the same
  // object again.
  Var(Var&& o) noexcept : v(o.v) { VariantInit(&o.v); }
  Var(const Var&) = delete;
  ~Var() { VariantClear(&v); }
  // Clears the old value before a call writes a new one. Several tests also call it alone, as a
  // statement, just to drop the reference the VARIANT holds.
  VARIANT* out() {
    VariantClear(&v);
    return &v;
  }
  // A wrong type is reported but does not end the test; the caller goes on with empty text. A null
  // BSTR reads as empty text, and the stored length keeps embedded NULs.
  std::wstring Text() const {
    EXPECT_EQ(V_VT(&v), VT_BSTR);
    if (V_VT(&v) != VT_BSTR || !V_BSTR(&v)) return L"";
    return std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
  }
};

// GetErrorInfo takes the error object off the thread, so each message can be read once. Call this
// directly after the failing call; a second call in a row gives empty text.
std::wstring ErrorDescription() {
  IErrorInfo* info = nullptr;
  std::wstring text;
  if (GetErrorInfo(0, &info) == S_OK && info) {
    BSTR description = nullptr;
    if (SUCCEEDED(info->GetDescription(&description)) && description)
      text.assign(description, SysStringLen(description));
    SysFreeString(description);
    info->Release();
  }
  return text;
}

// These two copy unit by unit and convert nothing, so embedded NULs and surrogate pairs pass
// through unchanged.
String ToString(const std::wstring& text) { return String(text.begin(), text.end()); }
std::wstring ToWide(const String& text) { return std::wstring(text.begin(), text.end()); }

// ---- The server
// ----------------------------------------------------------------------------------

using GetInterfaceFn = ICoffer**(WINAPI*)(ICoffer**);
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);

// The DLL and its two entry points are loaded once for the suite. Each test then gets a new
// container in C and a directory of its own, both dropped again in TearDown.
class Server : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    // S_FALSE, which COM answers when the thread is already initialised, also counts as success
    // here. The apartment is single-threaded, and the tests make their calls on this one thread.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    // The DLL sits next to the test program.
    Module = LoadLibraryW(L"CofferCOM.dll");
    ASSERT_NE(Module, nullptr) << "CofferCOM.dll not found next to the test";
    GetInterface = reinterpret_cast<GetInterfaceFn>(
        reinterpret_cast<void*>(GetProcAddress(Module, "CofferGetInterface")));
    GetClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(Module, "DllGetClassObject")));
    ASSERT_NE(GetInterface, nullptr);
    ASSERT_NE(GetClassObject, nullptr);
  }

  void SetUp() override {
    ICoffer* coffer = nullptr;
    GetInterface(&coffer);
    // The return value of the export is not used: the pointer starts as null, so null after the
    // call means that no container was made.
    ASSERT_NE(coffer, nullptr);
    C = Ref<ICoffer>(coffer);
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id separates test programs running side by side, the counter the tests within
    // one run. The third test of process 4120 uses coffer-objects-4120-3.
    Dir =
        std::filesystem::path(temp) / (L"coffer-objects-" + std::to_wstring(GetCurrentProcessId()) +
                                       L"-" + std::to_wstring(++Counter));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override {
    // The container goes before its directory, because a container that has a file open keeps
    // Windows from deleting it. The test's own locals are already destroyed at this point.
    C.Reset();
    std::error_code ignored;
    // With an error_code the removal cannot throw, so a file left in use does not turn a passing
    // test into a failing one.
    std::filesystem::remove_all(Dir, ignored);
  }

  // Makes a further container, independent of C, for tests that need several or that release one
  // halfway through.
  Ref<ICoffer> NewContainer() {
    ICoffer* coffer = nullptr;
    GetInterface(&coffer);
    return Ref<ICoffer>(coffer);
  }

  // Asks the DLL for the class factory directly, so the classes need not be registered on the
  // machine. A failure is reported and leaves the returned Ref null, which callers test before
  // using it.
  template <class T>
  static Ref<T> Create(REFCLSID clsid, REFIID iid) {
    Ref<IClassFactory> factory;
    EXPECT_EQ(GetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(factory.put())),
              S_OK);
    Ref<T> object;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(nullptr, iid, reinterpret_cast<void**>(object.put())),
                S_OK);
    }
    return object;
  }

  // The frame object in a hand-out VARIANT.
  static Ref<ICofferFrame> FrameIn(const Var& v) {
    // The query adds a reference of its own, so the frame object stays usable after the VARIANT is
    // cleared. It stays null when the VARIANT holds something else.
    Ref<ICofferFrame> frame;
    EXPECT_EQ(V_VT(&v.v), VT_DISPATCH);
    if (V_VT(&v.v) == VT_DISPATCH && V_DISPATCH(&v.v))
      V_DISPATCH(&v.v)->QueryInterface(IID_ICofferFrame, reinterpret_cast<void**>(frame.put()));
    return frame;
  }
  // Works as FrameIn does, for the list interface. The returned Ref is independent of the VARIANT,
  // and tests clear the one while they go on with the other.
  static Ref<ICofferFrames> ListIn(const Var& v) {
    Ref<ICofferFrames> list;
    EXPECT_EQ(V_VT(&v.v), VT_DISPATCH);
    if (V_VT(&v.v) == VT_DISPATCH && V_DISPATCH(&v.v))
      V_DISPATCH(&v.v)->QueryInterface(IID_ICofferFrames, reinterpret_cast<void**>(list.put()));
    return list;
  }

  // Takes the list interface, so a container can be passed as well. Adding and the hand-out are
  // both checked, and the result is the frame object itself.
  Ref<ICofferFrame> AddFrame(ICofferFrames* list, const wchar_t* name) {
    Var out;
    EXPECT_EQ(list->AddFrame(Var(name).v, out.out()), S_OK);
    return FrameIn(out);
  }

  std::wstring Path(const wchar_t* name) const { return (Dir / name).wstring(); }

  // Takes the size from Stat, goes back to the start and reads everything in one call. The stream
  // is left at its end, so a caller that writes afterwards has to seek first.
  static std::vector<uint8_t> StreamBytes(IStream* stream) {
    STATSTG stat{};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::vector<uint8_t> bytes(static_cast<size_t>(stat.cbSize.QuadPart));
    LARGE_INTEGER zero{};
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    if (!bytes.empty()) stream->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &read);
    // Cuts the buffer to what was really read. A short or failed read then shows as a wrong length
    // instead of as trailing zeros.
    bytes.resize(read);
    return bytes;
  }

  static Ref<IStream> MemoryStream(const std::vector<uint8_t>& bytes = {}) {
    Ref<IStream> stream;
    // TRUE makes the stream own its memory block and free it with the last release.
    CreateStreamOnHGlobal(nullptr, TRUE, stream.put());
    ULONG written = 0;
    if (!bytes.empty()) stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    LARGE_INTEGER zero{};
    // Writing left the position at the end; the stream is handed out rewound, so a reader finds
    // the bytes at once.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    return stream;
  }

  Ref<ICoffer> C;
  std::filesystem::path Dir;
  static inline int Counter = 0;
  static inline HMODULE Module = nullptr;
  static inline GetInterfaceFn GetInterface = nullptr;
  static inline GetClassObjectFn GetClassObject = nullptr;
};

// ---- The container object
// ------------------------------------------------------------------------

TEST_F(Server, NewContainerHasLibraryDefaults) {
  // Count and CRCValid start at -1, so the zeros expected below must have been written by the
  // calls.
  INT64 count = -1;
  LONG major = 0, minor = -1, crcValid = -1;
  EXPECT_EQ(C->get_Count(&count), S_OK);
  EXPECT_EQ(C->get_MajorVersion(&major), S_OK);
  EXPECT_EQ(C->get_MinorVersion(&minor), S_OK);
  EXPECT_EQ(C->get_CRCValid(&crcValid), S_OK);
  // The expected version numbers come from a container of the library itself, so the test holds no
  // copy of them.
  coffer::TCoffer fresh;
  EXPECT_EQ(count, 0);
  EXPECT_EQ(major, fresh.MajorVersion);
  EXPECT_EQ(minor, fresh.MinorVersion);
  EXPECT_EQ(crcValid, 0);

  // 258 is 0x102. Only the low 8 bits are kept, so 2 comes back, and the put still answers S_OK.
  EXPECT_EQ(C->put_MajorVersion(258), S_OK);
  EXPECT_EQ(C->get_MajorVersion(&major), S_OK);
  EXPECT_EQ(major, 2);
}

TEST_F(Server, FormatIDTakesFourLowBytesPaddedWithSpaces) {
  // Each character is cut to its low byte, so U+0141 becomes 0x41. Short identifiers are filled up
  // with 0x20 and long ones end after four characters: ABCDEF is stored as ABCD.
  struct Case {
    const wchar_t* id;
    uint8_t bytes[4];
  } cases[] = {
      {nullptr, {'E', 'X', 'M', 'P'}},  // the new container's own
      {L"AB", {0x41, 0x42, 0x20, 0x20}}, {L"ABCDEF", {'A', 'B', 'C', 'D'}},
      {L"", {0x20, 0x20, 0x20, 0x20}},   {L"\u0141xyz", {0x41, 'x', 'y', 'z'}},
  };
  for (const Case& c : cases) {
    Ref<ICoffer> coffer = NewContainer();
    // A null id stands for not calling SetFormatID at all, which differs from passing empty text:
    // that one stores four spaces.
    if (c.id) {
      ASSERT_EQ(coffer->SetFormatID(Var(c.id).v), S_OK);
    }
    // A container without frames is not saved but answers cfrEmpty, so one frame is needed to get
    // any bytes.
    coffer->SetStringByName(Var(L"T").v, Var(L"x").v);
    Ref<IStream> stream = MemoryStream();
    ASSERT_EQ(coffer->SaveToStream(Var::Of(stream.get()).v, VARIANT_TRUE), S_OK);
    std::vector<uint8_t> bytes = StreamBytes(stream.get());
    // The identifier is compared at bytes 4 to 7, so the saved container must have at least 8.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(0, std::memcmp(bytes.data() + 4, c.bytes, 4)) << (c.id ? "id" : "default");
  }
}

TEST_F(Server, ResultCodesAndTheirTexts) {
  std::wstring missing = Path(L"missing.cofr");
  coffer::TCoffer library;
  // The same load through the library gives the expected code, so the test does not fix a number.
  int expected = library.LoadFromFile(ToString(missing), true);
  // Library codes are positive, and COM counts a positive HRESULT as success. FAILED does not see
  // them, so clients have to compare the value itself.
  ASSERT_GT(expected, 0);
  HRESULT code = C->LoadFile(Var(missing).v);
  EXPECT_EQ(code, expected);

  // Whatever the number, zero and negative ones included, the server's text has to equal the
  // library's, and the call itself succeeds.
  for (HRESULT c : {HRESULT(0), code, HRESULT(15), HRESULT(99), HRESULT(-5)}) {
    Var text;
    EXPECT_EQ(C->GetErrorString(c, text.out()), S_OK);
    EXPECT_EQ(text.Text(), ToWide(coffer::ResultCodeToText(static_cast<int>(c))));
  }
  // Nothing to save: the library's code, not S_OK, also for a stream.
  Ref<IStream> stream = MemoryStream();
  EXPECT_EQ(C->SaveToStream(Var::Of(stream.get()).v, VARIANT_TRUE), HRESULT(coffer::cfrEmpty));
  EXPECT_EQ(C->SaveToFile(Var(Path(L"empty.cofr")).v, VARIANT_TRUE), HRESULT(coffer::cfrEmpty));
}

TEST_F(Server, EncryptionMethodChoice) {
  // A method outside the choices is refused with S_FALSE, which is no error: a client that checks
  // with FAILED would miss it.
  EXPECT_EQ(C->SetEncryptionMethod(3), S_FALSE);
  EXPECT_EQ(C->SetEncryptionMethod(0), S_FALSE);
  EXPECT_EQ(C->SetEncryptionMethod(1), S_OK);
  EXPECT_EQ(C->SetEncryptionKey(Var(L"key").v), S_OK);
  // XOR stays in use after a rejected choice: encrypt, decrypt, same text.
  EXPECT_EQ(C->SetEncryptionMethod(7), S_FALSE);
  C->SetStringByName(Var(L"Secret").v, Var(L"plain text").v);
  EXPECT_EQ(C->EncryptAllFrames(), S_OK);
  Var frame;
  ASSERT_EQ(C->GetFrameByName(Var(L"Secret").v, frame.out()), S_OK);
  Ref<ICofferFrame> f = FrameIn(frame);
  LONG encrypted = 0, method = 0;
  EXPECT_EQ(f->get_Encrypted(&encrypted), S_OK);
  EXPECT_EQ(f->get_EncryptionMethod(&method), S_OK);
  EXPECT_EQ(encrypted, 1);
  // The method number a frame reports is the library's own identifier, not the 1 that was passed
  // to SetEncryptionMethod.
  coffer::TCofferCryptXOR xorCrypt;
  EXPECT_EQ(method, xorCrypt.EncryptionID);
  EXPECT_EQ(C->DecryptAllFrames(), S_OK);
  Var text;
  EXPECT_EQ(C->GetStringByName(Var(L"Secret").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"plain text");
}

TEST_F(Server, DESWithOrWithoutTheCryptoLibrary) {
  // Two outcomes are accepted: E_FAIL with the library's message, after which the test is skipped,
  // or S_OK followed by the round trip. Any other code fails at the assertion after the branch.
  ASSERT_EQ(C->SetEncryptionMethod(2), S_OK);
  ASSERT_EQ(C->SetEncryptionKey(Var(L"password").v), S_OK);
  C->SetStringByName(Var(L"Secret").v, Var(L"plain text").v);
  // Choosing the method and setting the key succeed even without the crypto library. Its absence
  // first shows here, when the frames are encrypted.
  HRESULT hr = C->EncryptAllFrames();
  if (hr == E_FAIL) {
    // Without the crypto library the library's own message reaches the client.
    EXPECT_EQ(ErrorDescription(), L"Error: IdSSLOpenSSLHeaders are not loaded.");
    // A test run that provides the DLL wants the round trip: its absence is a fault then.
    const char* required = std::getenv("COFFER_REQUIRE_LIBCRYPTO");
    if (required != nullptr && std::string(required) == "1") {
      FAIL() << "COFFER_REQUIRE_LIBCRYPTO=1, but the server found no libcrypto-3-x64.dll";
    }
    GTEST_SKIP() << "no libcrypto DLL on this system: DES round trip not run";
  }
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(C->DecryptAllFrames(), S_OK);
  Var text;
  EXPECT_EQ(C->GetStringByName(Var(L"Secret").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"plain text");
}

TEST_F(Server, EncapsulatedObjects) {
  std::wstring source = Path(L"object.txt");
  {
    // The braces close the file before the server opens it.
    coffer::TFileStream out(ToString(source), coffer::fmCreate);
    out.WriteBuffer("object bytes", 12);
  }
  // G is the first frame of the container, so the by-index calls further down reach it as index 0.
  ASSERT_EQ(C->SetGEOBByName(Var(L"G").v, Var(source).v, Var(L"text/plain").v, Var(L"object.txt").v,
                             Var(L"an object").v),
            S_OK);
  Var mime, name, content;
  std::wstring copy = Path(L"copy.txt");
  ASSERT_EQ(C->GetGEOBByName(Var(L"G").v, Var(copy).v, mime.out(), name.out(), content.out()),
            S_OK);
  EXPECT_EQ(mime.Text(), L"text/plain");
  EXPECT_EQ(name.Text(), L"object.txt");
  EXPECT_EQ(content.Text(), L"an object");
  EXPECT_EQ(std::filesystem::file_size(copy), 12u);

  // A missing file by index: S_FALSE and the frame as it was; by name: an error.
  LPSTR before = nullptr, after = nullptr;
  UINT64 beforeSize = 0, afterSize = 0;
  C->GetBytesByIndex(0, &before, &beforeSize);
  // Copied at once: the address points into data of the server, and the setter tried next may
  // replace what it points to.
  std::string kept(before, beforeSize);
  std::wstring missing = Path(L"missing.txt");
  EXPECT_EQ(C->SetGEOBByIndex(0, Var(missing).v, Var(L"x/y").v, Var(L"n").v, Var(L"c").v), S_FALSE);
  C->GetBytesByIndex(0, &after, &afterSize);
  EXPECT_EQ(std::string(after, afterSize), kept);
  EXPECT_EQ(C->SetGEOBByName(Var(L"G").v, Var(missing).v, Var(L"x/y").v, Var(L"n").v, Var(L"c").v),
            E_FAIL);

  // A frame without data gives no object: S_FALSE, outputs empty.
  Ref<ICofferFrame> empty = AddFrame(C.get(), L"Empty");
  EXPECT_EQ(empty->GetAsGEOB(Var(Path(L"none.txt")).v, mime.out(), name.out(), content.out()),
            S_FALSE);
  // The mime VARIANT held text from the earlier call. out() cleared it, and the server added
  // nothing when it answered S_FALSE.
  EXPECT_EQ(V_VT(&mime.v), VT_EMPTY);
  // The same frame takes an object afterwards, so the S_FALSE above was about its missing data,
  // not about the frame.
  EXPECT_EQ(empty->SetAsGEOB(Var(source).v, Var(L"a/b").v, Var(L"f").v, Var(L"d").v), S_OK);
  ASSERT_EQ(empty->GetAsGEOB(Var(copy).v, mime.out(), name.out(), content.out()), S_OK);
  EXPECT_EQ(mime.Text(), L"a/b");
}

// ---- Look-ups and hand-outs
// ----------------------------------------------------------------------

TEST_F(Server, LookupsThatFindNothingAnswerSFalse) {
  // With one frame in the list, index 0 is the only valid one, and index 1 is the first past the
  // end.
  AddFrame(C.get(), L"Only");
  using Lookup = HRESULT (*)(ICoffer*, VARIANT*);
  struct Case {
    const char* name;
    Lookup call;
  } cases[] = {
      {"GetFrameByName",
       [](ICoffer* c, VARIANT* o) { return c->GetFrameByName(Var(L"None").v, o); }},
      {"FindFrame", [](ICoffer* c, VARIANT* o) { return c->FindFrame(Var(L"A->None").v, o); }},
      {"GetFrameByIndex -1", [](ICoffer* c, VARIANT* o) { return c->GetFrameByIndex(-1, o); }},
      {"GetFrameByIndex Count", [](ICoffer* c, VARIANT* o) { return c->GetFrameByIndex(1, o); }},
  };
  for (const Case& c : cases) {
    // A frame look-up that finds nothing still writes its output: the number 1, typed VT_I4. The
    // stream look-ups below leave theirs empty instead, so a client cannot treat both alike.
    Var out;
    EXPECT_EQ(c.call(C.get(), out.out()), S_FALSE) << c.name;
    EXPECT_EQ(V_VT(&out.v), VT_I4) << c.name;
    EXPECT_EQ(V_I4(&out.v), 1) << c.name;
  }
  Var stream;
  EXPECT_EQ(C->GetStreamByName(Var(L"None").v, stream.out()), S_FALSE);
  EXPECT_EQ(V_VT(&stream.v), VT_EMPTY);
  EXPECT_EQ(C->GetStreamByIndex(1, stream.out()), S_FALSE);

  // Both outputs start with values that are wrong for an empty answer, so the null and the zero
  // must come from the server. The address 1 is never read through.
  LPSTR data = reinterpret_cast<LPSTR>(1);
  UINT64 size = 7;
  EXPECT_EQ(C->GetBytesByIndex(1, &data, &size), S_FALSE);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(C->GetBytesByName(Var(L"None").v, &data, &size), S_FALSE);
  EXPECT_EQ(C->DeleteFrameByName(Var(L"None").v), S_FALSE);
  EXPECT_EQ(C->DeleteFrameByIndex(5), DISP_E_BADINDEX);  // the library checks this index

  Var found;
  // The two failed deletions removed nothing: the frame is still at index 0 under its name.
  ASSERT_EQ(C->GetFrameByIndex(0, found.out()), S_OK);
  Var id;
  EXPECT_EQ(FrameIn(found)->get_ID(id.out()), S_OK);
  EXPECT_EQ(id.Text(), L"Only");
}

TEST_F(Server, TwoHandOutsOfOneFrameShareIt) {
  AddFrame(C.get(), L"Shared");
  Var a, b;
  ASSERT_EQ(C->GetFrameByName(Var(L"Shared").v, a.out()), S_OK);
  ASSERT_EQ(C->GetFrameByName(Var(L"Shared").v, b.out()), S_OK);
  // Each look-up makes a new COM object, so different pointers do not mean different frames.
  EXPECT_NE(V_DISPATCH(&a.v), V_DISPATCH(&b.v));
  // Written through one object and read through the other: the text lives in the frame, and the
  // hand-outs keep no copy.
  ASSERT_EQ(FrameIn(a)->SetAsString(Var(L"seen").v), S_OK);
  Var text;
  EXPECT_EQ(FrameIn(b)->GetAsString(text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"seen");
}

// ---- Values through the frame object ------------------------------------------------------------

TEST_F(Server, FrameValueMembers) {
  Ref<ICofferFrame> f = AddFrame(C.get(), L"V");
  // Integers come back signed in the width they were stored with: 200 in 8 bits is 200 - 256 =
  // -56, and 65535 in 16 bits is -1. The 64-bit case needs more than 32 bits, so a narrowed
  // argument would show.
  struct Case {
    const char* name;
    HRESULT (*set)(ICofferFrame*);
    LONGLONG integer;
    double real;
  } cases[] = {
      {"Integer8 200", [](ICofferFrame* f) { return f->SetAsInteger8(200); }, -56, 0},
      {"Integer16 65535", [](ICofferFrame* f) { return f->SetAsInteger16(65535); }, -1, 0},
      {"Integer32", [](ICofferFrame* f) { return f->SetAsInteger32(-123456); }, -123456, 0},
      {"Integer64", [](ICofferFrame* f) { return f->SetAsInteger64(-(1LL << 40)); }, -(1LL << 40),
       0},
      {"Float32 1.5", [](ICofferFrame* f) { return f->SetAsFloat32(1.5f); }, 0, 1.5},
      {"Float64", [](ICofferFrame* f) { return f->SetAsFloat64(-2.25); }, 0, -2.25},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(c.set(f.get()), S_OK) << c.name;
    Var value;
    // A real of 0 marks an integer case, so a float case must not use 0. The float values are
    // exact in binary and can be compared for equality.
    if (c.real == 0) {
      ASSERT_EQ(f->GetAsInteger(value.out()), S_OK) << c.name;
      EXPECT_EQ(V_VT(&value.v), VT_I8) << c.name;
      EXPECT_EQ(V_I8(&value.v), c.integer) << c.name;
    } else {
      ASSERT_EQ(f->GetAsFloat(value.out()), S_OK) << c.name;
      EXPECT_EQ(V_VT(&value.v), VT_R8) << c.name;
      EXPECT_EQ(V_R8(&value.v), c.real) << c.name;
    }
  }

  // The [out] 64-bit and float members of the list.
  C->SetInteger64ByName(Var(L"I").v, -5);
  C->SetFloat64ByName(Var(L"F").v, 0.75);
  C->SetFloat32ByName(Var(L"G").v, 2.5f);
  INT64 integer = 0;
  double real = 0;
  float single = 0;
  UINT64 typeCount = 0;
  EXPECT_EQ(C->GetIntegerByName(Var(L"I").v, &integer), S_OK);
  EXPECT_EQ(integer, -5);
  EXPECT_EQ(C->GetFloat64ByName(Var(L"F").v, &real), S_OK);
  EXPECT_EQ(real, 0.75);
  EXPECT_EQ(C->GetFloat32ByName(Var(L"F").v, &single), S_OK);  // an 8-byte value narrowed
  EXPECT_EQ(single, 0.75f);
  EXPECT_EQ(C->GetFloat32ByIndex(3, &single), S_OK);
  EXPECT_EQ(single, 2.5f);
  // The count is taken per name: four frames are in the list, but only one is called I.
  EXPECT_EQ(C->FrameTypeCount(Var(L"I").v, &typeCount), S_OK);
  EXPECT_EQ(typeCount, 1u);
}

TEST_F(Server, FrameHeaderFieldsAreStoredUnchecked) {
  Ref<ICofferFrame> f = AddFrame(C.get(), L"H");
  ASSERT_EQ(f->SetAsString(Var(L"data").v), S_OK);
  LPSTR before = nullptr;
  UINT64 beforeSize = 0;
  ASSERT_EQ(f->GetAsBytes(&before, &beforeSize), S_OK);
  // Kept as a copy, to compare with the bytes after the header fields have changed.
  std::string plain(before, beforeSize);

  ::TCofferFrameType type{};
  EXPECT_EQ(f->put_FrameType(static_cast<::TCofferFrameType>(99)), S_OK);
  EXPECT_EQ(f->get_FrameType(&type), S_OK);
  EXPECT_EQ(static_cast<int>(type), 99);
  EXPECT_EQ(f->put_Compressed(0x101), S_OK);  // low 8 bits: 1
  LONG compressed = 0;
  EXPECT_EQ(f->get_Compressed(&compressed), S_OK);
  EXPECT_EQ(compressed, 1);
  LPSTR after = nullptr;
  UINT64 afterSize = 0;
  ASSERT_EQ(f->GetAsBytes(&after, &afterSize), S_OK);
  // Setting Compressed changes the flag alone. The data is neither compressed nor expanded, so the
  // bytes are the same as before.
  EXPECT_EQ(std::string(after, afterSize), plain);

  // The new name counts at once for look-ups in the container: the old one finds nothing, the new
  // one finds this frame.
  EXPECT_EQ(f->put_ID(Var(L"Renamed").v), S_OK);
  Var found;
  EXPECT_EQ(C->GetFrameByName(Var(L"H").v, found.out()), S_FALSE);
  EXPECT_EQ(C->GetFrameByName(Var(L"Renamed").v, found.out()), S_OK);

  // The value needs more than 32 bits and is negative, so a cut or unsigned field would not give
  // it back.
  EXPECT_EQ(f->put_GroupIdentifier(-(1LL << 35)), S_OK);
  INT64 group = 0;
  EXPECT_EQ(f->get_GroupIdentifier(&group), S_OK);
  EXPECT_EQ(group, -(1LL << 35));

  UINT64 index = 9;
  AddFrame(C.get(), L"Second");
  Var second;
  ASSERT_EQ(C->GetFrameByName(Var(L"Second").v, second.out()), S_OK);
  EXPECT_EQ(FrameIn(second)->get_Index(&index), S_OK);
  // The renamed frame keeps index 0, so Second stands at 1. The 9 set above would show a call that
  // wrote nothing.
  EXPECT_EQ(index, 1u);
}

TEST_F(Server, GroupingContextNarrowsAndWidens) {
  LONG value = 0;
  // All bits are set in -1, so a lost sign would show on the way back: an unsigned byte, for
  // example, would read as 255.
  EXPECT_EQ(C->put_GroupingContext(-1), S_OK);
  EXPECT_EQ(C->get_GroupingContext(&value), S_OK);
  EXPECT_EQ(value, -1);
}

// ---- Text crossing the interface
// ------------------------------------------------------------------

TEST_F(Server, TextArguments) {
  // Embedded NULs reach the library (which stores text lists with a separator of its own),
  // and what it answers comes back whole.
  std::wstring withNul(L"a\0b", 3);
  ASSERT_EQ(C->SetStringByName(Var(L"N").v, Var(withNul).v), S_OK);
  Var text;
  ASSERT_EQ(C->GetStringByName(Var(L"N").v, text.out()), S_OK);
  coffer::TCoffer library;
  library.SetText(u"N", ToString(withNul));
  EXPECT_EQ(text.Text(), ToWide(library.GetText(u"N")));
  // The library's answer is one unit longer than the three given. That is why the expected text
  // above comes from the library and not from the input.
  EXPECT_EQ(text.Text().size(), 4u);
  ASSERT_EQ(C->SetBytesByName(Var(L"B").v, const_cast<LPSTR>("x"), 1), S_OK);
  Var id;
  ASSERT_EQ(C->AddFrame(Var(std::wstring(L"n\0d", 3)).v, id.out()), S_OK);
  Var readId;
  ASSERT_EQ(FrameIn(id)->get_ID(readId.out()), S_OK);
  // Unlike the text value above, a frame ID comes back exactly as given, with its NUL and all
  // three units.
  EXPECT_EQ(readId.Text(), std::wstring(L"n\0d", 3));

  // A null BSTR and an empty VARIANT are empty text; a number becomes its text; a VARIANT
  // by reference is read through.
  Var nullText;
  // The type says text while the pointer is null, which COM treats as an empty string. Clearing
  // such a VARIANT later is harmless.
  V_VT(&nullText.v) = VT_BSTR;
  V_BSTR(&nullText.v) = nullptr;
  EXPECT_EQ(C->SetStringByName(Var(L"E").v, nullText.v), S_OK);
  EXPECT_EQ(C->GetStringByName(Var(L"E").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"");
  EXPECT_EQ(C->SetStringByName(Var(L"Num").v, Var::Int(42).v), S_OK);
  EXPECT_EQ(C->GetStringByName(Var(L"Num").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"42");
  Var target(L"by reference");
  // A plain VARIANT, not a Var, because it only borrows target. It must not outlive target and has
  // nothing to free.
  VARIANT byRef;
  VariantInit(&byRef);
  V_VT(&byRef) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&byRef) = &target.v;
  EXPECT_EQ(C->SetStringByName(Var(L"Ref").v, byRef), S_OK);
  EXPECT_EQ(C->GetStringByName(Var(L"Ref").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"by reference");

  // What cannot become text is a type mismatch with a message.
  Var null;
  V_VT(&null.v) = VT_NULL;
  EXPECT_EQ(C->SetStringByName(Var(L"X").v, null.v), DISP_E_TYPEMISMATCH);
  EXPECT_FALSE(ErrorDescription().empty());
  Ref<IStream> stream = MemoryStream();
  EXPECT_EQ(C->SetStringByName(Var(L"X").v, Var::Of(stream.get()).v), DISP_E_TYPEMISMATCH);
}

TEST_F(Server, LanguageCodes) {
  // A code is cut or filled with spaces to three bytes, so "e" is stored as 65 20 20. Reading
  // gives the spaces back, and an empty code reads as three of them.
  struct Case {
    const wchar_t* given;
    uint8_t stored[3];
    const wchar_t* readBack;
  } cases[] = {
      {L"e", {0x65, 0x20, 0x20}, L"e  "},
      {L"english", {0x65, 0x6E, 0x67}, L"eng"},
      {L"", {0x20, 0x20, 0x20}, L"   "},
  };
  // Each pass sets the same frame L again, so a code also has to replace the longer or shorter one
  // before it.
  for (const Case& c : cases) {
    ASSERT_EQ(
        C->SetTextInformationLanByName(Var(L"L").v, Var(L"desc").v, Var(L"text").v, Var(c.given).v),
        S_OK);
    Var description, text, language;
    ASSERT_EQ(
        C->GetTextInformationLanByName(Var(L"L").v, description.out(), text.out(), language.out()),
        S_OK);
    EXPECT_EQ(description.Text(), L"desc");
    EXPECT_EQ(text.Text(), L"text");
    EXPECT_EQ(language.Text(), c.readBack);
    Var frame;
    C->GetFrameByName(Var(L"L").v, frame.out());
    Ref<ICofferFrame> f = FrameIn(frame);
    // The frame member gives the text first.
    ASSERT_EQ(f->GetAsTextInformationLan(text.out(), description.out(), language.out()), S_OK);
    EXPECT_EQ(text.Text(), L"text");
    EXPECT_EQ(description.Text(), L"desc");
  }
  coffer::TCoffer library;
  // The stored bytes, through the library's reader of the saved container.
  std::wstring file = Path(L"lan.cofr");
  // The loop ended with the empty code, so "e" is set again before saving; the bytes compared at
  // the end belong to this call.
  ASSERT_EQ(C->SetTextInformationLanByName(Var(L"L").v, Var(L"d").v, Var(L"t").v, Var(L"e").v),
            S_OK);
  ASSERT_EQ(C->SaveToFile(Var(file).v, VARIANT_TRUE), S_OK);
  ASSERT_EQ(library.LoadFromFile(ToString(file)), 0);
  coffer::TLanguageID id{};
  String description;
  library.GetTextInformationLan(u"L", id, description);
  EXPECT_EQ(id, (coffer::TLanguageID{0x65, 0x20, 0x20}));
}

// ---- Bytes
// -------------------------------------------------------------------------------------------

TEST_F(Server, BytesInAndOut) {
  // The NUL at offset 2 checks that lengths are used on the way in and out. A copy that stopped at
  // the terminator would give just "ab".
  const char raw[] = "ab\0cd";
  ASSERT_EQ(C->SetBytesByName(Var(L"B").v, const_cast<LPSTR>(raw), 5), S_OK);
  LPSTR data = nullptr;
  UINT64 size = 0;
  ASSERT_EQ(C->GetBytesByName(Var(L"B").v, &data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), std::string(raw, 5));
  // Setting fewer bytes than the frame held leaves nothing of the old ones: the size becomes 2.
  ASSERT_EQ(C->SetBytesByIndex(0, const_cast<LPSTR>(raw), 2), S_OK);
  ASSERT_EQ(C->GetBytesByIndex(0, &data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "ab");
  // A null address with a size is refused, without a crash.
  EXPECT_EQ(C->SetBytesByName(Var(L"B").v, nullptr, 3), E_POINTER);
  Ref<ICofferFrame> f = AddFrame(C.get(), L"F");
  EXPECT_EQ(f->SetAsBytes(nullptr, 1), E_POINTER);
  EXPECT_EQ(f->SetAsBytes(const_cast<LPSTR>(raw), 5), S_OK);
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(size, 5u);

  // A compressed frame hands out its compressed bytes.
  std::string long_text(1000, 'x');
  ASSERT_EQ(C->SetBytesByName(Var(L"Z").v, long_text.data(), long_text.size()), S_OK);
  ASSERT_EQ(C->CompressAllFrames(), S_OK);
  ASSERT_EQ(C->GetBytesByName(Var(L"Z").v, &data, &size), S_OK);
  EXPECT_LT(size, long_text.size());
  // Bytes are handed out as stored, so the frames have to be expanded before the original text can
  // be compared.
  ASSERT_EQ(C->DeCompressAllframes(), S_OK);
  ASSERT_EQ(C->GetBytesByName(Var(L"Z").v, &data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), long_text);
}

TEST_F(Server, VirtualFramesBecomeResidentWhenBytesAreHandedOut) {
  std::wstring file = Path(L"payload.bin");
  {
    // The braces close the file, so that the server can open it by name.
    coffer::TFileStream out(ToString(file), coffer::fmCreate);
    out.WriteBuffer("file bytes", 10);
  }
  ASSERT_EQ(C->AddFrameFromFile(Var(L"V").v, Var(file).v), S_OK);
  LPSTR data = nullptr;
  UINT64 size = 0;
  ASSERT_EQ(C->GetBytesByName(Var(L"V").v, &data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "file bytes");

  Ref<ICofferFrame> f = AddFrame(C.get(), L"FromFile");
  ASSERT_EQ(f->SetFromFile(Var(file).v), S_OK);
  ::TCofferFrameType type{};
  EXPECT_EQ(f->get_FrameType(&type), S_OK);
  EXPECT_EQ(type, cfftBinary);
  // This hand-out brings the file's bytes into memory. It has to come before the file is removed,
  // or the later read would have nothing left to read from.
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "file bytes");
  // The file is no longer needed: the bytes are in memory.
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "file bytes");

  // A missing file is refused without harming the frame: the copy written below still has the 10
  // bytes loaded earlier.
  EXPECT_EQ(f->SetFromFile(Var(Path(L"absent.bin")).v), E_FAIL);
  EXPECT_FALSE(ErrorDescription().empty());
  std::wstring copy = Path(L"copy.bin");
  ASSERT_EQ(f->GetToFile(Var(copy).v), S_OK);
  EXPECT_EQ(std::filesystem::file_size(copy), 10u);
}

// ---- Streams
// ----------------------------------------------------------------------------------------

TEST_F(Server, StreamViewFollowsTheCurrentPayload) {
  Ref<ICofferFrame> f = AddFrame(C.get(), L"S");
  ASSERT_EQ(f->SetAsBytes(const_cast<LPSTR>("first"), 5), S_OK);
  Var streamVar;
  ASSERT_EQ(f->GetAsStream(streamVar.out()), S_OK);
  ASSERT_EQ(V_VT(&streamVar.v), VT_UNKNOWN);
  Ref<IStream> view;
  // The VARIANT holds a plain IUnknown, so the stream interface is asked for, which also gives the
  // view a reference of its own.
  ASSERT_EQ(
      V_UNKNOWN(&streamVar.v)->QueryInterface(IID_IStream, reinterpret_cast<void**>(view.put())),
      S_OK);
  std::vector<uint8_t> bytes = StreamBytes(view.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");

  // A setter replaces the payload; the view reads the new one.
  ASSERT_EQ(f->SetAsBytes(const_cast<LPSTR>("second!"), 7), S_OK);
  bytes = StreamBytes(view.get());
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second!");

  // Writing through the view changes the frame.
  LARGE_INTEGER zero{};
  // Reading everything left the view at position 7. Without this seek the write would append to
  // the data instead of replacing its first byte.
  view->Seek(zero, STREAM_SEEK_SET, nullptr);
  ULONG written = 0;
  ASSERT_EQ(view->Write("S", 1, &written), S_OK);
  LPSTR data = nullptr;
  UINT64 size = 0;
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "Second!");

  // Reading past the end is a short read (S_FALSE), not an error.
  char buffer[16];
  ULONG read = 0;
  LARGE_INTEGER five{};
  five.QuadPart = 5;
  // From position 5 only 2 of the 7 bytes are left for a buffer of 16, so the read is short.
  view->Seek(five, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(view->Read(buffer, sizeof buffer, &read), S_FALSE);
  EXPECT_EQ(read, 2u);

  // Once the frame is gone the view says so.
  ASSERT_EQ(f->Delete(), S_OK);
  EXPECT_EQ(view->Read(buffer, 1, &read), RPC_E_DISCONNECTED);
}

// A client stream that hands out its bytes a few at a time, answering S_FALSE on short reads, or
// fails every call.
class TrickleStream : public IStream {
 public:
  // fail: every read fails, and every seek too unless seekable.
  TrickleStream(std::string bytes, bool fail, bool seekable = false)
      : FBytes(std::move(bytes)), FFail(fail), FFailSeek(fail && !seekable) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IStream) ||
        IsEqualIID(riid, IID_ISequentialStream)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++FRefs; }
  ULONG STDMETHODCALLTYPE Release() override { return --FRefs; }  // lives on the test's stack
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG count, ULONG* read) override {
    // Fails before it touches the buffer or the count, so a reader has nothing but the error code
    // to go by.
    if (FFail) return STG_E_READFAULT;
    // The least of the request, 3 and what is left: 16 bytes read with a large buffer come as 3,
    // 3, 3, 3, 3, 1 and then 0. The subtraction is unsigned, so the position must not lie past the
    // end.
    ULONG n = std::min<ULONG>({count, 3, static_cast<ULONG>(FBytes.size() - FPos)});
    std::memcpy(buffer, FBytes.data() + FPos, n);
    FPos += n;
    if (read) *read = n;
    // With a request above 3, every read answers S_FALSE, also in the middle of the data. A reader
    // that took S_FALSE for the end would stop after 3 bytes.
    return n < count ? S_FALSE : S_OK;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override {
    return STG_E_ACCESSDENIED;
  }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* pos) override {
    // Has a flag of its own, so that a stream can let the reader rewind and fail only at the first
    // read.
    if (FFailSeek) return STG_E_SEEKERROR;
    LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                    : origin == STREAM_SEEK_CUR ? FPos
                                                : FBytes.size();
    FPos = static_cast<size_t>(base + move.QuadPart);
    if (pos) pos->QuadPart = FPos;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*,
                                   ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }
  // Starts at one for the test itself. Public, because the tests compare it with 1 afterwards to
  // find references that were not given back.
  ULONG FRefs = 1;

 private:
  std::string FBytes;
  bool FFail, FFailSeek;
  size_t FPos = 0;
};

TEST_F(Server, ClientStreams) {
  // S_FALSE short reads are success; the copy starts at 0 whatever the position.
  TrickleStream trickle("0123456789abcdef", false);
  LARGE_INTEGER end{};
  // Moves to position 16, the end. A server that copied from the current position would write an
  // empty file.
  trickle.Seek(end, STREAM_SEEK_END, nullptr);
  std::wstring file = Path(L"copied.bin");
  ASSERT_EQ(C->SaveIStreamToFile(Var::Of(&trickle).v, Var(file).v), S_OK);
  EXPECT_EQ(std::filesystem::file_size(file), 16u);

  // A failing client stream is an error with a message, not a crash.
  TrickleStream failing("x", true);
  EXPECT_EQ(C->SaveIStreamToFile(Var::Of(&failing).v, Var(Path(L"f.bin")).v), E_FAIL);
  EXPECT_FALSE(ErrorDescription().empty());
  EXPECT_EQ(trickle.FRefs, 1u);  // every reference the server took is back
  EXPECT_EQ(failing.FRefs, 1u);

  // A stream whose reads fail leaves an existing target whole.
  TrickleStream unreadable("0123456789", true, true);
  EXPECT_EQ(C->SaveIStreamToFile(Var::Of(&unreadable).v, Var(file).v), E_FAIL);
  EXPECT_FALSE(ErrorDescription().empty());
  EXPECT_EQ(std::filesystem::file_size(file), 16u);
  EXPECT_EQ(unreadable.FRefs, 1u);

  // A VARIANT without IStream.
  EXPECT_EQ(C->SaveIStreamToFile(Var(L"text").v, Var(file).v), DISP_E_TYPEMISMATCH);

  // A virtual frame over a client stream reads it; the frame keeps its own reference.
  Ref<IStream> stream = MemoryStream({'v', 'i', 'r', 't'});
  Var frame;
  ASSERT_EQ(C->AddFrameVirtual(Var(L"Virt").v, Var::Of(stream.get()).v, frame.out()), S_OK);
  Ref<ICofferFrame> f = FrameIn(frame);
  // The temporary VARIANT is gone already and the test's reference goes here, so only the frame
  // keeps the stream alive for the read below.
  stream.Reset();
  Var text;
  LPSTR data = nullptr;
  UINT64 size = 0;
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "virt");

  // A frame that would read its own data through views is refused and keeps its data.
  Var ownView, otherFrame, otherView;
  ASSERT_EQ(f->GetAsStream(ownView.out()), S_OK);
  EXPECT_EQ(f->SetAsStream(ownView.v), E_FAIL);
  // Second takes its data from a view of f. Making f read a view of Second would then close a loop
  // through two frames, which a check of the direct frame alone would miss.
  ASSERT_EQ(C->AddFrameVirtual(Var(L"Second").v, ownView.v, otherFrame.out()), S_OK);
  ASSERT_EQ(FrameIn(otherFrame)->GetAsStream(otherView.out()), S_OK);
  EXPECT_EQ(f->SetAsStream(otherView.v), E_FAIL);
  // The refused calls must have left the frame's old data in place.
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "virt");

  // SetAsStream: the frame's data becomes the client's stream.
  Ref<IStream> other = MemoryStream({'n', 'e', 'w'});
  ASSERT_EQ(f->SetAsStream(Var::Of(other.get()).v), S_OK);
  ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
  EXPECT_EQ(std::string(data, size), "new");
}

// ---- Objects whose frame or list is gone
// -----------------------------------------------------------

TEST_F(Server, StaleObjectsAreDisconnected) {
  std::wstring saved = Path(L"reload.cofr");
  {
    Ref<ICoffer> c = NewContainer();
    // The saved file is what the LoadFile case below loads; the writer is released at the end of
    // this block.
    c->SetStringByName(Var(L"A").v, Var(L"1").v);
    ASSERT_EQ(c->SaveToFile(Var(saved).v, VARIANT_TRUE), S_OK);
  }
  // Each case removes frame A in another way, and the same checks follow. The lambdas are plain
  // function pointers and capture nothing, so they get the test, the container and the frame as
  // arguments.
  struct Case {
    const char* name;
    void (*gone)(Server&, Ref<ICoffer>&, ICofferFrame*);
  } cases[] = {
      {"Delete", [](Server&, Ref<ICoffer>&, ICofferFrame* f) { f->Delete(); }},
      {"DeleteFrameByName",
       [](Server&, Ref<ICoffer>& c, ICofferFrame*) { c->DeleteFrameByName(Var(L"A").v); }},
      {"DeleteFrameByIndex",
       [](Server&, Ref<ICoffer>& c, ICofferFrame*) { c->DeleteFrameByIndex(0); }},
      {"DeleteAllFrames", [](Server&, Ref<ICoffer>& c, ICofferFrame*) { c->DeleteAllFrames(); }},
      {"LoadFile", [](Server& s, Ref<ICoffer>& c,
                      ICofferFrame*) { c->LoadFile(Var(s.Path(L"reload.cofr")).v); }},
      {"AssignFrames",
       [](Server& s, Ref<ICoffer>& c, ICofferFrame*) {
         // Only the loss of A matters here: taking over the frames of another container drops
         // those the container had.
         Ref<ICoffer> other = s.NewContainer();
         other->SetStringByName(Var(L"B").v, Var(L"2").v);
         c->AssignFrames(Var::Of(other.get()).v);
       }},
      {"container released", [](Server&, Ref<ICoffer>& c, ICofferFrame*) { c.Reset(); }},
  };
  for (const Case& c : cases) {
    Ref<ICoffer> coffer = NewContainer();
    coffer->SetStringByName(Var(L"A").v, Var(L"1").v);
    Var frameVar, subVar, streamVar;
    ASSERT_EQ(coffer->GetFrameByName(Var(L"A").v, frameVar.out()), S_OK);
    Ref<ICofferFrame> frame = FrameIn(frameVar);
    // Sub lies in the list of A itself, so it has to go together with its parent.
    frame->SetStringByName(Var(L"Sub").v, Var(L"s").v);
    ASSERT_EQ(frame->GetFrameByName(Var(L"Sub").v, subVar.out()), S_OK);
    Ref<ICofferFrame> sub = FrameIn(subVar);
    ASSERT_EQ(frame->GetAsStream(streamVar.out()), S_OK);
    Ref<IStream> view;
    V_UNKNOWN(&streamVar.v)->QueryInterface(IID_IStream, reinterpret_cast<void**>(view.put()));
    // Drops the VARIANTs' references, so that frame, sub and view alone stand for what a client
    // still holds.
    streamVar.out();
    frameVar.out();
    subVar.out();

    // The container may be null from here on, so the checks below use just the frame, the
    // sub-frame and the view.
    c.gone(*this, coffer, frame.get());

    Var id;
    INT64 count = 0;
    EXPECT_EQ(frame->get_ID(id.out()), RPC_E_DISCONNECTED) << c.name;
    // Read directly after the failed call, before another one can replace the message.
    EXPECT_FALSE(ErrorDescription().empty()) << c.name;
    EXPECT_EQ(frame->get_Count(&count), RPC_E_DISCONNECTED) << c.name;
    // This object's own frame was not deleted directly; its parent was, and it reports the same
    // error.
    EXPECT_EQ(sub->GetAsString(id.out()), RPC_E_DISCONNECTED) << c.name;
    EXPECT_EQ(frame->SetAsString(Var(L"x").v), RPC_E_DISCONNECTED) << c.name;
    char b;
    ULONG read = 0;
    EXPECT_EQ(view->Read(&b, 1, &read), RPC_E_DISCONNECTED) << c.name;
    // Every member of the view, also those that need no data.
    LARGE_INTEGER zero{};
    STATSTG stat{};
    Ref<IStream> clone;
    EXPECT_EQ(view->Seek(zero, STREAM_SEEK_SET, nullptr), RPC_E_DISCONNECTED) << c.name;
    EXPECT_EQ(view->Stat(&stat, STATFLAG_NONAME), RPC_E_DISCONNECTED) << c.name;
    EXPECT_EQ(view->Commit(STGC_DEFAULT), RPC_E_DISCONNECTED) << c.name;
    EXPECT_EQ(view->Clone(clone.put()), RPC_E_DISCONNECTED) << c.name;
    // A refused Clone hands out no object, so there is nothing to release.
    EXPECT_FALSE(clone) << c.name;
  }
}

TEST_F(Server, ObjectsMadeByTheirFactoriesReferToNothing) {
  Ref<ICofferFrame> frame = Create<ICofferFrame>(CLSID_CofferFrame, IID_ICofferFrame);
  Ref<ICofferFrames> list = Create<ICofferFrames>(CLSID_CofferFrames, IID_ICofferFrames);
  ASSERT_TRUE(frame && list);
  Var out;
  INT64 count = 0;
  // An object made by its factory has never had a frame, and answers in the same way as one whose
  // frame is gone.
  EXPECT_EQ(frame->GetAsString(out.out()), RPC_E_DISCONNECTED);
  EXPECT_EQ(frame->get_Count(&count), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->get_Count(&count), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->AddFrame(Var(L"A").v, out.out()), RPC_E_DISCONNECTED);
  // Neither is a list to copy from.
  EXPECT_EQ(C->AssignFrames(Var::Of(list.get()).v), RPC_E_DISCONNECTED);
}

// ---- Queries and shared lists
// ----------------------------------------------------------------------

TEST_F(Server, QueriesHandOutListsThatOwnNoFrames) {
  // Three frames share the name Item, and their N values are 10, 9 and 8 in this order.
  for (int i = 0; i < 3; ++i) {
    Var item;
    ASSERT_EQ(C->AddFrame(Var(L"Item").v, item.out()), S_OK);
    FrameIn(item)->SetInteger32ByName(Var(L"N").v, 10 - i);
  }
  Var result;
  ASSERT_EQ(C->FilterByIntegerRange(Var(L"Item").v, Var(L"N").v, 8, 11, result.out()), S_OK);
  Ref<ICofferFrames> list = ListIn(result);
  INT64 count = 0;
  EXPECT_EQ(list->get_Count(&count), S_OK);
  // 8 lies on the lower bound of the range and is not counted, which leaves 10 and 9. An inclusive
  // bound would give 3.
  EXPECT_EQ(count, 2);
  ASSERT_EQ(C->SortByInteger(Var(L"N").v, VARIANT_TRUE, result.out()), S_OK);
  Ref<ICofferFrames> sorted = ListIn(result);
  Var first;
  ASSERT_EQ(sorted->GetFrameByIndex(0, first.out()), S_OK);
  INT64 n = 0;
  EXPECT_EQ(FrameIn(first)->GetIntegerByName(Var(L"N").v, &n), S_OK);
  // VARIANT_TRUE sorts upwards, so the frame added last, with 8, comes first. The container keeps
  // its own order, as the result is a separate list.
  EXPECT_EQ(n, 8);
  // Both lists and the VARIANT are released before the count is taken: a list that owned its
  // frames would have deleted them, and the container would no longer have 3.
  list.Reset();
  sorted.Reset();
  result.out();
  EXPECT_EQ(C->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);
  // Sorting by a name that no frame has is no error.
  EXPECT_EQ(C->SortFramesByString(Var(L"Missing").v, VARIANT_TRUE), S_OK);

  // A query result whose frames are gone with their container.
  ASSERT_EQ(C->FilterByIntegerRange(Var(L"Item").v, Var(L"N").v, 0, 100, result.out()), S_OK);
  list = ListIn(result);
  result.out();
  // Only the query result is left now. It does not keep the container alive, so the three frames
  // it refers to go here.
  C.Reset();
  Var gone;
  LPSTR data = nullptr;
  UINT64 size = 0;
  // All three indexes were valid in the result, and each is tried through a different member.
  EXPECT_EQ(list->GetFrameByIndex(0, gone.out()), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->GetBytesByIndex(1, &data, &size), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->GetStreamByIndex(2, gone.out()), RPC_E_DISCONNECTED);
  // Not a count of frames that are gone, nor an empty text: the list itself is stale.
  EXPECT_EQ(list->get_Count(&count), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->GetStringByName(Var(L"Item").v, gone.out()), RPC_E_DISCONNECTED);
  EXPECT_EQ(list->FrameTypeCount(Var(L"Item").v, &size), RPC_E_DISCONNECTED);
}

// A frame reading a view of a frame that is gone fails as the view does: its data is not
// an empty text, and a file written from it keeps what it held.
TEST_F(Server, FrameOverAGoneViewIsDisconnected) {
  std::wstring target = Path(L"kept.bin");
  { std::ofstream(std::filesystem::path(target), std::ios::binary) << "old"; }
  Ref<ICoffer> source = NewContainer();
  source->SetStringByName(Var(L"Src").v, Var(L"data").v);
  Var view, frameVar;
  ASSERT_EQ(source->GetStreamByName(Var(L"Src").v, view.out()), S_OK);
  ASSERT_EQ(C->AddFrameVirtual(Var(L"V").v, view.v, frameVar.out()), S_OK);
  Ref<ICofferFrame> frame = FrameIn(frameVar);
  Var text;
  // Reading as text leaves V reading through the view. A hand-out of bytes would bring the data
  // into memory, and the error expected below would not come.
  ASSERT_EQ(frame->GetAsString(text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"data");
  // V keeps the view alive with a reference of its own, but the view does not keep the source.
  // Releasing the source therefore removes Src from under V.
  view.out();
  source.Reset();

  EXPECT_EQ(frame->GetAsString(text.out()), RPC_E_DISCONNECTED);
  EXPECT_FALSE(ErrorDescription().empty());
  EXPECT_EQ(C->GetStringByName(Var(L"V").v, text.out()), RPC_E_DISCONNECTED);
  EXPECT_EQ(C->GetStringByIndex(0, text.out()), RPC_E_DISCONNECTED);
  EXPECT_EQ(frame->GetToFile(Var(target).v), RPC_E_DISCONNECTED);
  std::ifstream in(std::filesystem::path(target), std::ios::binary);
  // The failed export must not have emptied or replaced the target before it found that the data
  // was gone.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
  // The frame itself is still there: its name answers.
  Var id;
  EXPECT_EQ(frame->get_ID(id.out()), S_OK);
}

// The adopter of a list does not own it: releasing it leaves the list and its frames with
// their owner, whether a container or one of its frames adopted the list.
TEST_F(Server, ReleasedAdopterLeavesTheSharedList) {
  C->SetStringByName(Var(L"A").v, Var(L"1").v);
  // The path makes a frame B with Deep inside it, so the container has two top-level frames, A and
  // B.
  C->SetStringByName(Var(L"B->Deep").v, Var(L"2").v);
  for (bool frameAdopts : {false, true}) {
    Ref<ICoffer> adopter = NewContainer();
    Ref<ICofferFrames> list;
    if (frameAdopts) {
      // The Ref ends with this block, but list is another interface of the same object and keeps
      // it alive.
      Ref<ICofferFrame> holder = AddFrame(adopter.get(), L"Holder");
      holder->QueryInterface(IID_ICofferFrames, reinterpret_cast<void**>(list.put()));
    } else {
      adopter->QueryInterface(IID_ICofferFrames, reinterpret_cast<void**>(list.put()));
    }
    ASSERT_EQ(list->AssignFramesByReference(Var::Of(C.get()).v), S_OK);
    // A frame added through the adopter lives in the shared list and stays there.
    ASSERT_EQ(list->SetStringByName(Var(L"Added").v, Var(L"3").v), S_OK);
    // Both references go, so the adopter is destroyed here. Had it owned the list, A and B would
    // be gone with it.
    list.Reset();
    adopter.Reset();
    INT64 count = 0;
    EXPECT_EQ(C->get_Count(&count), S_OK);
    // A and B plus Added, which the adopter put into the shared list.
    EXPECT_EQ(count, 3) << (frameAdopts ? "frame" : "container");
    Var text;
    ASSERT_EQ(C->GetStringByName(Var(L"B->Deep").v, text.out()), S_OK);
    EXPECT_EQ(text.Text(), L"2");
    Var added;
    ASSERT_EQ(C->GetFrameByName(Var(L"Added").v, added.out()), S_OK);
    ASSERT_EQ(FrameIn(added)->GetAsString(text.out()), S_OK);
    EXPECT_EQ(text.Text(), L"3");
    // Takes the list back to two frames, so the second pass can expect a count of 3 again.
    EXPECT_EQ(C->DeleteFrameByName(Var(L"Added").v), S_OK);
  }
  // Deleting through the adopter still empties the shared list, as documented.
  Ref<ICoffer> adopter = NewContainer();
  ASSERT_EQ(adopter->AssignFramesByReference(Var::Of(C.get()).v), S_OK);
  ASSERT_EQ(adopter->DeleteAllFrames(), S_OK);
  INT64 count = -1;
  EXPECT_EQ(C->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
}

// Containers that share each other's lists keep each other alive only while one of them is
// still in use: released, both go, and the file one of them holds open is free again.
TEST_F(Server, ContainersSharingEachOthersListsAreFreedTogether) {
  std::wstring file = Path(L"cycle.cofr");
  C->SetStringByName(Var(L"A").v, Var(L"1").v);
  ASSERT_EQ(C->SaveToFile(Var(file).v, VARIANT_TRUE), S_OK);
  for (int size : {2, 3}) {  // a pair, and a ring of three
    std::vector<Ref<ICoffer>> ring;
    for (int i = 0; i < size; ++i) ring.push_back(NewContainer());
    // This container keeps the file open for as long as it lives, so whether the file can be
    // deleted tells whether the container still exists.
    ASSERT_EQ(ring[0]->OpenFile(Var(file).v), S_OK);
    // Each container adopts the list of the next, and the last that of the first: with three, 0
    // takes from 1, 1 from 2 and 2 from 0.
    for (int i = 0; i < size; ++i)
      ASSERT_EQ(ring[i]->AssignFramesByReference(Var::Of(ring[(i + 1) % size].get()).v), S_OK);
    EXPECT_FALSE(DeleteFileW(file.c_str())) << "the open container holds the file";
    // The test gives up the opened container, but the last one in the ring has adopted its list
    // and still needs it.
    ring.erase(ring.begin());  // the others keep the opened one alive
    EXPECT_FALSE(DeleteFileW(file.c_str()));
    // Now the containers are referenced by each other alone. Plain reference counts would never
    // reach zero, so the file is free only if the server detects that the ring is no longer in
    // use.
    ring.clear();
    EXPECT_TRUE(DeleteFileW(file.c_str()))
        << size << " containers leaked, error " << GetLastError();
    // The file was deleted just now; the next pass needs it again.
    ASSERT_EQ(C->SaveToFile(Var(file).v, VARIANT_TRUE), S_OK);
  }
}

// The identifiers the server asks of its own objects hand out a reference like any other
// interface, and its release gives it back.
TEST_F(Server, PrivateInterfacesCountReferences) {
  // Release returns the count it leaves, so an AddRef followed by a Release reads the current
  // count without changing it.
  auto refs = [](IUnknown* unknown) {
    unknown->AddRef();
    return unknown->Release();
  };
  C->SetStringByName(Var(L"A").v, Var(L"1").v);
  Var frameVar, viewVar, resultVar;
  ASSERT_EQ(C->GetFrameByName(Var(L"A").v, frameVar.out()), S_OK);
  ASSERT_EQ(C->GetStreamByName(Var(L"A").v, viewVar.out()), S_OK);
  ASSERT_EQ(C->SortByString(Var(L"A").v, VARIANT_TRUE, resultVar.out()), S_OK);
  // The entries borrow their pointers. C and the three VARIANTs own the objects and have to
  // outlive the loop.
  const struct {
    const char* name;
    IUnknown* object;
    const IID& iid;
  } cases[] = {
      {"container", C.get(), coffer::com::IID_ICofferServerObject},
      {"frame", V_DISPATCH(&frameVar.v), coffer::com::IID_ICofferServerObject},
      {"query result", V_DISPATCH(&resultVar.v), coffer::com::IID_ICofferServerObject},
      {"stream view", V_UNKNOWN(&viewVar.v), coffer::com::IID_ICofferStreamView},
  };
  for (const auto& c : cases) {
    const ULONG before = refs(c.object);
    IUnknown* answer = nullptr;
    ASSERT_EQ(c.object->QueryInterface(c.iid, reinterpret_cast<void**>(&answer)), S_OK) << c.name;
    ASSERT_NE(answer, nullptr) << c.name;
    // Exactly one more reference, the one the query handed out. A server that skipped the AddRef
    // would lose the object at the Release below.
    EXPECT_EQ(refs(c.object), before + 1) << c.name;
    // An interface: its IUnknown is the object's identity.
    IUnknown* identity = nullptr;
    IUnknown* expected = nullptr;
    ASSERT_EQ(answer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    ASSERT_EQ(c.object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&expected)), S_OK);
    // COM asks that every interface of an object give the same IUnknown pointer, and the private
    // ones are no exception.
    EXPECT_EQ(identity, expected) << c.name;
    identity->Release();
    expected->Release();
    answer->Release();
    EXPECT_EQ(refs(c.object), before) << c.name;
  }
}

// A description quotes a huge file name by its head, its tail and its length.
TEST_F(Server, HugeFileNamesAreShortenedInMessages) {
  // 1 << 20 is 1,048,576 characters, far above the 32,767 Windows allows for a path, so no call
  // can create or open the file.
  const std::wstring huge = Path(L"head-") + std::wstring(1 << 20, L'x') + L"-tail.bin";
  Ref<IStream> stream = MemoryStream({'a'});
  Var frame;
  ASSERT_EQ(C->AddFrame(Var(L"F").v, frame.out()), S_OK);
  // The file members name the file itself; the replacing writers may name their temporary
  // file beside it, a little longer.
  const struct {
    const char* name;
    std::function<HRESULT()> call;
    bool namesTheFile;
  } cases[] = {
      {"SetFromFile", [&] { return FrameIn(frame)->SetFromFile(Var(huge).v); }, true},
      {"GetToFile", [&] { return FrameIn(frame)->GetToFile(Var(huge).v); }, false},
      {"SaveIStreamToFile",
       [&] { return C->SaveIStreamToFile(Var::Of(stream.get()).v, Var(huge).v); }, false},
  };
  for (const auto& c : cases) {
    // Only failure is asked for, as the exact code is not the subject of this test.
    EXPECT_TRUE(FAILED(c.call())) << c.name;
    const std::wstring description = ErrorDescription();
    EXPECT_LT(description.size(), 2100u) << c.name;
    EXPECT_NE(description.find(L"head-"), std::wstring::npos) << c.name;
    // The exact length is checked only where the message names the file itself. Otherwise the
    // search is for the words after the number, because a temporary name has a length of its own.
    const std::wstring length = c.namesTheFile ? std::to_wstring(huge.size()) : L"";
    EXPECT_NE(description.find(length + L" characters) "), std::wstring::npos)
        << c.name << ": " << description.substr(0, 300) << " ... "
        << description.substr(description.size() > 300 ? description.size() - 300 : 0);
  }
}

TEST_F(Server, SharedListKeepsItsOwnerAlive) {
  Ref<ICoffer> source = NewContainer();
  source->SetStringByName(Var(L"Kept").v, Var(L"alive").v);
  ASSERT_EQ(C->AssignFramesByReference(Var::Of(source.get()).v), S_OK);
  // C adopted the list of this container, and that must keep the container alive after the test
  // lets go of it.
  source.Reset();
  Var text;
  ASSERT_EQ(C->GetStringByName(Var(L"Kept").v, text.out()), S_OK);
  EXPECT_EQ(text.Text(), L"alive");
  // Lists that do not live as long as the container, and a frame adopting a list that holds
  // it, are refused and change nothing.
  Var item, result;
  // The frame goes into the adopted list, so frame and query below refer to a list that C does not
  // own itself.
  ASSERT_EQ(C->AddFrame(Var(L"Item").v, item.out()), S_OK);
  Ref<ICofferFrame> frame = FrameIn(item);
  frame->SetStringByName(Var(L"Name").v, Var(L"a").v);
  ASSERT_EQ(C->FilterByString(Var(L"Item").v, Var(L"Name").v, Var(L"a").v, result.out()), S_OK);
  Ref<ICofferFrames> query = ListIn(result);
  Ref<ICoffer> other = NewContainer();
  // Each entry would make target depend on source. The pointers are borrowed from Refs that live
  // until the end of the test.
  struct Case {
    const char* name;
    IUnknown* target;
    IUnknown* source;
  } refused[] = {
      {"query result", other.get(), query.get()},
      {"frame", other.get(), frame.get()},
      {"own container into its frame", frame.get(), C.get()},
  };
  for (const Case& c : refused) {
    Ref<ICofferFrames> target;
    // Containers and frames both answer the list interface, so a single call serves all the cases.
    c.target->QueryInterface(IID_ICofferFrames, reinterpret_cast<void**>(target.put()));
    INT64 before = 0, after = 0;
    target->get_Count(&before);
    EXPECT_EQ(target->AssignFramesByReference(Var::Of(c.source).v), E_FAIL) << c.name;
    EXPECT_FALSE(ErrorDescription().empty()) << c.name;
    target->get_Count(&after);
    // An equal count shows that the refusal came before the old list was let go.
    EXPECT_EQ(before, after) << c.name;
  }

  // Something that is not a list of this server is refused.
  Ref<IStream> stream = MemoryStream();
  EXPECT_EQ(C->AssignFramesByReference(Var::Of(stream.get()).v), DISP_E_TYPEMISMATCH);
}

// ---- Errors inside members
// --------------------------------------------------------------------------

TEST_F(Server, ErrorsBecomeResultsWithMessages) {
  // The container is new and has no frames, so every index is past the end.
  struct Case {
    const char* name;
    HRESULT (*call)(ICoffer*);
    HRESULT expected;
  } cases[] = {
      {"by-index past the end",
       [](ICoffer* c) {
         Var o;
         return c->GetStringByIndex(5, o.out());
       },
       DISP_E_BADINDEX},
      {"setter by index past the end",
       [](ICoffer* c) { return c->SetStringByIndex(3, Var(L"x").v); }, DISP_E_BADINDEX},
      {"path as a frame ID",
       [](ICoffer* c) {
         // The arrow separates the levels of a path, as in B->Deep, so an ID that contains it
         // could not be looked up.
         Var o;
         return c->AddFrame(Var(L"a->b").v, o.out());
       },
       E_FAIL},
      {"null out address", [](ICoffer* c) { return c->get_Count(nullptr); }, E_POINTER},
      {"stream argument of text",
       [](ICoffer* c) { return c->SaveToStream(Var(L"x").v, VARIANT_TRUE); }, DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(C.get()), c.expected) << c.name;
    // Reading the message also removes it, so a case cannot pass on the text left by the one
    // before it.
    EXPECT_FALSE(ErrorDescription().empty()) << c.name;
  }
  Ref<ISupportErrorInfo> support;
  ASSERT_EQ(C->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(support.put())),
            S_OK);
  // Clients ask this before they trust an error message. The answer is yes for the server's own
  // interfaces and no for one that sets no messages.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICoffer), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_ICofferFrames), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IStream), S_FALSE);
}

// ---- IDispatch from the type information
// -----------------------------------------------------------

TEST_F(Server, DispatchResolvesWithinEachObjectsInterface) {
  Ref<ICofferFrame> f = AddFrame(C.get(), L"D");
  // The list members, such as Count, resolve on both objects. LoadFile resolves on the container
  // alone, and GetAsString on the frame alone.
  struct Case {
    IDispatch* object;
    const wchar_t* name;
    bool known;
  } cases[] = {
      {C.get(), L"Count", true},       {f.get(), L"Count", true},
      {C.get(), L"LoadFile", true},    {C.get(), L"GetAsString", false},
      {f.get(), L"GetAsString", true}, {f.get(), L"LoadFile", false},
  };
  for (const Case& c : cases) {
    DISPID id = 0;
    LPOLESTR name = const_cast<LPOLESTR>(c.name);
    HRESULT hr = c.object->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id);
    EXPECT_EQ(SUCCEEDED(hr), c.known) << std::string(c.name, c.name + wcslen(c.name));
  }

  // A put by reference is a put.
  DISPID context = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"GroupingContext");
  ASSERT_EQ(C->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &context), S_OK);
  Var value = Var::Int(7);
  // Automation requires the new value of a property put to be passed as a named argument with this
  // identifier.
  DISPID named = DISPID_PROPERTYPUT;
  // One argument in all, and that one is named. The VARIANT is borrowed from value, which keeps
  // owning it.
  DISPPARAMS params{&value.v, &named, 1, 1};
  EXPECT_EQ(C->Invoke(context, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUTREF, &params,
                      nullptr, nullptr, nullptr),
            S_OK);
  LONG read = 0;
  EXPECT_EQ(C->get_GroupingContext(&read), S_OK);
  EXPECT_EQ(read, 7);

  Ref<IProvideClassInfo> classInfo;
  ASSERT_EQ(C->QueryInterface(IID_IProvideClassInfo, reinterpret_cast<void**>(classInfo.put())),
            S_OK);
  Ref<ITypeInfo> info;
  ASSERT_EQ(classInfo->GetClassInfo(info.put()), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  // The class information describes the coclass, so its GUID is the class identifier and not that
  // of an interface.
  EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_CofferCOM));
  // The attributes belong to the type information and have to go back to it while info is still
  // held.
  info->ReleaseTypeAttr(attr);
}

// ---- Identity, aggregation and the module's count
// ------------------------------------------------

// A controlling unknown that counts its references and answers IUnknown only.
class Outer : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (IsEqualIID(riid, IID_IUnknown)) {
      *object = this;
      AddRef();
      return S_OK;
    }
    // Passes on every other request, so a client that starts from the outer object still reaches
    // the inner interfaces.
    return Inner ? Inner->QueryInterface(riid, object) : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++Refs; }
  // The object lives on the test's stack, so a count of zero must not delete it.
  ULONG STDMETHODCALLTYPE Release() override { return --Refs; }
  ULONG Refs = 1;
  // The inner object's own IUnknown, the only pointer that controls its lifetime. The test
  // releases it by hand at the end.
  IUnknown* Inner = nullptr;
};

TEST_F(Server, AggregatedObjectDefersToItsOuterUnknown) {
  Ref<IClassFactory> factory;
  ASSERT_EQ(
      GetClassObject(CLSID_CofferCOM, IID_IClassFactory, reinterpret_cast<void**>(factory.put())),
      S_OK);
  Outer outer;
  // Starts as a non-null value, to show that the refused call clears its output.
  void* refused = reinterpret_cast<void*>(1);
  // An aggregated object can be created only when IUnknown is asked for. The outer object needs
  // that pointer to control the inner one, so any other interface is refused.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_ICoffer, &refused), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(refused, nullptr);
  ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.Inner)),
            S_OK);
  ICoffer* coffer = nullptr;
  ASSERT_EQ(outer.Inner->QueryInterface(IID_ICoffer, reinterpret_cast<void**>(&coffer)), S_OK);
  EXPECT_EQ(outer.Refs, 2u);  // the interface's reference went to the outer unknown
  IUnknown* identity = nullptr;
  ASSERT_EQ(coffer->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asked through the inner interface, the identity is still the outer object: to a client the two
  // are one.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  INT64 count = -1;
  EXPECT_EQ(coffer->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  coffer->Release();
  // The interface's reference was counted by the outer object and has been given back there.
  EXPECT_EQ(outer.Refs, 1u);
  // Zero means that the inner object is destroyed. Interface references never went into this
  // count, so one release is enough.
  EXPECT_EQ(outer.Inner->Release(), 0u);
}

TEST_F(Server, ModuleStaysLoadedWhileAnyObjectLives) {
  using CanUnloadFn = HRESULT(WINAPI*)();
  auto canUnload = reinterpret_cast<CanUnloadFn>(
      reinterpret_cast<void*>(GetProcAddress(Module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  struct Case {
    const char* name;
    Ref<IUnknown> (*make)(Server&, ICoffer*);
  } cases[] = {
      {"frame",
       [](Server& s, ICoffer* c) {
         Ref<ICofferFrame> f = s.AddFrame(c, L"F");
         // Detach hands the reference over to the new Ref, so none is added or lost on the way.
         return Ref<IUnknown>(f.Detach());
       }},
      {"query list",
       [](Server&, ICoffer* c) {
         Var out;
         c->SortByString(Var(L"F").v, VARIANT_TRUE, out.out());
         // The VARIANT releases its reference when the lambda ends, so the returned Ref needs one
         // of its own.
         V_DISPATCH(&out.v)->AddRef();
         return Ref<IUnknown>(V_DISPATCH(&out.v));
       }},
      {"stream view",
       [](Server& s, ICoffer* c) {
         Var out;
         // The frame object returned here is dropped at once, which leaves the stream view as the
         // one object handed out.
         s.AddFrame(c, L"S");
         c->GetStreamByName(Var(L"S").v, out.out());
         V_UNKNOWN(&out.v)->AddRef();
         return Ref<IUnknown>(V_UNKNOWN(&out.v));
       }},
  };
  for (const Case& c : cases) {
    Ref<IUnknown> object = c.make(*this, C.get());
    // The container goes too, so the module is held by the object under test alone. Its frame may
    // be gone by then; the object still counts.
    C.Reset();
    EXPECT_EQ(canUnload(), S_FALSE) << c.name;
    object.Reset();
    // The count covers the whole module, so this also fails when anything else in the process
    // still holds an object of the server.
    EXPECT_EQ(canUnload(), S_OK) << c.name;
    // The next case needs a live container again.
    C = NewContainer();
  }
}

// ---- Interoperation with the library
// ---------------------------------------------------------------

TEST_F(Server, ContainerWrittenByTheServerReadsBackInTheLibrary) {
  C->SetStringByName(Var(L"Title").v, Var(L"Caf\u00e9").v);
  C->SetStringUTF8ByName(Var(L"Utf8").v, Var(L"\u20ac").v);
  // Given as 200 and, below, 65535, but read back by the library as -56 and -1, since the stored
  // integers are signed.
  C->SetInteger8ByName(Var(L"I8").v, 200);
  // The path creates Album and puts Track inside it, which also tests nested frames in the saved
  // file.
  C->SetInteger16ByName(Var(L"Album->Track").v, 65535);
  C->SetFloat64ByName(Var(L"F").v, 3.5);
  C->SetURLByName(Var(L"U").v, Var(L"https://example.org").v);
  C->SetUserDefinedURLByName(Var(L"W").v, Var(L"https://x.test").v, Var(L"home").v);
  C->SetTextInformationByName(Var(L"T").v, Var(L"text").v, Var(L"description").v);
  VARIANT date;
  VariantInit(&date);
  V_VT(&date) = VT_DATE;
  // The fraction is the time of day, so .5 is noon. A date owns no memory, so this VARIANT needs
  // no clearing.
  V_DATE(&date) = 45000.5;
  C->SetDateTimeByName(Var(L"D").v, date);
  std::wstring file = Path(L"interop.cofr");
  ASSERT_EQ(C->SaveToFile(Var(file).v, VARIANT_TRUE), S_OK);

  coffer::TCoffer library;
  ASSERT_EQ(library.LoadFromFile(ToString(file)), 0);
  EXPECT_EQ(library.GetText(u"Title"), u"Caf\u00e9");
  EXPECT_EQ(library.GetText(u"Utf8"), u"\u20ac");
  EXPECT_EQ(library.GetInteger(u"I8"), -56);
  EXPECT_EQ(library.GetInteger(u"Album->Track"), -1);
  EXPECT_EQ(library.GetFloat(u"F"), 3.5);
  EXPECT_EQ(library.GetURL(u"U"), u"https://example.org");
  String description;
  EXPECT_EQ(library.GetUserDefinedURLLink(u"W", description), u"https://x.test");
  EXPECT_EQ(description, u"home");
  EXPECT_EQ(library.GetTextInformation(u"T", description), u"text");
  EXPECT_EQ(description, u"description");
  // Allows for rounding in the stored form: a millionth of a day is less than a tenth of a second.
  EXPECT_NEAR(library.GetDateTime(u"D"), 45000.5, 1e-6);

  // And the other way: the library's container through the server, equal frame by frame.
  Ref<ICoffer> back = NewContainer();
  ASSERT_EQ(back->LoadFile(Var(file).v), S_OK);
  INT64 count = 0;
  back->get_Count(&count);
  // An assertion, because the loop below uses each index on both containers.
  ASSERT_EQ(count, library.FrameCount());
  for (INT64 i = 0; i < count; ++i) {
    Var frame, id;
    ASSERT_EQ(back->GetFrameByIndex(i, frame.out()), S_OK);
    Ref<ICofferFrame> f = FrameIn(frame);
    f->get_ID(id.out());
    EXPECT_EQ(ToString(id.Text()), library.Frame(i)->ID);
    LPSTR data = nullptr;
    UINT64 size = 0;
    ASSERT_EQ(f->GetAsBytes(&data, &size), S_OK);
    coffer::TBytes expected = library.Frame(i)->GetBytes();
    // Built from address and size, as the data may contain NULs.
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), expected) << i;
  }

  // Memory: the saved bytes loaded and opened in place.
  std::vector<uint8_t> bytes(std::filesystem::file_size(file));
  {
    // The braces close the file again once its bytes are in the buffer.
    coffer::TFileStream in(ToString(file), coffer::fmOpenRead);
    in.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  }
  Ref<ICoffer> memory = NewContainer();
  // Just an address is passed, without a length, so the buffer has to hold a whole container.
  ASSERT_EQ(memory->LoadFromMemory(reinterpret_cast<LPSTR>(bytes.data())), S_OK);
  Var title;
  EXPECT_EQ(memory->GetStringByName(Var(L"Title").v, title.out()), S_OK);
  EXPECT_EQ(title.Text(), L"Caf\u00e9");
  // Opened in place, the container may go on reading from the buffer. It is declared after bytes
  // and so destroyed before it.
  ASSERT_EQ(memory->OpenFromMemory(reinterpret_cast<LPSTR>(bytes.data())), S_OK);
  EXPECT_EQ(memory->GetStringByName(Var(L"Title").v, title.out()), S_OK);
  EXPECT_EQ(title.Text(), L"Caf\u00e9");
  EXPECT_EQ(memory->LoadFromMemory(nullptr), E_POINTER);
}

}  // namespace
