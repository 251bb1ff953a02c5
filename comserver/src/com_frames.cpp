// SPDX-License-Identifier: MIT
// TCofferCOMFrames: the members of ICofferFrames over the list an object stands for (a
// container's top-level frames, a frame's sub-frames or a query result), shared by the
// container and frame objects; and the list object itself.
#include "com_objects.h"

#include <unordered_set>

#include "coffer/VirtualMemoryStream.h"
#include "ole_stream.h"
#include "stream_view.h"

namespace coffer::com {

// ---- The list behind an object --------------------------------------------------------------

TCofferFramesBase& TListCore::List() const {
  if (FOwned) return FOwned->Coffer;
  // A query result refers to frames of its container: with the container gone it answers
  // nothing, not even a count.
  if (FFilter) {
    if (FHolder.expired()) throw DisconnectedError();
    return *FFilter;
  }
  if (FIsFrame) return Frame();
  throw DisconnectedError();
}

void TListCore::StandForFrame(TFrameHandle frame, std::weak_ptr<TContainerHolder> holder) {
  FIsFrame = true;
  FFrame = std::move(frame);
  FHolder = std::move(holder);
}

void TListCore::StandForQueryResult(ICofferFilter filter, std::weak_ptr<TContainerHolder> holder) {
  FFilter = std::move(filter);
  FHolder = std::move(holder);
}

TCofferFrame& TListCore::Frame() const {
  TCofferFrame* frame = FIsFrame ? FFrame.Frame() : nullptr;
  if (!frame) throw DisconnectedError();
  return *frame;
}

TListCore* ServerObjectOf(IUnknown* unknown) {
  return AskServerObject(unknown, IID_ICofferServerObject, &ICofferServerObject::Core);
}

void HandOutList(ICofferFilter filter, const std::weak_ptr<TContainerHolder>& holder,
                 VARIANT* out) {
  if (!filter) throw Exception("The query returned no list.");
  auto* list = new TCofferCOMFrames(nullptr);
  list->StandForQueryResult(std::move(filter), holder);
  IDispatch* dispatch = static_cast<ICofferFrames*>(list);
  dispatch->AddRef();
  VariantInit(out);
  V_VT(out) = VT_DISPATCH;
  V_DISPATCH(out) = dispatch;
}

// ---- Shared steps of the members -------------------------------------------------------------

namespace {

// The look-up hand-outs: VT_I4 1 and S_FALSE when there is no frame.
HRESULT LookupHandOut(TCofferFrame* frame, const std::weak_ptr<TContainerHolder>& holder,
                      VARIANT* out) {
  V_VT(out) = VT_I4;
  V_I4(out) = 1;
  if (!frame) return S_FALSE;
  HandOutFrame(*frame, holder, out);
  return S_OK;
}

void StreamHandOut(TCofferFrame& frame, VARIANT* out) {
  TFrameHandle handle = frame.Handle();
  if (handle.Empty()) throw Exception("The frame belongs to no container; it has no stream view.");
  VariantInit(out);
  V_VT(out) = VT_UNKNOWN;
  V_UNKNOWN(out) = CreateFrameStreamView(handle);
}

TListCore& ListArgument(const VARIANT& value) {
  IUnknown* unknown = VariantToUnknown(value);
  TListCore* core = ServerObjectOf(unknown);
  unknown->Release();  // the caller's VARIANT keeps the object alive during the call
  if (!core)
    throw ConversionError("The argument is not a frame list, frame or container of this server.");
  return *core;
}

// Whether frame is in the tree below list, following shared lists too.
bool Reaches(TCofferFramesBase& list, const TCofferFrame& frame) {
  std::vector<TCofferFramesBase*> pending{&list};
  std::unordered_set<const TCofferFrame*> seen;
  while (!pending.empty()) {
    TCofferFramesBase* current = pending.back();
    pending.pop_back();
    for (TCofferFrame* child : current->GetFrames()) {
      if (!child) continue;
      if (child == &frame) return true;
      if (seen.insert(child).second) pending.push_back(child);
    }
  }
  return false;
}

// The frame at a checked index; a query result's frame that is gone is disconnected.
TCofferFrame& FrameAt(TCofferFramesBase& list, int64_t index) {
  TCofferFrame* frame = list.GetFrames().at(static_cast<size_t>(index));
  if (!frame) throw DisconnectedError();
  return *frame;
}

void BytesIntake(const void* data, uint64_t size) {
  if (!data && size) throw NullPointerError();
}

}  // namespace

void HandOutBytes(TCofferFrame& frame, LPSTR* data, UINT64* size) {
  frame.Deflash();
  if (frame.Stream.get() == nullptr) frame.ResetPayloadToMemory();
  if (frame.Stream.IsWindow())
    throw Exception("The frame's data could not be brought into memory.");
  *data = static_cast<LPSTR>(frame.Stream->Memory());
  *size = static_cast<UINT64>(frame.Stream->GetSize());
}

#define LIST_MEMBER(...) \
  template <class Itf>   \
  HRESULT STDMETHODCALLTYPE TDispatchObject<Itf>::__VA_ARGS__

// ---- Count, look-ups, adding and deleting ------------------------------------------------------

LIST_MEMBER(get_Count(INT64* Value)) {
  return ListMember([&] {
    *OutValue(Value) = List().FrameCount();
    return S_OK;
  });
}

LIST_MEMBER(GetFrameByIndex(INT64 Index, VARIANT* Frame)) {
  return ListMember([&] {
    OutVariant(Frame);
    TCofferFramesBase& list = List();
    TCofferFrame* frame = Index >= 0 && Index < list.FrameCount() ? &FrameAt(list, Index) : nullptr;
    return LookupHandOut(frame, Holder(), Frame);
  });
}

LIST_MEMBER(GetStringByIndex(INT64 Index, VARIANT* Value)) {
  return ListMember([&] {
    SetText(OutVariant(Value), List().GetText(IndexArg(Index)));
    return S_OK;
  });
}

LIST_MEMBER(GetStringByName(VARIANT Name, VARIANT* Value)) {
  return ListMember([&] {
    SetText(OutVariant(Value), List().GetText(VariantToText(Name)));
    return S_OK;
  });
}

LIST_MEMBER(GetFrameByName(VARIANT Name, VARIANT* Frame)) {
  return ListMember([&] {
    OutVariant(Frame);
    return LookupHandOut(List().FindFrame(VariantToText(Name)), Holder(), Frame);
  });
}

LIST_MEMBER(FindFrame(VARIANT Name, VARIANT* OutFrame)) { return GetFrameByName(Name, OutFrame); }

LIST_MEMBER(FrameExistsOrAdd(VARIANT Name, VARIANT* Frame)) {
  return ListMember([&] {
    OutVariant(Frame);
    return LookupHandOut(List().FrameExistsOrAdd(VariantToText(Name)), Holder(), Frame);
  });
}

LIST_MEMBER(DeleteAllFrames()) {
  return ListMember([&] {
    List().DeleteAllFrames();
    return S_OK;
  });
}

LIST_MEMBER(AddFrame(VARIANT FrameID, VARIANT* NewFrame)) {
  return ListMember([&] {
    OutVariant(NewFrame);
    String id = VariantToText(FrameID);
    return LookupHandOut(List().AddFrame(id), Holder(), NewFrame);
  });
}

LIST_MEMBER(AddFrameVirtual(VARIANT FrameID, VARIANT Stream, VARIANT* NewFrame)) {
  return ListMember([&] {
    OutVariant(NewFrame);
    String id = VariantToText(FrameID);
    IStream* client = VariantToStream(Stream);
    std::unique_ptr<TOleStream> source;
    try {
      source = std::make_unique<TOleStream>(client);
    } catch (...) {
      client->Release();
      throw;
    }
    client->Release();
    int64_t size = source->GetSize();
    TCofferFrame* frame = List().AddFrameVirtual(id, source.get(), 0, size, true);
    if (frame) source.release();  // the frame owns it now
    return LookupHandOut(frame, Holder(), NewFrame);
  });
}

LIST_MEMBER(AddFrameFromFile(VARIANT Name, VARIANT FileName)) {
  return ListMember([&] {
    String name = VariantToText(Name), file = VariantToText(FileName);
    List().AddFrameFromFile(name, file, true);
    return S_OK;
  });
}

LIST_MEMBER(DeleteFrameByName(VARIANT FrameID)) {
  return ListMember([&] { return List().DeleteFrame(VariantToText(FrameID)) ? S_OK : S_FALSE; });
}

LIST_MEMBER(DeleteFrameByIndex(INT64 Index)) {
  return ListMember([&] { return List().DeleteFrame(IndexArg(Index)) ? S_OK : S_FALSE; });
}

LIST_MEMBER(FrameTypeCount(VARIANT Name, UINT64* Count)) {
  return ListMember([&] {
    *OutValue(Count) = 0;
    *Count = static_cast<UINT64>(List().FrameTypeCount(VariantToText(Name)));
    return S_OK;
  });
}

// ---- Whole-list operations --------------------------------------------------------------------

LIST_MEMBER(CompressAllFrames()) {
  return ListMember([&] {
    List().CompressAllFrames();
    return S_OK;
  });
}

LIST_MEMBER(DeCompressAllframes()) {
  return ListMember([&] {
    List().DeCompressAllFrames();
    return S_OK;
  });
}

LIST_MEMBER(EncryptAllFrames()) {
  return ListMember([&] {
    List().EncryptAllFrames();
    return S_OK;
  });
}

LIST_MEMBER(DecryptAllFrames()) {
  return ListMember([&] {
    List().DecryptAllFrames();
    return S_OK;
  });
}

LIST_MEMBER(SetWriteCRC32ForFrames(VARIANT_BOOL Write)) {
  return ListMember([&] {
    List().SetWriteCRC32ForFrames(BoolArg(Write));
    return S_OK;
  });
}

LIST_MEMBER(get_GroupingContext(LONG* Value)) {
  return ListMember([&] {
    *OutValue(Value) = static_cast<LONG>(
        static_cast<uint32_t>(static_cast<uint64_t>(List().GetGroupingContext())));
    return S_OK;
  });
}

LIST_MEMBER(put_GroupingContext(LONG Value)) {
  return ListMember([&] {
    List().SetGroupingContext(static_cast<int64_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(AssignFrames(VARIANT Frames)) {
  return ListMember([&] {
    TCofferFramesBase& source = ListArgument(Frames).List();
    TCofferFramesBase& target = List();
    // Copying a list into itself would clear what it copies.
    if (&source != &target) target.AssignFrames(source.GetFrames());
    return S_OK;
  });
}

LIST_MEMBER(AssignFramesByReference(VARIANT Frames)) {
  return ListMember([&] {
    TListCore& other = ListArgument(Frames);
    // Only a container's own list outlives whatever may use it (this server keeps its owner
    // alive below). A frame's list goes with the frame, and a query result holds frames it
    // does not own, which deleting through the adopting list would free under their owner.
    if (!other.OwnContainer())
      throw Exception(
          "Only a container's frame list can be shared by reference; use AssignFrames to copy "
          "a frame's or a query result's frames.");
    TCofferFramesBase& source = other.List();
    TCofferFramesBase& target = List();
    // A frame that adopted a list holding itself would make the tree endless.
    if (auto* frame = dynamic_cast<TCofferFrame*>(&target); frame && Reaches(source, *frame))
      throw Exception("A frame cannot share a frame list that contains the frame itself.");
    if (std::shared_ptr<TContainerHolder> mine = Holder())
      KeepOwnerAlive(mine, other.OwnContainer());
    target.AssignFramesByReference(source.GetFrames());
    return S_OK;
  });
}

// ---- Text -------------------------------------------------------------------------------------

LIST_MEMBER(SetStringByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    String name = VariantToText(Name), text = VariantToText(Value);
    List().SetText(name, text);
    return S_OK;
  });
}

LIST_MEMBER(SetStringByIndex(UINT64 Index, VARIANT Value)) {
  return ListMember([&] {
    List().SetText(IndexArg(Index), VariantToText(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetStringUTF8ByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    String name = VariantToText(Name), text = VariantToText(Value);
    List().SetTextUTF8(name, text);
    return S_OK;
  });
}

LIST_MEMBER(SetStringUTF8ByIndex(LONG Index, VARIANT Value)) {
  return ListMember([&] {
    List().SetTextUTF8(static_cast<int64_t>(Index), VariantToText(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetStringANSIByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    String name = VariantToText(Name), text = VariantToText(Value);
    List().SetTextANSI(name, text);
    return S_OK;
  });
}

LIST_MEMBER(SetStringANSIByIndex(UINT64 Index, VARIANT Value)) {
  return ListMember([&] {
    List().SetTextANSI(IndexArg(Index), VariantToText(Value));
    return S_OK;
  });
}

LIST_MEMBER(GetURLByName(VARIANT Name, VARIANT* Value)) {
  return ListMember([&] {
    SetText(OutVariant(Value), List().GetURL(VariantToText(Name)));
    return S_OK;
  });
}

LIST_MEMBER(GetURLByIndex(UINT64 Index, VARIANT* Value)) {
  return ListMember([&] {
    SetText(OutVariant(Value), List().GetURL(IndexArg(Index)));
    return S_OK;
  });
}

LIST_MEMBER(SetURLByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    String name = VariantToText(Name), url = VariantToText(Value);
    List().SetURL(name, url);
    return S_OK;
  });
}

LIST_MEMBER(SetURLByIndex(UINT64 Index, VARIANT Value)) {
  return ListMember([&] {
    List().SetURL(IndexArg(Index), VariantToText(Value));
    return S_OK;
  });
}

// Getters with a text result and a description: one body serves the by-name and by-index
// forms, given the key.
#define TWO_TEXT_GETTER(Member, Key, KeyExpr, LibraryCall)     \
  LIST_MEMBER(Member(Key, VARIANT* First, VARIANT* Second)) {  \
    return ListMember([&] {                                    \
      OutVariant(First);                                       \
      OutVariant(Second);                                      \
      String description;                                      \
      String first = List().LibraryCall(KeyExpr, description); \
      SetText(First, first);                                   \
      SetText(Second, description);                            \
      return S_OK;                                             \
    });                                                        \
  }

TWO_TEXT_GETTER(GetUserDefinedURLByName, VARIANT Name, VariantToText(Name), GetUserDefinedURLLink)
TWO_TEXT_GETTER(GetUserDefinedURLByIndex, UINT64 Index, IndexArg(Index), GetUserDefinedURLLink)
TWO_TEXT_GETTER(GetTextInformationByName, VARIANT Name, VariantToText(Name), GetTextInformation)
TWO_TEXT_GETTER(GetTextInformationByIndex, UINT64 Index, IndexArg(Index), GetTextInformation)
#undef TWO_TEXT_GETTER

// Setters of two texts; Swap puts the second argument first for the library (its text
// information setters take the description first).
#define TWO_TEXT_SETTER(Member, Key, KeyExpr, LibraryCall, A, B)           \
  LIST_MEMBER(Member(Key, VARIANT First, VARIANT Second)) {                \
    return ListMember([&] {                                                \
      auto key = KeyExpr;                                                  \
      String first = VariantToText(First), second = VariantToText(Second); \
      List().LibraryCall(key, A, B);                                       \
      return S_OK;                                                         \
    });                                                                    \
  }

TWO_TEXT_SETTER(SetUserDefinedURLByName, VARIANT Name, VariantToText(Name), SetUserDefinedURLLink,
                first, second)
TWO_TEXT_SETTER(SetUserDefinedURLByIndex, UINT64 Index, IndexArg(Index), SetUserDefinedURLLink,
                first, second)
TWO_TEXT_SETTER(SetUserDefinedURLUTF8ByName, VARIANT Name, VariantToText(Name),
                SetUserDefinedURLLinkUTF8, first, second)
TWO_TEXT_SETTER(SetUserDefinedURLUTF8ByIndex, UINT64 Index, IndexArg(Index),
                SetUserDefinedURLLinkUTF8, first, second)
// (Name, Text, Description) -> library (Description, Text)
TWO_TEXT_SETTER(SetTextInformationByName, VARIANT Name, VariantToText(Name), SetTextInformation,
                second, first)
TWO_TEXT_SETTER(SetTextInformationByIndex, UINT64 Index, IndexArg(Index), SetTextInformation,
                second, first)
TWO_TEXT_SETTER(SetTextInformationUTF8ByName, VARIANT Name, VariantToText(Name),
                SetTextInformationUTF8, second, first)
TWO_TEXT_SETTER(SetTextInformationUTF8ByIndex, UINT64 Index, IndexArg(Index),
                SetTextInformationUTF8, second, first)
#undef TWO_TEXT_SETTER

#define LAN_GETTER(Member, Key, KeyExpr)                                               \
  LIST_MEMBER(Member(Key, VARIANT* Description, VARIANT* Text, VARIANT* LanguageID)) { \
    return ListMember([&] {                                                            \
      OutVariant(Description);                                                         \
      OutVariant(Text);                                                                \
      OutVariant(LanguageID);                                                          \
      TLanguageID language{};                                                          \
      String description;                                                              \
      String text = List().GetTextInformationLan(KeyExpr, language, description);      \
      SetText(Description, description);                                               \
      SetText(Text, text);                                                             \
      SetText(LanguageID, LanguageIDToText(language));                                 \
      return S_OK;                                                                     \
    });                                                                                \
  }
LAN_GETTER(GetTextInformationLanByName, VARIANT Name, VariantToText(Name))
LAN_GETTER(GetTextInformationLanByIndex, UINT64 Index, IndexArg(Index))
#undef LAN_GETTER

#define LAN_SETTER(Member, Key, KeyExpr, LibraryCall)                               \
  LIST_MEMBER(Member(Key, VARIANT Description, VARIANT Text, VARIANT LanguageID)) { \
    return ListMember([&] {                                                         \
      auto key = KeyExpr;                                                           \
      String description = VariantToText(Description), text = VariantToText(Text);  \
      TLanguageID language = TextToLanguageID(VariantToText(LanguageID));           \
      List().LibraryCall(key, description, language, text);                         \
      return S_OK;                                                                  \
    });                                                                             \
  }
LAN_SETTER(SetTextInformationLanByName, VARIANT Name, VariantToText(Name), SetTextInformationLan)
LAN_SETTER(SetTextInformationLanByIndex, UINT64 Index, IndexArg(Index), SetTextInformationLan)
LAN_SETTER(SetTextInformationLanUTF8ByName, VARIANT Name, VariantToText(Name),
           SetTextInformationLanUTF8)
LAN_SETTER(SetTextInformationLanUTF8ByIndex, UINT64 Index, IndexArg(Index),
           SetTextInformationLanUTF8)
#undef LAN_SETTER

// ---- Numbers and dates
// ---------------------------------------------------------------------------

// A setter of one plain value, by name and by index.
#define VALUE_SETTERS(Stem, Type, LibraryCall, Convert)        \
  LIST_MEMBER(Stem##ByName(VARIANT Name, Type Value)) {        \
    return ListMember([&] {                                    \
      List().LibraryCall(VariantToText(Name), Convert(Value)); \
      return S_OK;                                             \
    });                                                        \
  }                                                            \
  LIST_MEMBER(Stem##ByIndex(UINT64 Index, Type Value)) {       \
    return ListMember([&] {                                    \
      List().LibraryCall(IndexArg(Index), Convert(Value));     \
      return S_OK;                                             \
    });                                                        \
  }
#define AS_INT8(v) static_cast<int8_t>(v)
#define AS_INT16(v) static_cast<int16_t>(v)
#define AS_IS(v) (v)
VALUE_SETTERS(SetInteger8, unsigned char, SetInteger8, AS_INT8)
VALUE_SETTERS(SetInteger16, unsigned short, SetInteger16, AS_INT16)
VALUE_SETTERS(SetInteger32, int, SetInteger32, AS_IS)
VALUE_SETTERS(SetInteger64, INT64, SetInteger64, AS_IS)
VALUE_SETTERS(SetFloat32, float, SetFloat32, AS_IS)
VALUE_SETTERS(SetFloat64, double, SetFloat64, AS_IS)
VALUE_SETTERS(SetDateTime, VARIANT, SetDateTime, VariantToDate)
#undef VALUE_SETTERS

// A getter of one plain value into an [out] of Type.
#define VALUE_GETTER(Member, Key, KeyExpr, Type, LibraryCall)  \
  LIST_MEMBER(Member(Key, Type* Value)) {                      \
    return ListMember([&] {                                    \
      *OutValue(Value) = Type{};                               \
      *Value = static_cast<Type>(List().LibraryCall(KeyExpr)); \
      return S_OK;                                             \
    });                                                        \
  }
VALUE_GETTER(GetIntegerByName, VARIANT Name, VariantToText(Name), INT64, GetInteger)
VALUE_GETTER(GetIntegerByIndex, UINT64 Index, IndexArg(Index), INT64, GetInteger)
VALUE_GETTER(GetFloatByName, VARIANT Name, VariantToText(Name), double, GetFloat)
VALUE_GETTER(GetFloatByIndex, UINT64 Index, IndexArg(Index), double, GetFloat)
// By name the general float getter (4- or 8-byte values) narrowed; by index GetFloat32.
VALUE_GETTER(GetFloat32ByName, VARIANT Name, VariantToText(Name), float, GetFloat)
VALUE_GETTER(GetFloat32ByIndex, UINT64 Index, IndexArg(Index), float, GetFloat32)
VALUE_GETTER(GetFloat64ByName, VARIANT Name, VariantToText(Name), double, GetFloat64)
VALUE_GETTER(GetFloat64ByIndex, UINT64 Index, IndexArg(Index), double, GetFloat64)
#undef VALUE_GETTER

#define DATE_GETTER(Member, Key, KeyExpr)        \
  LIST_MEMBER(Member(Key, VARIANT* Value)) {     \
    return ListMember([&] {                      \
      OutVariant(Value);                         \
      double date = List().GetDateTime(KeyExpr); \
      V_VT(Value) = VT_DATE;                     \
      V_DATE(Value) = date;                      \
      return S_OK;                               \
    });                                          \
  }
DATE_GETTER(GetDateTimeByName, VARIANT Name, VariantToText(Name))
DATE_GETTER(GetDateTimeByIndex, UINT64 Index, IndexArg(Index))
#undef DATE_GETTER

// ---- Encapsulated objects
// ------------------------------------------------------------------------

#define GEOB_MEMBERS(Suffix, Key, KeyExpr)                                                  \
  LIST_MEMBER(GetGEOB##Suffix(Key, VARIANT FileName, VARIANT* MIMEType,                     \
                              VARIANT* FileNameDescription, VARIANT* ContentDescription)) { \
    return ListMember([&] {                                                                 \
      OutVariant(MIMEType);                                                                 \
      OutVariant(FileNameDescription);                                                      \
      OutVariant(ContentDescription);                                                       \
      auto key = KeyExpr;                                                                   \
      String file = VariantToText(FileName), mime, name, content;                           \
      if (!List().GetGEOBToFile(key, file, mime, name, content)) return S_FALSE;            \
      SetText(MIMEType, mime);                                                              \
      SetText(FileNameDescription, name);                                                   \
      SetText(ContentDescription, content);                                                 \
      return S_OK;                                                                          \
    });                                                                                     \
  }                                                                                         \
  LIST_MEMBER(SetGEOB##Suffix(Key, VARIANT FileName, VARIANT MIMEType,                      \
                              VARIANT FileNameDescription, VARIANT ContentDescription)) {   \
    return ListMember([&] {                                                                 \
      auto key = KeyExpr;                                                                   \
      String file = VariantToText(FileName), mime = VariantToText(MIMEType);                \
      String name = VariantToText(FileNameDescription);                                     \
      String content = VariantToText(ContentDescription);                                   \
      return List().SetGEOBFromFile(key, mime, name, content, file) ? S_OK : S_FALSE;       \
    });                                                                                     \
  }
GEOB_MEMBERS(ByName, VARIANT Name, VariantToText(Name))
GEOB_MEMBERS(ByIndex, UINT64 Index, IndexArg(Index))
#undef GEOB_MEMBERS

// ---- Bytes and streams
// ------------------------------------------------------------------------------

LIST_MEMBER(GetBytesByName(VARIANT Name, LPSTR* Data, UINT64* DataSize)) {
  return ListMember([&] {
    *OutValue(Data) = nullptr;
    *OutValue(DataSize) = 0;
    TCofferFrame* frame = List().FindFrame(VariantToText(Name));
    if (!frame) return S_FALSE;
    HandOutBytes(*frame, Data, DataSize);
    return S_OK;
  });
}

LIST_MEMBER(GetBytesByIndex(UINT64 Index, LPSTR* Data, UINT64* DataSize)) {
  return ListMember([&] {
    *OutValue(Data) = nullptr;
    *OutValue(DataSize) = 0;
    TCofferFramesBase& list = List();
    if (Index >= static_cast<UINT64>(list.FrameCount())) return S_FALSE;
    HandOutBytes(FrameAt(list, static_cast<int64_t>(Index)), Data, DataSize);
    return S_OK;
  });
}

LIST_MEMBER(SetBytesByName(VARIANT Name, LPSTR Data, UINT64 DataSize)) {
  return ListMember([&] {
    BytesIntake(Data, DataSize);
    List().SetBytes(VariantToText(Name), Data, DataSize);
    return S_OK;
  });
}

LIST_MEMBER(SetBytesByIndex(UINT64 Index, LPSTR Data, UINT64 DataSize)) {
  return ListMember([&] {
    BytesIntake(Data, DataSize);
    List().SetBytes(IndexArg(Index), Data, DataSize);
    return S_OK;
  });
}

LIST_MEMBER(GetStreamByName(VARIANT Name, VARIANT* Stream)) {
  return ListMember([&] {
    OutVariant(Stream);
    TCofferFrame* frame = List().FindFrame(VariantToText(Name));
    if (!frame) return S_FALSE;
    StreamHandOut(*frame, Stream);
    return S_OK;
  });
}

LIST_MEMBER(GetStreamByIndex(UINT64 Index, VARIANT* Stream)) {
  return ListMember([&] {
    OutVariant(Stream);
    TCofferFramesBase& list = List();
    if (Index >= static_cast<UINT64>(list.FrameCount())) return S_FALSE;
    StreamHandOut(FrameAt(list, static_cast<int64_t>(Index)), Stream);
    return S_OK;
  });
}

// ---- Queries
// ------------------------------------------------------------------------------------------

#define FILTER_MEMBER(Member, ValueParams, ...)                                             \
  LIST_MEMBER(                                                                              \
      Member(VARIANT ItemFrameName, VARIANT FrameName, ValueParams, VARIANT* ResultList)) { \
    return ListMember([&] {                                                                 \
      OutVariant(ResultList);                                                               \
      String item = VariantToText(ItemFrameName), name = VariantToText(FrameName);          \
      HandOutList(List().Member(item, name, __VA_ARGS__), Holder(), ResultList);            \
      return S_OK;                                                                          \
    });                                                                                     \
  }
FILTER_MEMBER(FilterByString, VARIANT Value, VariantToText(Value))
FILTER_MEMBER(FilterByStringContains, VARIANT Value, VariantToText(Value))
FILTER_MEMBER(FilterByInteger, INT64 Value, Value)
FILTER_MEMBER(FilterByFloat, double Value, Value)
FILTER_MEMBER(FilterByDate, DATE Value, Value)
#undef FILTER_MEMBER

#define RANGE_FILTER_MEMBER(Member, Type)                                                    \
  LIST_MEMBER(Member(VARIANT ItemFrameName, VARIANT FrameName, Type MinValue, Type MaxValue, \
                     VARIANT* ResultList)) {                                                 \
    return ListMember([&] {                                                                  \
      OutVariant(ResultList);                                                                \
      String item = VariantToText(ItemFrameName), name = VariantToText(FrameName);           \
      HandOutList(List().Member(item, name, MinValue, MaxValue), Holder(), ResultList);      \
      return S_OK;                                                                           \
    });                                                                                      \
  }
RANGE_FILTER_MEMBER(FilterByIntegerRange, INT64)
RANGE_FILTER_MEMBER(FilterByFloatRange, double)
RANGE_FILTER_MEMBER(FilterByDateRange, DATE)
#undef RANGE_FILTER_MEMBER

#define SORT_MEMBERS(Kind)                                                                     \
  LIST_MEMBER(SortBy##Kind(VARIANT FrameName, VARIANT_BOOL Ascending, VARIANT* ResultList)) {  \
    return ListMember([&] {                                                                    \
      OutVariant(ResultList);                                                                  \
      HandOutList(List().SortBy##Kind(VariantToText(FrameName), BoolArg(Ascending)), Holder(), \
                  ResultList);                                                                 \
      return S_OK;                                                                             \
    });                                                                                        \
  }                                                                                            \
  LIST_MEMBER(SortFramesBy##Kind(VARIANT FrameName, VARIANT_BOOL Ascending)) {                 \
    return ListMember([&] {                                                                    \
      List().SortFramesBy##Kind(VariantToText(FrameName), BoolArg(Ascending));                 \
      return S_OK;                                                                             \
    });                                                                                        \
  }
SORT_MEMBERS(String)
SORT_MEMBERS(Integer)
SORT_MEMBERS(Float)
SORT_MEMBERS(Date)
#undef SORT_MEMBERS

template class TDispatchObject<ICofferFrames>;
template class TDispatchObject<ICoffer>;
template class TDispatchObject<ICofferFrame>;

}  // namespace coffer::com
