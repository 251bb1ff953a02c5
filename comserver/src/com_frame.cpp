// SPDX-License-Identifier: MIT
// TCofferCOMFrame: the frame object. Names its frame by handle, so a frame that was deleted,
// cleared, reloaded or released with its container answers RPC_E_DISCONNECTED.
#include <memory>

#include "coffer/platform/replace.h"
#include "com_objects.h"
#include "ole_stream.h"
#include "stream_view.h"

namespace coffer::com {

// Serves a single frame to automation clients. HandOutFrame wraps a library frame in a new object
// that stores a handle and a weak reference to the container holder, and the members later turn
// that handle back into the frame through Frame(), which throws once the frame is gone. The frame
// is therefore looked up afresh in a call and must not be kept between calls. Setters convert
// their VARIANTs before changing the frame, and a stream or file source passes into the frame's
// ownership only when the frame accepts it.
HRESULT CreateCofferFrame(IUnknown* outer, REFIID riid, void** object) {
  return CreateServerObject<TCofferCOMFrame>(outer, riid, object);
}

HRESULT CreateCofferFrames(IUnknown* outer, REFIID riid, void** object) {
  return CreateServerObject<TCofferCOMFrames>(outer, riid, object);
}

// The new object refers to the frame by handle and to the container weakly, so a client holding it
// keeps neither alive. The handle is checked before the object is created, which leaves nothing to
// free when it is empty.
void HandOutFrame(TCofferFrame& frame, const std::weak_ptr<TContainerHolder>& holder,
                  VARIANT* out) {
  TFrameHandle handle = frame.Handle();
  if (handle.Empty())
    throw Exception("The frame belongs to no container and cannot be handed out.");
  auto* object = new TCofferCOMFrame(nullptr);
  object->StandForFrame(std::move(handle), holder);
  IDispatch* dispatch = static_cast<ICofferFrame*>(object);
  // This reference is the one the VARIANT owns; VariantClear on the caller's side releases it.
  dispatch->AddRef();
  VariantInit(out);
  V_VT(out) = VT_DISPATCH;
  V_DISPATCH(out) = dispatch;
}

namespace {

LONG LowByte(LONG value) { return value & 0xFF; }

}  // namespace

// Takes a whole signature, commas included, because the macro is variadic; the braces after it
// form the member's body.
#define FRAME_MEMBER(...) HRESULT STDMETHODCALLTYPE TCofferCOMFrame::__VA_ARGS__

FRAME_MEMBER(GetAsString(VARIANT* Value)) {
  return Member([&] {
    SetText(OutVariant(Value), Frame().GetText());
    return S_OK;
  });
}

FRAME_MEMBER(GetAsBytes(LPSTR* Data, UINT64* DataSize)) {
  return Member([&] {
    *OutValue(Data) = nullptr;
    *OutValue(DataSize) = 0;
    // HandOutBytes is shared with the list members. The outputs are cleared first, so a
    // disconnected frame leaves null and 0.
    HandOutBytes(Frame(), Data, DataSize);
    return S_OK;
  });
}

FRAME_MEMBER(GetAsInteger(VARIANT* Value)) {
  return Member([&] {
    OutVariant(Value);
    // Read into a local before the VARIANT is tagged: if the frame throws, the output does not
    // claim to hold a VT_I8.
    LONGLONG value = Frame().GetInteger();
    V_VT(Value) = VT_I8;
    V_I8(Value) = value;
    return S_OK;
  });
}

FRAME_MEMBER(GetAsFloat(VARIANT* Value)) {
  return Member([&] {
    OutVariant(Value);
    double value = Frame().GetFloat();
    V_VT(Value) = VT_R8;
    V_R8(Value) = value;
    return S_OK;
  });
}

FRAME_MEMBER(DeCompress()) {
  return Member([&] {
    Frame().DeCompress();
    return S_OK;
  });
}

FRAME_MEMBER(DeFlash()) {
  return Member([&] {
    Frame().Deflash();
    return S_OK;
  });
}

FRAME_MEMBER(Encrypt()) {
  return Member([&] {
    Frame().Encrypt();
    return S_OK;
  });
}

FRAME_MEMBER(Decrypt()) {
  return Member([&] {
    Frame().Decrypt();
    return S_OK;
  });
}

FRAME_MEMBER(Delete()) {
  return Member([&] {
    Frame().Delete();
    return S_OK;
  });
}

FRAME_MEMBER(get_GroupIdentifier(INT64* Value)) {
  return Member([&] {
    *OutValue(Value) = Frame().GroupIdentifier();
    return S_OK;
  });
}

FRAME_MEMBER(put_GroupIdentifier(INT64 Value)) {
  return Member([&] {
    Frame().SetGroupIdentifier(Value);
    return S_OK;
  });
}

FRAME_MEMBER(get_Index(UINT64* Value)) {
  return Member([&] {
    *OutValue(Value) = Frame().Index;
    return S_OK;
  });
}

FRAME_MEMBER(get_ID(VARIANT* Value)) {
  return Member([&] {
    SetText(OutVariant(Value), Frame().ID);
    return S_OK;
  });
}

FRAME_MEMBER(put_ID(VARIANT Value)) {
  return Member([&] {
    // Converted first, so a VARIANT that is no text fails before the frame's ID is touched.
    String id = VariantToText(Value);
    Frame().ID = std::move(id);
    return S_OK;
  });
}

FRAME_MEMBER(get_FrameType(::TCofferFrameType* Value)) {
  return Member([&] {
    *OutValue(Value) = static_cast<::TCofferFrameType>(Frame().FrameType);
    return S_OK;
  });
}

FRAME_MEMBER(put_FrameType(::TCofferFrameType Value)) {
  return Member([&] {
    // One byte is stored: an enum value of 256 would become 0.
    Frame().FrameType = static_cast<uint8_t>(Value);
    return S_OK;
  });
}

FRAME_MEMBER(get_CRCValid(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = 0;
    *Value = Frame().CRC32Valid() ? 1 : 0;
    return S_OK;
  });
}

FRAME_MEMBER(get_CRCPresent(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = Frame().CRCPresent ? 1 : 0;
    return S_OK;
  });
}

FRAME_MEMBER(SetWriteCRC(LONG WriteCRC)) {
  return Member([&] {
    // Only the low byte counts, so 256 reads as false and -1 as true.
    Frame().CRCWrite = LowByte(WriteCRC) != 0;
    return S_OK;
  });
}

// Generates the getter and setter of a flag. The getter answers exactly 1 or 0; the setter tests
// the low byte, so 2 is stored as true and reads back as 1.
#define FLAG_PROPERTY(Name, Field)              \
  FRAME_MEMBER(get_##Name(LONG* Value)) {       \
    return Member([&] {                         \
      *OutValue(Value) = Frame().Field ? 1 : 0; \
      return S_OK;                              \
    });                                         \
  }                                             \
  FRAME_MEMBER(put_##Name(LONG Value)) {        \
    return Member([&] {                         \
      Frame().Field = LowByte(Value) != 0;      \
      return S_OK;                              \
    });                                         \
  }
// Setting either flag assigns the frame's field and calls none of DeCompress, Encrypt or Decrypt,
// which are members of their own.
FLAG_PROPERTY(Compressed, Compressed)
FLAG_PROPERTY(Encrypted, Encrypted)
#undef FLAG_PROPERTY

FRAME_MEMBER(get_EncryptionMethod(LONG* Value)) {
  return Member([&] {
    *OutValue(Value) = Frame().EncryptionMethod;
    return S_OK;
  });
}

FRAME_MEMBER(put_EncryptionMethod(LONG Value)) {
  return Member([&] {
    // Truncates to 0 through 255, so 257 is stored as 1.
    Frame().EncryptionMethod = static_cast<uint8_t>(LowByte(Value));
    return S_OK;
  });
}

// ---- Values
// ---------------------------------------------------------------------------------------

#define TEXT_SETTER(Name, LibraryCall)    \
  FRAME_MEMBER(Name(VARIANT Value)) {     \
    return Member([&] {                   \
      String text = VariantToText(Value); \
      Frame().LibraryCall(text);          \
      return S_OK;                        \
    });                                   \
  }
// These four convert the argument in the same way; the library call alone decides how the text is
// stored.
TEXT_SETTER(SetAsString, SetText)
TEXT_SETTER(SetAsStringUTF8, SetTextUTF8)
TEXT_SETTER(SetAsStringANSI, SetTextANSI)
TEXT_SETTER(SetAsURL, SetURL)
#undef TEXT_SETTER

#define VALUE_SETTER(Name, Type, LibraryCall, Cast)  \
  FRAME_MEMBER(Name(Type Value)) {                   \
    return Member([&] {                              \
      Frame().LibraryCall(static_cast<Cast>(Value)); \
      return S_OK;                                   \
    });                                              \
  }
VALUE_SETTER(SetAsInteger8, unsigned char, SetInteger8, int8_t)
VALUE_SETTER(SetAsInteger16, unsigned short, SetInteger16, int16_t)
VALUE_SETTER(SetAsInteger32, LONG, SetInteger32, int32_t)
VALUE_SETTER(SetAsInteger64, INT64, SetInteger64, int64_t)
VALUE_SETTER(SetAsFloat32, float, SetFloat32, float)
VALUE_SETTER(SetAsFloat64, double, SetFloat64, double)
#undef VALUE_SETTER

FRAME_MEMBER(SetAsBytes(LPSTR Data, UINT64 DataSize)) {
  return Member([&] {
    // Null with size 0 is accepted as an empty value; null with a size would have the library read
    // from a null pointer.
    if (!Data && DataSize) throw NullPointerError();
    Frame().SetBytes(Data, DataSize);
    return S_OK;
  });
}

FRAME_MEMBER(GetAsDateTime(VARIANT* Value)) {
  return Member([&] {
    OutVariant(Value);
    double date = Frame().GetDateTime();
    // VT_DATE is a double counting days, with the time as the fraction, so the frame's value goes
    // in without conversion.
    V_VT(Value) = VT_DATE;
    V_DATE(Value) = date;
    return S_OK;
  });
}

FRAME_MEMBER(SetAsDateTime(VARIANT Value)) {
  return Member([&] {
    double date = VariantToDate(Value);
    Frame().SetDateTime(date);
    return S_OK;
  });
}

FRAME_MEMBER(GetAsURL(VARIANT* URL)) {
  return Member([&] {
    SetText(OutVariant(URL), Frame().GetURL());
    return S_OK;
  });
}

FRAME_MEMBER(GetAsUserDefinedURL(VARIANT* URL, VARIANT* Description)) {
  return Member([&] {
    OutVariant(URL);
    OutVariant(Description);
    // One library call yields both texts, the URL as its result and the description through the
    // reference. The VARIANTs are written only after it has returned, so a frame that throws fills
    // neither.
    String description;
    String url = Frame().GetUserDefinedURLLink(description);
    SetText(URL, url);
    SetText(Description, description);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsUserDefinedURL(VARIANT URL, VARIANT Description)) {
  return Member([&] {
    String url = VariantToText(URL), description = VariantToText(Description);
    Frame().SetUserDefinedURLLink(url, description);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsUserDefinedURLUTF8(VARIANT URL, VARIANT Description)) {
  return Member([&] {
    String url = VariantToText(URL), description = VariantToText(Description);
    Frame().SetUserDefinedURLLinkUTF8(url, description);
    return S_OK;
  });
}

FRAME_MEMBER(GetAsTextInformation(VARIANT* Text, VARIANT* Description)) {
  return Member([&] {
    OutVariant(Text);
    OutVariant(Description);
    String description;
    String text = Frame().GetTextInformation(description);
    SetText(Text, text);
    SetText(Description, description);
    return S_OK;
  });
}

// Takes the description first, the reverse of GetAsTextInformation, whose first output is the
// text. Swapping them would still compile, because both are VARIANTs.
FRAME_MEMBER(SetAsTextInformation(VARIANT Description, VARIANT Text)) {
  return Member([&] {
    String description = VariantToText(Description), text = VariantToText(Text);
    Frame().SetTextInformation(description, text);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsTextInformationUTF8(VARIANT Description, VARIANT Text)) {
  return Member([&] {
    String description = VariantToText(Description), text = VariantToText(Text);
    Frame().SetTextInformationUTF8(description, text);
    return S_OK;
  });
}

FRAME_MEMBER(GetAsTextInformationLan(VARIANT* Text, VARIANT* Description, VARIANT* LanguageID)) {
  return Member([&] {
    OutVariant(Text);
    OutVariant(Description);
    OutVariant(LanguageID);
    // Zero-initialised, so LanguageIDToText gets a defined value even if the library leaves it
    // alone.
    TLanguageID language{};
    String description;
    String text = Frame().GetTextInformationLan(language, description);
    SetText(Text, text);
    SetText(Description, description);
    SetText(LanguageID, LanguageIDToText(language));
    return S_OK;
  });
}

FRAME_MEMBER(SetAsTextInformationLan(VARIANT Description, VARIANT Text, VARIANT LanguageID)) {
  return Member([&] {
    String description = VariantToText(Description), text = VariantToText(Text);
    TLanguageID language = TextToLanguageID(VariantToText(LanguageID));
    // The library call puts the language between description and text, unlike this member, where
    // it comes last.
    Frame().SetTextInformationLan(description, language, text);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsTextInformationLanUTF8(VARIANT Description, VARIANT Text, VARIANT LanguageID)) {
  return Member([&] {
    String description = VariantToText(Description), text = VariantToText(Text);
    TLanguageID language = TextToLanguageID(VariantToText(LanguageID));
    Frame().SetTextInformationLanUTF8(description, language, text);
    return S_OK;
  });
}

// ---- Encapsulated objects, streams and files
// -------------------------------------------------------

FRAME_MEMBER(GetAsGEOB(VARIANT FileName, VARIANT* MIMEType, VARIANT* FileNameDescription,
                       VARIANT* ContentDescription)) {
  return Member([&] {
    OutVariant(MIMEType);
    OutVariant(FileNameDescription);
    OutVariant(ContentDescription);
    String file = VariantToText(FileName), mime, name, content;
    // False means S_FALSE with the three outputs left as OutVariant prepared them; what the local
    // texts hold is dropped.
    if (!Frame().GetGEOBToFile(file, mime, name, content)) return S_FALSE;
    SetText(MIMEType, mime);
    SetText(FileNameDescription, name);
    SetText(ContentDescription, content);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsGEOB(VARIANT FileName, VARIANT MIMEType, VARIANT FileNameDescription,
                       VARIANT ContentDescription)) {
  return Member([&] {
    String file = VariantToText(FileName), mime = VariantToText(MIMEType);
    String name = VariantToText(FileNameDescription);
    String content = VariantToText(ContentDescription);
    return Frame().SetGEOBFromFile(file, mime, name, content) ? S_OK : S_FALSE;
  });
}

FRAME_MEMBER(GetAsStream(VARIANT* Stream)) {
  return Member([&] {
    OutVariant(Stream);
    // The stream view gets a handle instead of a pointer to the frame, since the client may hold
    // the view after the frame is gone.
    TFrameHandle handle = Frame().Handle();
    if (handle.Empty()) throw DisconnectedError();
    V_VT(Stream) = VT_UNKNOWN;
    V_UNKNOWN(Stream) = CreateFrameStreamView(handle);
    return S_OK;
  });
}

FRAME_MEMBER(SetAsStream(VARIANT Stream)) {
  return Member([&] {
    // Resolved once and up front: a disconnected object fails before the stream argument is looked
    // at, and the check below tests the same frame that receives the stream.
    TCofferFrame& frame = Frame();
    // The unique_ptr frees the adapter if the check throws or SetStream answers false. On true the
    // frame has taken it, and release() must follow or it would be freed twice.
    std::unique_ptr<TOleStream> stream = StreamArgument(Stream);
    if (ViewLeadsTo(stream->Stream(), frame))
      throw Exception("A frame cannot take its own data, through a stream view, as its source.");
    if (frame.SetStream(stream.get(), true)) stream.release();  // the frame owns it now
    return S_OK;
  });
}

FRAME_MEMBER(GetToFile(VARIANT FileName)) {
  return Member([&] {
    TCofferFrame& frame = Frame();
    // The data is written beside the target and put in place once complete: a source that
    // fails midway leaves an existing file as it was.
    TFileReplacement file(VariantToText(FileName));
    file.CopyFrom(*frame.Stream.OpenReader(), 0);
    // Must come before Commit, or a copy cut short by a read error would replace the target.
    RaiseNotedStreamFailure();
    file.Commit();
    return S_OK;
  });
}

FRAME_MEMBER(SetFromFile(VARIANT FileName)) {
  return Member([&] {
    // No bytes are copied in this member: the frame takes the open stream itself, so the file
    // stays open for as long as the frame keeps that stream.
    TCofferFrame& frame = Frame();
    // Read-only, others may read too but not write, as for a frame added from a file.
    auto file =
        std::make_unique<TFileStream>(VariantToText(FileName), fmOpenRead | fmShareDenyWrite);
    if (frame.SetStream(file.get(), true)) file.release();  // the frame owns it now
    return S_OK;
  });
}

#undef FRAME_MEMBER

}  // namespace coffer::com
