// SPDX-License-Identifier: MIT
// The three automation classes: the frame list object, the container object and the frame
// object. Every member of ICofferFrames comes from TDispatchObject (com_frames.cpp).
#pragma once

#include "dispatch_base.h"

namespace coffer::com {

// A frame list: a query result, or nothing when made by its factory.
class TCofferCOMFrames final : public TDispatchObject<ICofferFrames> {
 public:
  // The controlling unknown goes straight to TDispatchObject and nothing else is set here, so an
  // object starts without a query result. In COM terms a null outer means the object is not
  // aggregated. The constructor is explicit so that a bare IUnknown pointer never converts
  // silently into a frame list.
  explicit TCofferCOMFrames(IUnknown *outer) : TDispatchObject(outer) {}
};

// Owns one container (format ID "EXMP") and answers ICoffer besides the list members on the
// container's top-level frames.
class TCofferCOM final : public TDispatchObject<ICoffer> {
 public:
  explicit TCofferCOM(IUnknown *outer);
  ~TCofferCOM() override;

  // VARIANT arguments passed by value are inputs. By the automation rules the caller still owns
  // their contents, so an implementation must copy what it keeps and must not clear them.
  HRESULT STDMETHODCALLTYPE LoadFile(VARIANT FileName) override;
  HRESULT STDMETHODCALLTYPE OpenFile(VARIANT FileName) override;
  HRESULT STDMETHODCALLTYPE LoadFromMemory(LPSTR Address) override;
  HRESULT STDMETHODCALLTYPE OpenFromMemory(LPSTR Address) override;
  HRESULT STDMETHODCALLTYPE SetFormatFilter(VARIANT ANSI4Char) override;
  // The slot order seen by clients is fixed by ICoffer, not by the order of these overrides.
  // Moving a line here is harmless, but a changed signature no longer matches the interface and
  // override makes the compiler reject it.
  HRESULT STDMETHODCALLTYPE get_MajorVersion(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_MajorVersion(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_MinorVersion(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_MinorVersion(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_CRCValid(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE get_CRCPresent(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE SetWriteCRC(LONG WriteCRC) override;
  HRESULT STDMETHODCALLTYPE get_FrameNameEncoding(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_FrameNameEncoding(LONG Value) override;
  // VARIANT_BOOL is a 16-bit type whose true value is -1, not 1. Compare with VARIANT_FALSE: a
  // test such as InLatestVersionFormat == TRUE fails for a caller that passes VARIANT_TRUE, since
  // -1 is not 1.
  HRESULT STDMETHODCALLTYPE SaveToFile(VARIANT FileName,
                                       VARIANT_BOOL InLatestVersionFormat) override;
  HRESULT STDMETHODCALLTYPE SetFormatID(VARIANT ANSI4Char) override;
  // Two result codes meet here: Error is the code being asked about, while the returned HRESULT
  // tells only whether this call worked.
  HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT Error, VARIANT *ErrorString) override;
  HRESULT STDMETHODCALLTYPE SetEncryptionKey(VARIANT Password) override;
  HRESULT STDMETHODCALLTYPE SaveToStream(VARIANT Stream,
                                         VARIANT_BOOL InLatestVersionFormat) override;
  HRESULT STDMETHODCALLTYPE SetEncryptionMethod(LONG Value) override;
  HRESULT STDMETHODCALLTYPE SaveIStreamToFile(VARIANT Stream, VARIANT FileName) override;
};

// Stands for one frame (owned by its list), by handle; answers ICofferFrame besides the list
// members on the frame's sub-frames. Made by its factory it stands for nothing.
class TCofferCOMFrame final : public TDispatchObject<ICofferFrame> {
 public:
  // Only the outer unknown is taken, so the frame has to be attached after construction.
  explicit TCofferCOMFrame(IUnknown *outer) : TDispatchObject(outer) {}

  HRESULT STDMETHODCALLTYPE GetAsString(VARIANT *Value) override;
  // The size comes back beside the pointer because frame data may hold zero bytes. For the bytes
  // 41 00 42 the size is 3, while a string length taken from the LPSTR would stop at 1.
  HRESULT STDMETHODCALLTYPE GetAsBytes(LPSTR *Data, UINT64 *DataSize) override;
  HRESULT STDMETHODCALLTYPE GetAsInteger(VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE GetAsFloat(VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE DeCompress() override;
  HRESULT STDMETHODCALLTYPE get_GroupIdentifier(INT64 *Value) override;
  HRESULT STDMETHODCALLTYPE put_GroupIdentifier(INT64 Value) override;
  HRESULT STDMETHODCALLTYPE get_Index(UINT64 *Value) override;
  HRESULT STDMETHODCALLTYPE get_ID(VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE put_ID(VARIANT Value) override;
  // The leading :: picks the enumeration from the global namespace, even if coffer or coffer::com
  // declares the same name.
  HRESULT STDMETHODCALLTYPE get_FrameType(::TCofferFrameType *Value) override;
  HRESULT STDMETHODCALLTYPE put_FrameType(::TCofferFrameType Value) override;
  HRESULT STDMETHODCALLTYPE get_CRCValid(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE get_CRCPresent(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE SetWriteCRC(LONG WriteCRC) override;
  HRESULT STDMETHODCALLTYPE DeFlash() override;
  HRESULT STDMETHODCALLTYPE SetAsString(VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetAsBytes(LPSTR Data, UINT64 DataSize) override;
  // The 8 and 16 bit setters take unsigned values and the 32 and 64 bit ones signed values. A
  // caller's -1 therefore arrives here as 255 and in SetAsInteger16 as 65535, but stays -1 in the
  // wider two.
  HRESULT STDMETHODCALLTYPE SetAsInteger8(unsigned char Value) override;
  HRESULT STDMETHODCALLTYPE SetAsInteger16(unsigned short Value) override;
  HRESULT STDMETHODCALLTYPE SetAsInteger32(LONG Value) override;
  HRESULT STDMETHODCALLTYPE SetAsInteger64(INT64 Value) override;
  // A float holds whole numbers exactly only up to 16777216, so 16777217 arrives as 16777216.
  // SetAsFloat64 keeps it.
  HRESULT STDMETHODCALLTYPE SetAsFloat32(float Value) override;
  HRESULT STDMETHODCALLTYPE SetAsFloat64(double Value) override;
  HRESULT STDMETHODCALLTYPE Delete() override;
  HRESULT STDMETHODCALLTYPE GetAsDateTime(VARIANT *Value) override;
  HRESULT STDMETHODCALLTYPE SetAsDateTime(VARIANT Value) override;
  // FileName is an input even though this is a getter; the three pointers after it receive
  // results.
  HRESULT STDMETHODCALLTYPE GetAsGEOB(VARIANT FileName, VARIANT *MIMEType,
                                      VARIANT *FileNameDescription,
                                      VARIANT *ContentDescription) override;
  HRESULT STDMETHODCALLTYPE SetAsGEOB(VARIANT FileName, VARIANT MIMEType,
                                      VARIANT FileNameDescription,
                                      VARIANT ContentDescription) override;
  // The signature equals that of SetAsString and SetAsStringANSI, so the choice of method is all
  // that tells the three apart.
  HRESULT STDMETHODCALLTYPE SetAsStringUTF8(VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE SetAsStringANSI(VARIANT Value) override;
  HRESULT STDMETHODCALLTYPE GetAsURL(VARIANT *URL) override;
  HRESULT STDMETHODCALLTYPE SetAsURL(VARIANT URL) override;
  HRESULT STDMETHODCALLTYPE GetAsUserDefinedURL(VARIANT *URL, VARIANT *Description) override;
  HRESULT STDMETHODCALLTYPE SetAsUserDefinedURL(VARIANT URL, VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE SetAsUserDefinedURLUTF8(VARIANT URL, VARIANT Description) override;
  HRESULT STDMETHODCALLTYPE GetAsTextInformation(VARIANT *Text, VARIANT *Description) override;
  // Description comes before Text here, the reverse of GetAsTextInformation. Both are VARIANTs, so
  // swapped arguments compile without a warning. The URL pair keeps URL first in both directions.
  HRESULT STDMETHODCALLTYPE SetAsTextInformation(VARIANT Description, VARIANT Text) override;
  HRESULT STDMETHODCALLTYPE SetAsTextInformationUTF8(VARIANT Description, VARIANT Text) override;
  HRESULT STDMETHODCALLTYPE GetAsTextInformationLan(VARIANT *Text, VARIANT *Description,
                                                    VARIANT *LanguageID) override;
  // The same reversal applies against GetAsTextInformationLan, while LanguageID stays last in
  // both.
  HRESULT STDMETHODCALLTYPE SetAsTextInformationLan(VARIANT Description, VARIANT Text,
                                                    VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE SetAsTextInformationLanUTF8(VARIANT Description, VARIANT Text,
                                                        VARIANT LanguageID) override;
  HRESULT STDMETHODCALLTYPE get_Compressed(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_Compressed(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_Encrypted(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_Encrypted(LONG Value) override;
  HRESULT STDMETHODCALLTYPE get_EncryptionMethod(LONG *Value) override;
  HRESULT STDMETHODCALLTYPE put_EncryptionMethod(LONG Value) override;
  HRESULT STDMETHODCALLTYPE GetAsStream(VARIANT *Stream) override;
  HRESULT STDMETHODCALLTYPE SetAsStream(VARIANT Stream) override;
  HRESULT STDMETHODCALLTYPE Encrypt() override;
  HRESULT STDMETHODCALLTYPE Decrypt() override;
  HRESULT STDMETHODCALLTYPE GetToFile(VARIANT FileName) override;
  HRESULT STDMETHODCALLTYPE SetFromFile(VARIANT FileName) override;
};

// The byte hand-out: the frame's data made resident, then its address and size.
void HandOutBytes(TCofferFrame &frame, LPSTR *data, UINT64 *size);

}  // namespace coffer::com
