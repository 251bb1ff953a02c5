// SPDX-License-Identifier: MIT
// The server's exports: class objects, the unload answer, CofferGetInterface, and registration
// per machine (regsvr32) and per user (DllInstall).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/com_test.h"

namespace coffer::comtest {
namespace {

// Calls the exports of the loaded DLL through the function pointers that LoadServer() resolves,
// and checks results, out-parameters and registry contents. The tests share one module, whose
// count of living objects shows up in DllCanUnloadNow, so a test that kept an object or a lock
// would upset later ones. The version test reads the DLL as a file instead. The registration tests
// use a fixture that clears both the user and the machine registration before and after each test;
// tables of classes drive the expected keys. COM must already be initialised, which the support
// code does for the whole program.
std::string Narrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }

// A non-null marker put into out-parameters before a call and never dereferenced. It tells a
// callee that wrote null on failure from one that left the variable alone.
void* const kSentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234));

TEST(Exports, DllGetClassObjectAnswersTheThreeClassesOnly) {
  const Server& server = LoadServer();
  struct Case {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    HRESULT expected;
  };
  // The rows separate two kinds of refusal: a known class whose factory lacks the interface gives
  // E_NOINTERFACE, while a GUID that is no class gives CLASS_E_CLASSNOTAVAILABLE, even if the
  // library uses that GUID for something else.
  const Case cases[] = {
      {"CofferCOM factory", &CLSID_CofferCOM, &IID_IClassFactory, S_OK},
      {"CofferFrames factory", &CLSID_CofferFrames, &IID_IClassFactory, S_OK},
      {"CofferFrame factory as IUnknown", &CLSID_CofferFrame, &IID_IUnknown, S_OK},
      {"factory asked for IDispatch", &CLSID_CofferCOM, &IID_IDispatch, E_NOINTERFACE},
      {"the library's GUID", &LIBID_Coffer, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"an interface's GUID", &IID_ICoffer, &IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
      {"GUID_NULL", &GUID_NULL, &IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set again for each row, so that a null or a pointer left by the previous row cannot satisfy
    // the checks.
    void* result = kSentinel;
    EXPECT_EQ(server.DllGetClassObject(*c.clsid, *c.iid, &result), c.expected);
    if (c.expected == S_OK) {
      ASSERT_NE(result, nullptr);
      EXPECT_NE(result, kSentinel);
      // The successful call handed over a reference. Every COM interface starts with the methods
      // of IUnknown, so the cast serves for either requested interface.
      static_cast<IUnknown*>(result)->Release();
    } else {
      EXPECT_EQ(result, nullptr);
    }
  }
  EXPECT_EQ(server.DllGetClassObject(CLSID_CofferCOM, IID_IClassFactory, nullptr), E_POINTER);
}

struct ClassCase {
  const char* name;
  const CLSID* clsid;
  const IID* own;    // the default interface
  const IID* other;  // one of the other classes' interfaces, which it must not answer
};

// ICofferFrames cannot serve as the foreign interface, because the test below expects all three
// classes to answer it.
const ClassCase kClasses[] = {
    {"CofferCOM", &CLSID_CofferCOM, &IID_ICoffer, &IID_ICofferFrame},
    {"CofferFrames", &CLSID_CofferFrames, &IID_ICofferFrames, &IID_ICoffer},
    {"CofferFrame", &CLSID_CofferFrame, &IID_ICofferFrame, &IID_ICoffer},
};

TEST(Exports, FactoryObjectsKeepTheModuleLoadedWhileTheyLive) {
  const Server& server = LoadServer();
  // The checks below read the module's count as zero or not zero, so they need a start with
  // nothing alive. A leftover object would turn each expected S_OK into S_FALSE.
  ASSERT_EQ(server.DllCanUnloadNow(), S_OK) << "an object of an earlier test is still alive";
  for (const ClassCase& c : kClasses) {
    SCOPED_TRACE(c.name);
    Ref<IClassFactory> factory;
    ASSERT_EQ(server.DllGetClassObject(*c.clsid, IID_IClassFactory, factory.put_void()), S_OK);
    // A factory reference alone does not hold the module; an object does.
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
    Ref<IUnknown> object;
    ASSERT_EQ(factory->CreateInstance(nullptr, *c.own, object.put_void()), S_OK);
    ASSERT_TRUE(object);
    EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
    {
      // These pointers live in a block of their own because each holds a further reference to the
      // object. If they outlived it, object.reset() would not destroy the object and the next
      // unload check would fail.
      Ref<IDispatch> dispatch;
      EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
      Ref<IUnknown> frames;
      EXPECT_EQ(object->QueryInterface(IID_ICofferFrames, frames.put_void()), S_OK);
      void* other = kSentinel;
      // A refused QueryInterface must also clear the out-parameter, which the sentinel makes
      // visible.
      EXPECT_EQ(object->QueryInterface(*c.other, &other), E_NOINTERFACE);
      EXPECT_EQ(other, nullptr);
    }
    object.reset();
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);

    // Each create request makes a new object.
    Ref<IUnknown> first, second;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, first.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, second.put_void()), S_OK);
    EXPECT_NE(first.get(), second.get());
    first.reset();
    // One of the two objects is gone and the module must still be held: the server has to count
    // its objects, not just note that one existed.
    EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
    second.reset();
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);

    // A factory lock holds the module too.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
  }
}

// COM lets an aggregating caller ask only for IUnknown at creation, since the outer object needs
// the inner one's private unknown. A non-null outer together with ICoffer must therefore be
// refused.
TEST(Exports, FactoriesRefuseAggregationForAnyInterfaceButIUnknown) {
  const Server& server = LoadServer();
  Ref<IClassFactory> factory;
  ASSERT_EQ(server.DllGetClassObject(CLSID_CofferCOM, IID_IClassFactory, factory.put_void()), S_OK);
  Ref<IClassFactory> outer;  // any object serves as the would-be controlling unknown
  ASSERT_EQ(server.DllGetClassObject(CLSID_CofferFrame, IID_IClassFactory, outer.put_void()), S_OK);
  void* object = kSentinel;
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_ICoffer, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_ICoffer, nullptr), E_POINTER);
  // Both factories are still referenced here, but they do not count; S_OK shows that neither
  // failed call left an object behind.
  EXPECT_EQ(server.DllCanUnloadNow(), S_OK);
}

TEST(Exports, CofferGetInterfaceHandsOutIndependentContainers) {
  const Server& server = LoadServer();
  ASSERT_EQ(server.DllCanUnloadNow(), S_OK);
  // Has to start as null: CofferGetInterface releases whatever interface the variable already
  // holds, so an uninitialised pointer would be taken for one.
  ICoffer* a = nullptr;
  ICoffer* b = nullptr;
  // The function returns the address it was given, not the interface, so the result is compared
  // with &a.
  EXPECT_EQ(server.CofferGetInterface(&a), &a);
  EXPECT_EQ(server.CofferGetInterface(&b), &b);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  // The module stays loaded while either lives.
  EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);
  {
    // Closed before a->Release() below, which expects 0 and so needs the extra references from
    // QueryInterface gone.
    Ref<IUnknown> same;
    EXPECT_EQ(a->QueryInterface(IID_ICoffer, same.put_void()), S_OK);
    Ref<IUnknown> dispatch;
    EXPECT_EQ(a->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  }
  // A result of 0 proves that the caller held the only reference.
  EXPECT_EQ(a->Release(), 0u);
  EXPECT_EQ(server.DllCanUnloadNow(), S_FALSE);

  // A variable that still holds an interface has it released before it gets the new one: once
  // the new one goes, nothing is left.
  EXPECT_EQ(server.CofferGetInterface(&b), &b);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Release(), 0u);
  EXPECT_EQ(server.DllCanUnloadNow(), S_OK);

  EXPECT_EQ(server.CofferGetInterface(nullptr), nullptr);
}

TEST(Exports, VersionResourceNamesTheServer) {
  DWORD ignored = 0;
  // Zero means failure or no version resource, so the size is asserted before it is used for the
  // buffer.
  const DWORD size = GetFileVersionInfoSizeW(ServerPath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(ServerPath().c_str(), 0, size, data.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointers VerQueryValueW returns point into data. They need no freeing, but data has to
  // outlive them.
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The high word holds the first number and MAKELONG takes the low word first: MAKELONG(0, 1) is
  // 0x00010000, which reads 1.0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(0, 1));     // 1.0
  // 52 goes into the high word and 172 into the low one, giving 0x003400AC.
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(172, 52));  // .52.172
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(0, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Length is in bytes. One language and code page pair takes 4, and only the first pair is read.
  ASSERT_GE(length, sizeof(Translation));
  EXPECT_EQ(translation->language, 0x0409);
  EXPECT_EQ(translation->codePage, 1252);

  // FileVersion repeats as text the numbers checked in the fixed block above, so a version change
  // has to touch both places.
  const std::pair<const wchar_t*, const wchar_t*> texts[] = {
      {L"FileDescription", L"Coffer Library COM Class"},
      {L"InternalName", L"Coffer Library COM Class"},
      {L"ProductName", L"Coffer Library COM Class"},
      {L"OriginalFilename", L"CofferCOM.dll"},
      {L"FileVersion", L"1.0.52.172"},
      {L"ProductVersion", L"1.0"},
  };
  for (const auto& [name, want] : texts) {
    SCOPED_TRACE(Narrow(name));
    // The block name is the language and the code page in hexadecimal: 0x0409 gives 0409, and 1252
    // is 0x04E4, which gives 04E4.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904E4\\") + name;
    wchar_t* value = nullptr;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), want);
  }
}

// ---- registration ------------------------------------------------------------------------

const wchar_t kMachineClasses[] = L"Software\\Classes\\";  // under HKEY_LOCAL_MACHINE
// The text equals the machine path; the root passed with it selects the hive. HKEY_CLASSES_ROOT
// shows both hives merged, so it cannot tell the two kinds of registration apart.
const wchar_t kUserClasses[] = L"Software\\Classes\\";     // under HKEY_CURRENT_USER

struct Registered {
  const CLSID* clsid;
  const wchar_t* progId;
};

// The first row is also the one SetUp probes to learn whether the server was registered.
const Registered kRegistered[] = {
    {&CLSID_CofferCOM, L"Coffer.CofferCOM"},
    {&CLSID_CofferFrame, L"Coffer.CofferFrame"},
    {&CLSID_CofferFrames, L"Coffer.CofferFrames"},
};

// Relative to a Classes key, so the caller puts the hive's prefix in front.
std::wstring ClsidKey(const Registered& r) { return L"CLSID\\" + GuidText(*r.clsid); }

// regsvr32 of the prefix on the DLL, as a user registers it; its exit code.
DWORD RunRegsvr32(const std::wstring& options) {
  // The path is quoted because it may contain spaces. With "/u /s" the line becomes regsvr32.exe
  // /u /s "...\CofferCOM.dll".
  std::wstring command = L"regsvr32.exe " + options + L" \"" + ServerPath() + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    ADD_FAILURE() << "cannot start regsvr32: error " << GetLastError();
    // Any non-zero value will do, since callers compare the exit code with 0.
    return ~0u;
  }
  // Waits two minutes at most. If the process is still running then, the code read below is
  // STILL_ACTIVE (259), which callers also see as a failure.
  WaitForSingleObject(process.hProcess, 120000);
  DWORD code = ~0u;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

// Every key of every class under root\prefix, with the values registration writes.
void ExpectClassesRegistered(HKEY root, const std::wstring& prefix) {
  for (const Registered& r : kRegistered) {
    SCOPED_TRACE(Narrow(r.progId));
    const std::wstring clsid = prefix + ClsidKey(r);
    std::wstring value;
    // A failed ASSERT leaves only this helper: the remaining classes go unchecked, while the
    // calling test carries on.
    ASSERT_TRUE(ReadString(root, clsid, nullptr, value)) << "CLSID key";
    EXPECT_EQ(value, L"");  // the coclasses have no help string to describe them
    ASSERT_TRUE(ReadString(root, clsid + L"\\InprocServer32", nullptr, value));
    // Compared without regard to case, as Windows file names are, since the registered spelling
    // may differ from ServerPath().
    EXPECT_EQ(_wcsicmp(value.c_str(), ServerPath().c_str()), 0) << Narrow(value);
    ASSERT_TRUE(ReadString(root, clsid + L"\\InprocServer32", L"ThreadingModel", value));
    EXPECT_EQ(value, L"Apartment");
    ASSERT_TRUE(ReadString(root, clsid + L"\\ProgID", nullptr, value));
    EXPECT_EQ(value, r.progId);
    ASSERT_TRUE(ReadString(root, clsid + L"\\TypeLib", nullptr, value));
    EXPECT_EQ(value, L"{35F33D10-1181-4656-BC51-4A47FC1D8445}");
    ASSERT_TRUE(ReadString(root, clsid + L"\\Version", nullptr, value));
    EXPECT_EQ(value, L"1.0");
    // The way back from ProgID to CLSID, which CLSIDFromProgID needs.
    ASSERT_TRUE(ReadString(root, prefix + r.progId + L"\\Clsid", nullptr, value));
    EXPECT_EQ(value, GuidText(*r.clsid));
  }
}

// Checks just the two top keys of each class, because a subkey cannot exist without its parent.
void ExpectClassesAbsent(HKEY root, const std::wstring& prefix) {
  for (const Registered& r : kRegistered) {
    SCOPED_TRACE(Narrow(r.progId));
    EXPECT_FALSE(KeyExists(root, prefix + ClsidKey(r)));
    EXPECT_FALSE(KeyExists(root, prefix + r.progId));
  }
}

const std::wstring kTypeLibKey = L"TypeLib\\{35F33D10-1181-4656-BC51-4A47FC1D8445}\\1.0";

// Leaves the registry as it found it: the VBScript suite relies on a registered server.
class Registration : public testing::Test {
 protected:
  void SetUp() override {
    server_ = &LoadServer();
    // Must be read before the calls below remove the keys. It looks at the machine hive only,
    // through the first class.
    wasRegistered_ = KeyExists(HKEY_LOCAL_MACHINE, kMachineClasses + ClsidKey(kRegistered[0]));
    ASSERT_EQ(server_->DllInstall(FALSE, L"user"), S_OK);
    ASSERT_EQ(server_->DllUnregisterServer(), S_OK);
  }
  // Runs even when a test stops at a failed ASSERT, so a half-finished registration is removed
  // before the machine one is put back.
  void TearDown() override {
    server_->DllInstall(FALSE, L"user");
    server_->DllUnregisterServer();
    if (wasRegistered_) EXPECT_EQ(server_->DllRegisterServer(), S_OK);
  }
  const Server* server_ = nullptr;
  bool wasRegistered_ = false;
};

TEST_F(Registration, Regsvr32RegistersPerMachineAndUnregisters) {
  ExpectClassesAbsent(HKEY_LOCAL_MACHINE, kMachineClasses);
  // /s suppresses the message boxes, which would otherwise block the run until someone closed
  // them.
  ASSERT_EQ(RunRegsvr32(L"/s"), 0u);
  ExpectClassesRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));

  CLSID resolved = GUID_NULL;
  EXPECT_EQ(CLSIDFromProgID(L"Coffer.CofferCOM", &resolved), S_OK);
  EXPECT_TRUE(IsEqualCLSID(resolved, CLSID_CofferCOM));
  {
    // What a script host does: create by CLSID through the registry.
    Ref<IDispatch> object;
    // Unlike the tests above, this finds the DLL through the InprocServer32 value just written,
    // not through LoadServer().
    EXPECT_EQ(CoCreateInstance(CLSID_CofferCOM, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.put_void()),
              S_OK);
    EXPECT_TRUE(object);
  }

  ASSERT_EQ(RunRegsvr32(L"/u /s"), 0u);
  ExpectClassesAbsent(HKEY_LOCAL_MACHINE, kMachineClasses);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  EXPECT_NE(CLSIDFromProgID(L"Coffer.CofferCOM", &resolved), S_OK);
  // Removing what is not there is no failure.
  EXPECT_EQ(server_->DllUnregisterServer(), S_OK);
}

TEST_F(Registration, DllInstallChoosesUserOrMachineByItsCommandLine) {
  struct Case {
    const wchar_t* commandLine;
    bool perUser;
  };
  // Only the whole word "user", in any case, selects the user's hive. "users" catches a comparison
  // of the first four letters only, and null or empty text must fall back to the machine.
  const Case cases[] = {
      {L"user", true},  {L"USER", true},   {L"uSeR", true},     {L"", false},
      {nullptr, false}, {L"users", false}, {L"machine", false},
  };
  for (const Case& c : cases) {
    // Narrow takes a std::wstring, which cannot be built from a null pointer.
    SCOPED_TRACE(c.commandLine ? Narrow(c.commandLine) : "(null)");
    ASSERT_EQ(server_->DllInstall(TRUE, c.commandLine), S_OK);
    if (c.perUser) {
      ExpectClassesRegistered(HKEY_CURRENT_USER, kUserClasses);
      ExpectClassesAbsent(HKEY_LOCAL_MACHINE, kMachineClasses);
    } else {
      ExpectClassesRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
      ExpectClassesAbsent(HKEY_CURRENT_USER, kUserClasses);
    }
    // The type library is registered either way (per user it may land machine-wide).
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));

    // Removal gets the same command line, so it must pick the same hive. It also leaves both hives
    // empty for the next row's absence checks.
    ASSERT_EQ(server_->DllInstall(FALSE, c.commandLine), S_OK);
    ExpectClassesAbsent(HKEY_CURRENT_USER, kUserClasses);
    ExpectClassesAbsent(HKEY_LOCAL_MACHINE, kMachineClasses);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kTypeLibKey));
  }
}

// If the per-user call redirects registration, the redirection must end with that call. Were it to
// stay in force, DllRegisterServer would write to the user's hive again and the machine keys would
// be missing.
TEST_F(Registration, DllInstallRestoresMachineRegistrationAfterwards) {
  ASSERT_EQ(server_->DllInstall(TRUE, L"user"), S_OK);
  ASSERT_EQ(server_->DllRegisterServer(), S_OK);
  ExpectClassesRegistered(HKEY_LOCAL_MACHINE, kMachineClasses);
  ExpectClassesRegistered(HKEY_CURRENT_USER, kUserClasses);
}

}  // namespace
}  // namespace coffer::comtest
