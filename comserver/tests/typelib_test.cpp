// SPDX-License-Identifier: MIT
// The type library embedded in CofferCOM.dll, read back the way clients read it: every entry,
// member, DISPID, parameter name, direction and type against the tables below.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/com_test.h"

namespace coffer::comtest {
namespace {

// Loads the type library out of the DLL without registering it and compares it with tables of
// expected entries and members. Each function description is turned into a short text by
// Describe() and TypeName(), so a whole signature is checked with one string comparison. Table
// order matters: a row's position is its index in the library and, for members, decides its slot
// in the table of functions. The tests share one library pointer from Library(), which they check
// for null before use. Descriptions obtained from the library are given back to the object that
// supplied them.
enum Kind { kMethod, kGet, kPut };

// One row stands for one function description, not for one name: a property that can be read and
// written takes two rows with the same DISPID, the get before the put.
struct Member {
  const char* name;
  MEMBERID dispid;
  // Also used as an index into the kinds array of EveryMemberOfEachInterface, so the enumerators
  // and that array must keep the same order.
  Kind kind;
  const char* params;  // "direction type name, ...": how Describe() writes a FUNCDESC's parameters
};

// DISPIDs 201 to 300 make 100 members, and the put of GroupingContext adds a row, so there are
// 101. The other two interfaces inherit these functions, so a row added here also raises their
// inherited count in kInterfaces. A row inserted in the middle shifts the expected offset of all
// rows after it.
const Member kFramesMembers[] = {
    {"Count", 201, kGet, "out retval I8* Value"},
    {"GetFrameByIndex", 202, kMethod, "in I8 Index, out VARIANT* Frame"},
    {"GetStringByIndex", 203, kMethod, "in I8 Index, out VARIANT* Value"},
    {"GetStringByName", 204, kMethod, "in VARIANT Name, out VARIANT* Value"},
    {"GetFrameByName", 205, kMethod, "in VARIANT Name, out VARIANT* Frame"},
    {"DeleteAllFrames", 206, kMethod, ""},
    {"AddFrame", 207, kMethod, "in VARIANT FrameID, out VARIANT* NewFrame"},
    {"DeleteFrameByName", 208, kMethod, "in VARIANT FrameID"},
    {"DeleteFrameByIndex", 209, kMethod, "in I8 Index"},
    {"CompressAllFrames", 210, kMethod, ""},
    {"DeCompressAllframes", 211, kMethod, ""},
    {"GroupingContext", 212, kGet, "out retval I4* Value"},
    {"GroupingContext", 212, kPut, "in I4"},
    {"SetStringByName", 213, kMethod, "in VARIANT Name, in VARIANT Value"},
    {"SetStringByIndex", 214, kMethod, "in UI8 Index, in VARIANT Value"},
    {"SetStringUTF8ByName", 215, kMethod, "in VARIANT Name, in VARIANT Value"},
    {"SetStringUTF8ByIndex", 216, kMethod, "in I4 Index, in VARIANT Value"},
    {"SetStringANSIByName", 217, kMethod, "in VARIANT Name, in VARIANT Value"},
    {"SetStringANSIByIndex", 218, kMethod, "in UI8 Index, in VARIANT Value"},
    {"GetIntegerByName", 219, kMethod, "in VARIANT Name, out I8* Value"},
    {"GetIntegerByIndex", 220, kMethod, "in UI8 Index, out I8* Value"},
    {"SetInteger8ByName", 221, kMethod, "in VARIANT Name, in UI1 Value"},
    {"SetInteger8ByIndex", 222, kMethod, "in UI8 Index, in UI1 Value"},
    {"SetInteger16ByName", 223, kMethod, "in VARIANT Name, in UI2 Value"},
    {"SetInteger16ByIndex", 224, kMethod, "in UI8 Index, in UI2 Value"},
    {"SetInteger32ByName", 225, kMethod, "in VARIANT Name, in INT Value"},
    {"SetInteger32ByIndex", 226, kMethod, "in UI8 Index, in INT Value"},
    {"SetInteger64ByName", 227, kMethod, "in VARIANT Name, in I8 Value"},
    {"SetInteger64ByIndex", 228, kMethod, "in UI8 Index, in I8 Value"},
    {"GetFloatByName", 229, kMethod, "in VARIANT Name, out R8* Value"},
    {"GetFloatByIndex", 230, kMethod, "in UI8 Index, out R8* Value"},
    {"SetFloat32ByName", 231, kMethod, "in VARIANT Name, in R4 Value"},
    {"SetFloat32ByIndex", 232, kMethod, "in UI8 Index, in R4 Value"},
    {"GetFloat32ByName", 233, kMethod, "in VARIANT Name, out R4* Value"},
    {"GetFloat32ByIndex", 234, kMethod, "in UI8 Index, out R4* Value"},
    {"SetFloat64ByName", 235, kMethod, "in VARIANT Name, in R8 Value"},
    {"SetFloat64ByIndex", 236, kMethod, "in UI8 Index, in R8 Value"},
    {"GetFloat64ByName", 237, kMethod, "in VARIANT Name, out R8* Value"},
    {"GetFloat64ByIndex", 238, kMethod, "in UI8 Index, out R8* Value"},
    {"GetDateTimeByName", 239, kMethod, "in VARIANT Name, out VARIANT* Value"},
    {"GetDateTimeByIndex", 240, kMethod, "in UI8 Index, out VARIANT* Value"},
    {"SetDateTimeByName", 241, kMethod, "in VARIANT Name, in VARIANT Value"},
    {"SetDateTimeByIndex", 242, kMethod, "in UI8 Index, in VARIANT Value"},
    {"GetGEOBByName", 243, kMethod,
     "in VARIANT Name, in VARIANT FileName, out VARIANT* MIMEType, out VARIANT* "
     "FileNameDescription, out VARIANT* ContentDescription"},
    {"GetGEOBByIndex", 244, kMethod,
     "in UI8 Index, in VARIANT FileName, out VARIANT* MIMEType, out VARIANT* FileNameDescription, "
     "out VARIANT* ContentDescription"},
    {"SetGEOBByName", 245, kMethod,
     "in VARIANT Name, in VARIANT FileName, in VARIANT MIMEType, in VARIANT FileNameDescription, "
     "in VARIANT ContentDescription"},
    {"SetGEOBByIndex", 246, kMethod,
     "in UI8 Index, in VARIANT FileName, in VARIANT MIMEType, in VARIANT FileNameDescription, in "
     "VARIANT ContentDescription"},
    {"GetURLByName", 247, kMethod, "in VARIANT Name, out VARIANT* Value"},
    {"GetURLByIndex", 248, kMethod, "in UI8 Index, out VARIANT* Value"},
    {"SetURLByName", 249, kMethod, "in VARIANT Name, in VARIANT Value"},
    {"SetURLByIndex", 250, kMethod, "in UI8 Index, in VARIANT Value"},
    {"GetUserDefinedURLByName", 251, kMethod,
     "in VARIANT Name, out VARIANT* URL, out VARIANT* Description"},
    {"GetUserDefinedURLByIndex", 252, kMethod,
     "in UI8 Index, out VARIANT* URL, out VARIANT* Description"},
    {"SetUserDefinedURLByName", 253, kMethod,
     "in VARIANT Name, in VARIANT URL, in VARIANT Description"},
    {"SetUserDefinedURLByIndex", 254, kMethod,
     "in UI8 Index, in VARIANT URL, in VARIANT Description"},
    {"SetUserDefinedURLUTF8ByName", 255, kMethod,
     "in VARIANT Name, in VARIANT URL, in VARIANT Description"},
    {"SetUserDefinedURLUTF8ByIndex", 256, kMethod,
     "in UI8 Index, in VARIANT URL, in VARIANT Description"},
    {"GetTextInformationByName", 257, kMethod,
     "in VARIANT Name, out VARIANT* Text, out VARIANT* Description"},
    {"GetTextInformationByIndex", 258, kMethod,
     "in UI8 Index, out VARIANT* Text, out VARIANT* Description"},
    {"SetTextInformationByName", 259, kMethod,
     "in VARIANT Name, in VARIANT Text, in VARIANT Description"},
    {"SetTextInformationByIndex", 260, kMethod,
     "in UI8 Index, in VARIANT Text, in VARIANT Description"},
    {"SetTextInformationUTF8ByName", 261, kMethod,
     "in VARIANT Name, in VARIANT Text, in VARIANT Description"},
    {"SetTextInformationUTF8ByIndex", 262, kMethod,
     "in UI8 Index, in VARIANT Text, in VARIANT Description"},
    {"GetBytesByName", 263, kMethod, "in VARIANT Name, out LPSTR* Data, out UI8* DataSize"},
    {"GetBytesByIndex", 264, kMethod, "in UI8 Index, out LPSTR* Data, out UI8* DataSize"},
    {"SetBytesByName", 265, kMethod, "in VARIANT Name, in LPSTR Data, in UI8 DataSize"},
    {"SetBytesByIndex", 266, kMethod, "in UI8 Index, in LPSTR Data, in UI8 DataSize"},
    {"GetTextInformationLanByName", 267, kMethod,
     "in VARIANT Name, out VARIANT* Description, out VARIANT* Text, out VARIANT* LanguageID"},
    {"GetTextInformationLanByIndex", 268, kMethod,
     "in UI8 Index, out VARIANT* Description, out VARIANT* Text, out VARIANT* LanguageID"},
    {"SetTextInformationLanByName", 269, kMethod,
     "in VARIANT Name, in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"SetTextInformationLanByIndex", 270, kMethod,
     "in UI8 Index, in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"SetTextInformationLanUTF8ByName", 271, kMethod,
     "in VARIANT Name, in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"SetTextInformationLanUTF8ByIndex", 272, kMethod,
     "in UI8 Index, in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"SetWriteCRC32ForFrames", 273, kMethod, "in BOOL Write"},
    {"FrameTypeCount", 274, kMethod, "in VARIANT Name, out UI8* Count"},
    {"FrameExistsOrAdd", 275, kMethod, "in VARIANT Name, out VARIANT* Frame"},
    {"AddFrameVirtual", 276, kMethod,
     "in VARIANT FrameID, in VARIANT Stream, out VARIANT* NewFrame"},
    {"GetStreamByName", 277, kMethod, "in VARIANT Name, out VARIANT* Stream"},
    {"GetStreamByIndex", 278, kMethod, "in UI8 Index, out VARIANT* Stream"},
    {"EncryptAllFrames", 279, kMethod, ""},
    {"DecryptAllFrames", 280, kMethod, ""},
    {"FilterByString", 281, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in VARIANT Value, out VARIANT* ResultList"},
    {"FilterByInteger", 282, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in I8 Value, out VARIANT* ResultList"},
    {"FilterByFloat", 283, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in R8 Value, out VARIANT* ResultList"},
    {"FilterByDate", 284, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in DATE Value, out VARIANT* ResultList"},
    {"FilterByStringContains", 285, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in VARIANT Value, out VARIANT* ResultList"},
    {"FilterByIntegerRange", 286, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in I8 MinValue, in I8 MaxValue, out VARIANT* "
     "ResultList"},
    {"FilterByFloatRange", 287, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in R8 MinValue, in R8 MaxValue, out VARIANT* "
     "ResultList"},
    {"FilterByDateRange", 288, kMethod,
     "in VARIANT ItemFrameName, in VARIANT FrameName, in DATE MinValue, in DATE MaxValue, out "
     "VARIANT* ResultList"},
    {"SortByString", 289, kMethod,
     "in VARIANT FrameName, in BOOL Ascending, out VARIANT* ResultList"},
    {"SortByInteger", 290, kMethod,
     "in VARIANT FrameName, in BOOL Ascending, out VARIANT* ResultList"},
    {"SortByFloat", 291, kMethod,
     "in VARIANT FrameName, in BOOL Ascending, out VARIANT* ResultList"},
    {"SortByDate", 292, kMethod,
     "in VARIANT FrameName, in BOOL Ascending, out VARIANT* ResultList"},
    {"FindFrame", 293, kMethod, "in VARIANT Name, out VARIANT* OutFrame"},
    {"AssignFramesByReference", 294, kMethod, "in VARIANT Frames"},
    {"SortFramesByString", 295, kMethod, "in VARIANT FrameName, in BOOL Ascending"},
    {"SortFramesByInteger", 296, kMethod, "in VARIANT FrameName, in BOOL Ascending"},
    {"SortFramesByFloat", 297, kMethod, "in VARIANT FrameName, in BOOL Ascending"},
    {"SortFramesByDate", 298, kMethod, "in VARIANT FrameName, in BOOL Ascending"},
    {"AssignFrames", 299, kMethod, "in VARIANT Frames"},
    {"AddFrameFromFile", 300, kMethod, "in VARIANT Name, in VARIANT FileName"},
};

// 21 rows: 18 DISPIDs and a second row for each of the three writable properties. The numbers jump
// from 102 to 301, clear of the inherited members at 201 to 300.
const Member kCofferMembers[] = {
    {"LoadFile", 101, kMethod, "in VARIANT FileName"},
    {"OpenFile", 102, kMethod, "in VARIANT FileName"},
    {"LoadFromMemory", 301, kMethod, "in LPSTR Address"},
    {"OpenFromMemory", 302, kMethod, "in LPSTR Address"},
    {"SetFormatFilter", 303, kMethod, "in VARIANT ANSI4Char"},
    {"MajorVersion", 304, kGet, "out retval I4* Value"},
    {"MajorVersion", 304, kPut, "in I4"},
    {"MinorVersion", 305, kGet, "out retval I4* Value"},
    {"MinorVersion", 305, kPut, "in I4"},
    {"CRCValid", 306, kGet, "out retval I4* Value"},
    {"CRCPresent", 307, kGet, "out retval I4* Value"},
    {"SetWriteCRC", 308, kMethod, "in I4 WriteCRC"},
    {"FrameNameEncoding", 309, kGet, "out retval I4* Value"},
    {"FrameNameEncoding", 309, kPut, "in I4"},
    {"SaveToFile", 310, kMethod, "in VARIANT FileName, in BOOL InLatestVersionFormat"},
    {"SetFormatID", 311, kMethod, "in VARIANT ANSI4Char"},
    {"GetErrorString", 312, kMethod, "in HRESULT Error, out VARIANT* ErrorString"},
    {"SetEncryptionKey", 313, kMethod, "in VARIANT Password"},
    {"SaveToStream", 314, kMethod, "in VARIANT Stream, in BOOL InLatestVersionFormat"},
    {"SetEncryptionMethod", 315, kMethod, "in I4 Value"},
    {"SaveIStreamToFile", 316, kMethod, "in VARIANT Stream, in VARIANT FileName"},
};

// 54 rows: DISPIDs 301 to 348 and six property puts. The range overlaps that of ICoffer, which
// does no harm because neither interface derives from the other. Parameter order is part of what
// is compared: GetAsTextInformation gives Text first, while SetAsTextInformation takes Description
// first.
const Member kFrameMembers[] = {
    {"GetAsString", 301, kMethod, "out VARIANT* Value"},
    {"GetAsBytes", 302, kMethod, "out LPSTR* Data, out UI8* DataSize"},
    {"GetAsInteger", 303, kMethod, "out VARIANT* Value"},
    {"GetAsFloat", 304, kMethod, "out VARIANT* Value"},
    {"DeCompress", 305, kMethod, ""},
    {"GroupIdentifier", 306, kGet, "out retval I8* Value"},
    {"GroupIdentifier", 306, kPut, "in I8"},
    {"Index", 307, kGet, "out retval UI8* Value"},
    {"ID", 308, kGet, "out retval VARIANT* Value"},
    {"ID", 308, kPut, "in VARIANT"},
    {"FrameType", 309, kGet, "out retval TCofferFrameType* Value"},
    {"FrameType", 309, kPut, "in TCofferFrameType"},
    {"CRCValid", 310, kGet, "out retval I4* Value"},
    {"CRCPresent", 311, kGet, "out retval I4* Value"},
    {"SetWriteCRC", 312, kMethod, "in I4 WriteCRC"},
    {"DeFlash", 313, kMethod, ""},
    {"SetAsString", 314, kMethod, "in VARIANT Value"},
    {"SetAsBytes", 315, kMethod, "in LPSTR Data, in UI8 DataSize"},
    {"SetAsInteger8", 316, kMethod, "in UI1 Value"},
    {"SetAsInteger16", 317, kMethod, "in UI2 Value"},
    {"SetAsInteger32", 318, kMethod, "in I4 Value"},
    {"SetAsInteger64", 319, kMethod, "in I8 Value"},
    {"SetAsFloat32", 320, kMethod, "in R4 Value"},
    {"SetAsFloat64", 321, kMethod, "in R8 Value"},
    {"Delete", 322, kMethod, ""},
    {"GetAsDateTime", 323, kMethod, "out VARIANT* Value"},
    {"SetAsDateTime", 324, kMethod, "in VARIANT Value"},
    {"GetAsGEOB", 325, kMethod,
     "in VARIANT FileName, out VARIANT* MIMEType, out VARIANT* FileNameDescription, out VARIANT* "
     "ContentDescription"},
    {"SetAsGEOB", 326, kMethod,
     "in VARIANT FileName, in VARIANT MIMEType, in VARIANT FileNameDescription, in VARIANT "
     "ContentDescription"},
    {"SetAsStringUTF8", 327, kMethod, "in VARIANT Value"},
    {"SetAsStringANSI", 328, kMethod, "in VARIANT Value"},
    {"GetAsURL", 329, kMethod, "out VARIANT* URL"},
    {"SetAsURL", 330, kMethod, "in VARIANT URL"},
    {"GetAsUserDefinedURL", 331, kMethod, "out VARIANT* URL, out VARIANT* Description"},
    {"SetAsUserDefinedURL", 332, kMethod, "in VARIANT URL, in VARIANT Description"},
    {"SetAsUserDefinedURLUTF8", 333, kMethod, "in VARIANT URL, in VARIANT Description"},
    {"GetAsTextInformation", 334, kMethod, "out VARIANT* Text, out VARIANT* Description"},
    {"SetAsTextInformation", 335, kMethod, "in VARIANT Description, in VARIANT Text"},
    {"SetAsTextInformationUTF8", 336, kMethod, "in VARIANT Description, in VARIANT Text"},
    {"GetAsTextInformationLan", 337, kMethod,
     "out VARIANT* Text, out VARIANT* Description, out VARIANT* LanguageID"},
    {"SetAsTextInformationLan", 338, kMethod,
     "in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"SetAsTextInformationLanUTF8", 339, kMethod,
     "in VARIANT Description, in VARIANT Text, in VARIANT LanguageID"},
    {"Compressed", 340, kGet, "out retval I4* Value"},
    {"Compressed", 340, kPut, "in I4"},
    {"Encrypted", 341, kGet, "out retval I4* Value"},
    {"Encrypted", 341, kPut, "in I4"},
    {"EncryptionMethod", 342, kGet, "out retval I4* Value"},
    {"EncryptionMethod", 342, kPut, "in I4"},
    {"GetAsStream", 343, kMethod, "out VARIANT* Stream"},
    {"SetAsStream", 344, kMethod, "in VARIANT Stream"},
    {"Encrypt", 345, kMethod, ""},
    {"Decrypt", 346, kMethod, ""},
    {"GetToFile", 347, kMethod, "in VARIANT FileName"},
    {"SetFromFile", 348, kMethod, "in VARIANT FileName"},
};

// Anything outside ASCII becomes '?', so it shows up as a mismatch. A plain cast would keep only
// the low byte and could turn a wrong character into a right one: U+0141 would become 'A' (0x41).
std::string Narrow(const std::wstring& s) {
  std::string out;
  for (wchar_t c : s) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Writes a type the way the tables spell it, following pointers recursively. The owner is needed
// because a reference to a user-defined type has meaning only within the type info it came from.
std::string TypeName(ITypeInfo* owner, const TYPEDESC& t) {
  switch (t.vt) {
    case VT_PTR:
      // Each pointer level adds one star after the type it points to. For "TCofferFrameType*" the
      // outer call sees VT_PTR, and the inner one sees VT_USERDEFINED and looks up the name.
      return TypeName(owner, *t.lptdesc) + "*";
    case VT_I8:
      return "I8";
    case VT_UI8:
      return "UI8";
    case VT_I4:
      return "I4";
    // Kept apart from VT_I4 although both are 32-bit integers: the library uses INT in
    // SetInteger32ByName and I4 in SetAsInteger32, and the tables record which.
    case VT_INT:
      return "INT";
    case VT_UI1:
      return "UI1";
    case VT_UI2:
      return "UI2";
    case VT_R4:
      return "R4";
    case VT_R8:
      return "R8";
    case VT_DATE:
      return "DATE";
    case VT_BOOL:
      return "BOOL";
    case VT_LPSTR:
      return "LPSTR";
    case VT_VARIANT:
      return "VARIANT";
    case VT_HRESULT:
      return "HRESULT";
    case VT_USERDEFINED: {
      Ref<ITypeInfo> ref;
      // The text matches no table row, so a failed lookup appears as a readable difference in the
      // caller's comparison.
      if (FAILED(owner->GetRefTypeInfo(t.hreftype, ref.put()))) return "?userdefined";
      Bstr name;
      ref->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
      return Narrow(name.text());
    }
    default:
      // Types the tables do not use come out by number, for example "?vt8" for VT_BSTR, and so
      // fail the comparison instead of passing unnoticed.
      return "?vt" + std::to_string(t.vt);
  }
}

// The parameters of a function as the tables write them.
std::string Describe(ITypeInfo* info, const FUNCDESC& f) {
  // Room for the member's name and 31 parameters. The longest rows in the tables have five
  // parameters and need six places.
  BSTR names[32] = {};
  UINT count = 0;
  EXPECT_HRESULT_SUCCEEDED(info->GetNames(f.memid, names, 32, &count));
  // A property get and put share a DISPID; GetNames answers for the first, the get. Parameter
  // names therefore come from the get and the put's value, which has none, stays unnamed.
  std::string out;
  for (SHORT i = 0; i < f.cParams; ++i) {
    const ELEMDESC& e = f.lprgelemdescParam[i];
    const USHORT flags = e.paramdesc.wParamFlags;
    if (i) out += ", ";
    if (flags & PARAMFLAG_FIN) out += "in ";
    if (flags & PARAMFLAG_FOUT) out += "out ";
    if (flags & PARAMFLAG_FRETVAL) out += "retval ";
    // A flag the tables have no word for, such as the one for optional parameters, must not vanish
    // from the text, or the comparison would pass over it.
    if (flags & ~(PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL)) out += "?flags ";
    out += TypeName(info, e.tdesc);
    // names[0] is the member itself, so parameter i has names[i + 1]. For the get of
    // GroupingContext count is 2 and i is 0, which gives "out retval I4* Value". The put shares
    // those names, and without the test on invkind it would read "in I4 Value" instead of "in I4".
    if (f.invkind != INVOKE_PROPERTYPUT && static_cast<UINT>(i + 1) < count) {
      out += " " + Narrow(Text(names[i + 1]));
    }
  }
  // GetNames hands the strings to the caller, who has to free as many as it reported.
  for (UINT i = 0; i < count; ++i) SysFreeString(names[i]);
  return out;
}

// Loads on first use and keeps the library for the later tests. After a failure the pointer stays
// null and the next call tries again, so each test asserts that it is not null.
Ref<ITypeLib>& Library() {
  static Ref<ITypeLib> lib;
  if (!lib) {
    // REGKIND_NONE keeps the load from writing to the registry, so these tests neither need a
    // registered server nor change what the registration tests look at.
    HRESULT hr = LoadTypeLibEx(ServerPath().c_str(), REGKIND_NONE, lib.put());
    EXPECT_HRESULT_SUCCEEDED(hr) << "LoadTypeLibEx on the DLL";
  }
  return lib;
}

// MEMBERID_NIL asks for the name of the type itself, not of one of its members.
std::string EntryName(ITypeInfo* info) {
  Bstr name;
  info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
  return Narrow(name.text());
}

TEST(TypeLibrary, LibraryAttributes) {
  ITypeLib* lib = Library().get();
  ASSERT_NE(lib, nullptr);
  TLIBATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(lib->GetLibAttr(&attr));
  EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_Coffer)) << Narrow(GuidText(attr->guid));
  // The same GUID as literal text. The check above compares with the generated header, which would
  // change together with the library; this one would still notice.
  EXPECT_EQ(GuidText(attr->guid), L"{35F33D10-1181-4656-BC51-4A47FC1D8445}");
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->lcid, 0x0409u);
  // A 64-bit library, so the pointer-sized slots in the offset checks below are 8 bytes each.
  EXPECT_EQ(attr->syskind, SYS_WIN64);
  // The loader adds LIBFLAG_FHASDISKIMAGE to a library it read from a file.
  EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
  // The structure belongs to the library, and attr must not be read after this call.
  lib->ReleaseTLibAttr(attr);

  Bstr name, doc, helpFile;
  ASSERT_HRESULT_SUCCEEDED(
      lib->GetDocumentation(-1, name.put(), doc.put(), nullptr, helpFile.put()));
  EXPECT_EQ(name.text(), L"Coffer");
  // A null BSTR also reads as empty, so a missing description and an empty one are treated alike.
  EXPECT_EQ(doc.text(), L"");
  EXPECT_EQ(helpFile.text(), L"");
}

// What is expected of one library entry. Names and help are narrow text because they are compared
// after Narrow(), the GUID is wide because GuidText() returns wide text.
struct Entry {
  const char* name;
  TYPEKIND kind;
  const wchar_t* guid;
  WORD flags;
  const char* implements;  // base interface or default interface; "" for the enumeration
  const char* help;
};

// The order is that of the library. EnumerationHasTwelveConstants fetches the enumeration by its
// position here, index 6, so moving entries affects that test as well.
const Entry kEntries[] = {
    {"ICofferFrames", TKIND_INTERFACE, L"{E74F5F13-9D25-4D16-A191-FFBF17ED0680}", 0x1100,
     "IDispatch", ""},
    {"ICoffer", TKIND_INTERFACE, L"{A89616FA-396D-49F8-8745-1C8D8A0520E5}", 0x1100, "ICofferFrames",
     "Interface for TCoffer Object"},
    {"CofferCOM", TKIND_COCLASS, L"{86DB75A7-3F36-4576-9DC6-45C5DF4A77C2}", TYPEFLAG_FCANCREATE,
     "ICoffer", ""},
    {"CofferFrames", TKIND_COCLASS, L"{27682685-35FB-4391-8E2C-D5CF8DBCC785}", TYPEFLAG_FCANCREATE,
     "ICofferFrames", ""},
    {"ICofferFrame", TKIND_INTERFACE, L"{84F97308-193B-4174-8AF2-152AB32335DF}", 0x1100,
     "ICofferFrames", ""},
    {"CofferFrame", TKIND_COCLASS, L"{D76B7E63-D467-48F8-AF3C-86D6A8D49248}", TYPEFLAG_FCANCREATE,
     "ICofferFrame", ""},
    {"TCofferFrameType", TKIND_ENUM, L"{6F3CB147-CADC-41F5-8E5B-6042C02DB9DC}", 0, "", ""},
};

TEST(TypeLibrary, EntriesInOrderWithKindGuidFlagsAndBase) {
  ITypeLib* lib = Library().get();
  ASSERT_NE(lib, nullptr);
  // Fatal on a mismatch, because the loop pairs entries with rows by index alone.
  ASSERT_EQ(lib->GetTypeInfoCount(), std::size(kEntries));
  for (UINT i = 0; i < std::size(kEntries); ++i) {
    const Entry& want = kEntries[i];
    SCOPED_TRACE(want.name);
    Ref<ITypeInfo> info;
    ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfo(i, info.put()));
    EXPECT_EQ(EntryName(info.get()), want.name);
    Bstr doc;
    ASSERT_HRESULT_SUCCEEDED(
        info->GetDocumentation(MEMBERID_NIL, nullptr, doc.put(), nullptr, nullptr));
    EXPECT_EQ(Narrow(doc.text()), want.help);

    TYPEATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, want.kind);
    EXPECT_EQ(GuidText(attr->guid), want.guid);
    EXPECT_EQ(attr->wTypeFlags, want.flags);
    // The entries carry version 0.0 of their own; the 1.0 belongs to the library.
    EXPECT_EQ(attr->wMajorVerNum, 0);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // An enumeration has no base and no default interface, so its count must be 0 and asking for
    // the first one would fail.
    if (want.kind == TKIND_ENUM) {
      EXPECT_EQ(attr->cImplTypes, 0);
      EXPECT_EQ(attr->cbSizeInstance, 4u);
    } else {
      // For an interface the single implemented type is its base; for a coclass it is the
      // interface it offers. The same lookup therefore serves both, and the row's implements field
      // names either.
      ASSERT_EQ(attr->cImplTypes, 1);
      HREFTYPE href = 0;
      ASSERT_HRESULT_SUCCEEDED(info->GetRefTypeOfImplType(0, &href));
      Ref<ITypeInfo> base;
      ASSERT_HRESULT_SUCCEEDED(info->GetRefTypeInfo(href, base.put()));
      EXPECT_EQ(EntryName(base.get()), want.implements);
      if (want.kind == TKIND_COCLASS) {
        INT implFlags = 0;
        ASSERT_HRESULT_SUCCEEDED(info->GetImplTypeFlags(0, &implFlags));
        // Equality, not a bit test: the interface must be the default one and must not be marked
        // as an event source or restricted too.
        EXPECT_EQ(implFlags, IMPLTYPEFLAG_FDEFAULT);
      }
    }
    // Released only here because want is compared with fields of attr all through the iteration.
    info->ReleaseTypeAttr(attr);
  }
  // The lookup clients use by GUID lands on the same entries.
  Ref<ITypeInfo> byGuid;
  // The loop above goes by index. This lookup goes by CLSID and must arrive at the coclass, not at
  // the interface with the similar name.
  ASSERT_HRESULT_SUCCEEDED(lib->GetTypeInfoOfGuid(CLSID_CofferFrame, byGuid.put()));
  EXPECT_EQ(EntryName(byGuid.get()), "CofferFrame");
}

// Ties an interface to its table of own members and to the number of slots that come before them.
struct InterfaceCase {
  const char* name;
  const IID* iid;
  const Member* members;
  size_t count;
  UINT inherited;  // entries of the table of functions before the own members
};

// 7 is the three methods of IUnknown plus the four of IDispatch. 108 is those 7 plus the 101 rows
// of kFramesMembers, since ICoffer and ICofferFrame both derive from ICofferFrames.
const InterfaceCase kInterfaces[] = {
    {"ICofferFrames", &IID_ICofferFrames, kFramesMembers, std::size(kFramesMembers), 7},
    {"ICoffer", &IID_ICoffer, kCofferMembers, std::size(kCofferMembers), 108},
    {"ICofferFrame", &IID_ICofferFrame, kFrameMembers, std::size(kFrameMembers), 108},
};

TEST(TypeLibrary, EveryMemberOfEachInterface) {
  ASSERT_NE(Library().get(), nullptr);
  for (const InterfaceCase& c : kInterfaces) {
    SCOPED_TRACE(c.name);
    Ref<ITypeInfo> info;
    ASSERT_HRESULT_SUCCEEDED(Library()->GetTypeInfoOfGuid(*c.iid, info.put()));
    TYPEATTR* attr = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
    // Not fatal, so the rows that do exist are still compared; the loop below is bounded by both
    // counts for that reason.
    EXPECT_EQ(attr->cFuncs, c.count);
    EXPECT_EQ(attr->cVars, 0);
    // The size covers inherited slots too: for ICoffer (108 + 21) * 8 = 1032 bytes.
    EXPECT_EQ(attr->cbSizeVft, (c.inherited + c.count) * sizeof(void*));
    // Copied out because attr is invalid once it has been released on the next line.
    const UINT funcs = attr->cFuncs;
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < funcs && i < c.count; ++i) {
      const Member& want = c.members[i];
      SCOPED_TRACE(want.name);
      FUNCDESC* f = nullptr;
      // The index counts the interface's own functions only; inherited ones are reached through
      // the base.
      ASSERT_HRESULT_SUCCEEDED(info->GetFuncDesc(i, &f));
      Bstr name;
      info->GetDocumentation(f->memid, name.put(), nullptr, nullptr, nullptr);
      EXPECT_EQ(Narrow(name.text()), want.name);
      EXPECT_EQ(f->memid, want.dispid);
      // In the order of Kind, so that kGet (1) selects INVOKE_PROPERTYGET.
      const INVOKEKIND kinds[] = {INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT};
      EXPECT_EQ(f->invkind, kinds[want.kind]);
      EXPECT_EQ(f->funckind, FUNC_PUREVIRTUAL);
      EXPECT_EQ(f->callconv, CC_STDCALL);
      // Each member returns an HRESULT. The value of a property get travels in the parameter
      // marked "retval" instead.
      EXPECT_EQ(f->elemdescFunc.tdesc.vt, VT_HRESULT);
      // The byte offset of the slot a compiled client calls through. Count is the first member
      // after 7 slots, at 7 * 8 = 56; LoadFile follows 108 slots, at 864. A shifted offset would
      // make such clients call another method.
      EXPECT_EQ(f->oVft, static_cast<SHORT>((c.inherited + i) * sizeof(void*)));
      EXPECT_EQ(f->cParamsOpt, 0);
      EXPECT_EQ(f->cScodes, 0);
      EXPECT_EQ(f->wFuncFlags, 0);
      // Has to come before ReleaseFuncDesc, as Describe reads the parameter array inside f.
      EXPECT_EQ(Describe(info.get(), *f), want.params);
      info->ReleaseFuncDesc(f);
    }
  }
}

// Names resolve within an interface, including the inherited list members; a frame member does
// not resolve on the container's interface, although both use DISPID 301.
TEST(TypeLibrary, NamesResolveWithinTheirInterface) {
  ASSERT_NE(Library().get(), nullptr);
  struct Case {
    const IID* iid;
    const wchar_t* name;
    MEMBERID dispid;  // MEMBERID_NIL: must not resolve
  };
  // Count sits in the base interface and must be found through both derived ones. The two rows
  // that must not resolve check that the search never reaches a sibling or a derived interface.
  const Case cases[] = {
      {&IID_ICoffer, L"Count", 201},
      {&IID_ICofferFrame, L"Count", 201},
      {&IID_ICofferFrames, L"AddFrameFromFile", 300},
      {&IID_ICoffer, L"LoadFromMemory", 301},
      {&IID_ICofferFrame, L"GetAsString", 301},
      {&IID_ICoffer, L"GetAsString", MEMBERID_NIL},
      {&IID_ICofferFrames, L"LoadFile", MEMBERID_NIL},
      {&IID_ICoffer, L"deCompressAllFrames", 211},  // names are matched without regard to case
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.name));
    Ref<ITypeInfo> info;
    ASSERT_HRESULT_SUCCEEDED(Library()->GetTypeInfoOfGuid(*c.iid, info.put()));
    // The parameter is not const although the name is only read, hence the cast. A single name
    // asks for the member alone; further ones would be taken as its parameters.
    LPOLESTR names[] = {const_cast<LPOLESTR>(c.name)};
    MEMBERID id = 0;
    HRESULT hr = info->GetIDsOfNames(names, 1, &id);
    if (c.dispid == MEMBERID_NIL) {
      // The exact code matters, because some other failure would not show that the name is
      // unknown.
      EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
    } else {
      ASSERT_HRESULT_SUCCEEDED(hr);
      EXPECT_EQ(id, c.dispid);
    }
  }
}

TEST(TypeLibrary, EnumerationHasTwelveConstants) {
  ASSERT_NE(Library().get(), nullptr);
  // The position is the expected value: cfftUnknown is 0, cfftText 1 and cfftBinary 11. Spelling
  // is compared letter by letter, so these strings have to follow the names in the library
  // exactly.
  const char* names[] = {"cfftUnknown",
                         "cfftText",
                         "cfftTextWithDescription",
                         "cfftTextWithDescriptionAndLangugageID",
                         "cfftTextUFID",
                         "cfftURL",
                         "cfftUserDefinedURL",
                         "cfftInteger",
                         "cfftFloat",
                         "cfftDateTime",
                         "cfftBinaryGEOB",
                         "cfftBinary"};
  Ref<ITypeInfo> info;
  // Index 6 is the last row of kEntries, TCofferFrameType.
  ASSERT_HRESULT_SUCCEEDED(Library()->GetTypeInfo(6, info.put()));
  TYPEATTR* attr = nullptr;
  ASSERT_HRESULT_SUCCEEDED(info->GetTypeAttr(&attr));
  // Fatal, because the loop asks for one constant per name and relies on the counts being equal.
  ASSERT_EQ(attr->cVars, std::size(names));
  EXPECT_EQ(attr->cFuncs, 0);
  info->ReleaseTypeAttr(attr);
  for (UINT i = 0; i < std::size(names); ++i) {
    VARDESC* v = nullptr;
    ASSERT_HRESULT_SUCCEEDED(info->GetVarDesc(i, &v));
    Bstr name;
    info->GetDocumentation(v->memid, name.put(), nullptr, nullptr, nullptr);
    EXPECT_EQ(Narrow(name.text()), names[i]);
    EXPECT_EQ(v->varkind, VAR_CONST);
    EXPECT_EQ(v->elemdescVar.tdesc.vt, VT_I4);
    // The value is read through this pointer just below, so a null has to end the test here. It is
    // meaningful only for constants, which the varkind check covers.
    ASSERT_NE(v->lpvarValue, nullptr);
    EXPECT_EQ(V_VT(v->lpvarValue), VT_I4);
    // Both the type and the number are fixed: inserting a constant anywhere but at the end would
    // renumber the later ones for clients already built.
    EXPECT_EQ(V_I4(v->lpvarValue), static_cast<LONG>(i));
    // The value and its VARIANT belong to the description and go with it.
    info->ReleaseVarDesc(v);
  }
}

}  // namespace
}  // namespace coffer::comtest
