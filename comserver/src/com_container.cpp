// SPDX-License-Identifier: MIT
// TCofferCOM: the container object. Owns one container; loads, opens and saves it, and
// offers its header fields, crypting choice and the library's error texts.
#include <memory>

#include "coffer/CofferCryptRegistry.h"
#include "coffer/platform/replace.h"
#include "com_objects.h"
#include "ole_stream.h"

namespace coffer::com {

namespace {

// Implements the automation members that belong to the container itself, on top of a holder
// created together with the object. A call runs its body through Member: VARIANT arguments are
// converted to text or a stream, the library container inside FOwned does the work, and a result
// code goes back. Loading, opening and saving return the library's own code, while the property
// setters answer S_OK once the value is stored. A crypting object has to be in place before a key
// can be set.
LONG LowByte(LONG value) { return value & 0xFF; }

}  // namespace

// The holder is shared so that frame and list objects can refer to it weakly: they notice when the
// container is gone instead of keeping it alive.
TCofferCOM::TCofferCOM(IUnknown* outer) : TDispatchObject(outer) {
  FOwned = std::make_shared<TContainerHolder>();
}

TCofferCOM::~TCofferCOM() { ReleaseContainer(std::move(FOwned)); }

HRESULT CreateCofferCOM(IUnknown* outer, REFIID riid, void** object) {
  return CreateServerObject<TCofferCOM>(outer, riid, object);
}

#define CONTAINER_MEMBER(...) HRESULT STDMETHODCALLTYPE TCofferCOM::__VA_ARGS__

CONTAINER_MEMBER(LoadFile(VARIANT FileName)) {
  return Member(
      [&] { return HRESULT(FOwned->Coffer.LoadFromFile(VariantToText(FileName), true)); });
}

CONTAINER_MEMBER(OpenFile(VARIANT FileName)) {
  return Member([&] { return HRESULT(FOwned->Coffer.OpenFile(VariantToText(FileName), true, 0)); });
}

CONTAINER_MEMBER(LoadFromMemory(LPSTR Address)) {
  return Member([&] {
    // Only an address arrives, without a length, so the caller must pass a block that holds a
    // complete container. Null is refused before the library sees it.
    if (!Address) throw NullPointerError();
    return HRESULT(FOwned->Coffer.LoadFromMemory(Address));
  });
}

CONTAINER_MEMBER(OpenFromMemory(LPSTR Address)) {
  return Member([&] {
    if (!Address) throw NullPointerError();
    return HRESULT(FOwned->Coffer.OpenFromMemory(Address));
  });
}

CONTAINER_MEMBER(SetFormatFilter(VARIANT ANSI4Char)) {
  return Member([&] {
    FOwned->Coffer.OpenFilterID = StrToCFFID(VariantToText(ANSI4Char));
    return S_OK;
  });
}

CONTAINER_MEMBER(SetFormatID(VARIANT ANSI4Char)) {
  return Member([&] {
    FOwned->Coffer.ID = StrToCFFID(VariantToText(ANSI4Char));
    return S_OK;
  });
}

CONTAINER_MEMBER(get_MajorVersion(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = FOwned->Coffer.MajorVersion;
    return S_OK;
  });
}

CONTAINER_MEMBER(put_MajorVersion(LONG Value)) {
  return Member([&] {
    // Keeps the low eight bits, so 258 is stored as 2 and -1 as 255; no range error is raised.
    FOwned->Coffer.MajorVersion = static_cast<uint8_t>(LowByte(Value));
    return S_OK;
  });
}

CONTAINER_MEMBER(get_MinorVersion(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = FOwned->Coffer.MinorVersion;
    return S_OK;
  });
}

CONTAINER_MEMBER(put_MinorVersion(LONG Value)) {
  return Member([&] {
    FOwned->Coffer.MinorVersion = static_cast<uint8_t>(LowByte(Value));
    return S_OK;
  });
}

// A status other than cfcrcsValid gives 0, so 0 alone does not tell a missing checksum from a
// wrong one; get_CRCPresent answers whether there is one.
CONTAINER_MEMBER(get_CRCValid(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = FOwned->Coffer.CRC.CRCStatus() == cfcrcsValid ? 1 : 0;
    return S_OK;
  });
}

CONTAINER_MEMBER(get_CRCPresent(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = FOwned->Coffer.CRC.CRCPresent() ? 1 : 0;
    return S_OK;
  });
}

CONTAINER_MEMBER(SetWriteCRC(LONG WriteCRC)) {
  return Member([&] {
    // True for a nonzero low byte: -1 gives 255 and switches writing on, while 256 gives 0 and
    // switches it off.
    FOwned->Coffer.CRC.WriteCRC = LowByte(WriteCRC) != 0;
    return S_OK;
  });
}

CONTAINER_MEMBER(get_FrameNameEncoding(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = static_cast<int8_t>(FOwned->Coffer.FrameNameEncoding);
    return S_OK;
  });
}

CONTAINER_MEMBER(put_FrameNameEncoding(LONG Value)) {
  return Member([&] {
    FOwned->Coffer.FrameNameEncoding = static_cast<TCofferFrameNameEncoding>(Value);
    return S_OK;
  });
}

CONTAINER_MEMBER(SaveToFile(VARIANT FileName, VARIANT_BOOL InLatestVersionFormat)) {
  return Member([&] {
    return HRESULT(
        FOwned->Coffer.SaveToFile(VariantToText(FileName), BoolArg(InLatestVersionFormat), true));
  });
}

CONTAINER_MEMBER(GetErrorString(HRESULT Error, VARIANT* ErrorString)) {
  return Member([&] {
    SetText(OutVariant(ErrorString), ResultCodeToText(static_cast<int>(Error)));
    return S_OK;
  });
}

CONTAINER_MEMBER(SetEncryptionKey(VARIANT Password)) {
  return Member([&] {
    String key = VariantToText(Password);
    // The key goes to the crypting object now installed, so SetEncryptionMethod has to come first
    // when the container has none.
    if (!FOwned->Coffer.Crypt) throw Exception("The container has no crypting object.");
    FOwned->Coffer.Crypt->SetKey(key);
    return S_OK;
  });
}

// The library's result code, like the file members: a failed save is not a success.
CONTAINER_MEMBER(SaveToStream(VARIANT Stream, VARIANT_BOOL InLatestVersionFormat)) {
  return Member([&] {
    std::unique_ptr<TOleStream> stream = StreamArgument(Stream);
    return HRESULT(FOwned->Coffer.SaveToStream(*stream, BoolArg(InLatestVersionFormat), false));
  });
}

CONTAINER_MEMBER(SetEncryptionMethod(LONG Value)) {
  return Member([&] {
    // The automation contract numbers two methods; the registry makes their objects.
    const char* method = Value == 1 ? "xor" : Value == 2 ? "des" : nullptr;
    // Value 2 selects des; 0 or 3 matches neither name and returns S_FALSE with the present
    // crypting object untouched.
    if (method == nullptr) return S_FALSE;
    std::unique_ptr<TCofferCryptBase> crypt = CreateCryptClass(method);
    FOwned->Coffer.AssignCryptingClass(std::move(crypt));
    return S_OK;
  });
}

CONTAINER_MEMBER(SaveIStreamToFile(VARIANT Stream, VARIANT FileName)) {
  return Member([&] {
    std::unique_ptr<TOleStream> stream = StreamArgument(Stream);
    String name = VariantToText(FileName);
    // Rewinding makes the copy start at the beginning, wherever the caller had left the stream.
    stream->Seek(0, soBeginning);
    int64_t size = stream->GetSize();
    // Written beside the target and put in place once complete: a stream that fails midway
    // leaves an existing file as it was.
    TFileReplacement file(name);
    if (size > 0) file.CopyFrom(*stream, size, kCopyBlockSize);
    // Must precede Commit: a read failure noted by the stream throws here, before the incomplete
    // copy can replace the target.
    RaiseNotedStreamFailure();
    file.Commit();
    return S_OK;
  });
}

#undef CONTAINER_MEMBER

}  // namespace coffer::com
