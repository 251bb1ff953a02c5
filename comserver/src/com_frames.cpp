// SPDX-License-Identifier: MIT
// The members of ICofferFrames, on TDispatchObject: they work on the list an object stands for
// (a container's top-level frames, a frame's sub-frames or a query result), so the list, container
// and frame objects share them.
#include "com_objects.h"

#include <unordered_set>

#include "coffer/VirtualMemoryStream.h"
#include "ole_stream.h"
#include "stream_view.h"

namespace coffer::com {

// ---- The list behind an object ------------------------------------------------------------------

TCofferFramesBase& TListCore::List() const {
  // An object stands for one of three lists, tried in this order: the container it owns, a query
  // result, or a frame's sub-frames. A frame is itself a TCofferFramesBase, so returning Frame()
  // gives the list below it. The list members reach their data through here, and an object that
  // has been given none of the three throws DisconnectedError instead of answering as an empty
  // list.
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

// FIsFrame records the role separately from the handle, so that once the handle leads nowhere the
// object is still a frame and Frame() reports it as disconnected. The weak holder lets the
// container be released while clients still keep this object.
void TListCore::StandForFrame(TFrameHandle frame, std::weak_ptr<TContainerHolder> holder) {
  FIsFrame = true;
  FFrame = std::move(frame);
  FHolder = std::move(holder);
}

// The filter is kept here, and with it the result, while the container is only watched. List()
// tests FHolder on use, so a filter must come with the holder of its own container: an empty
// weak_ptr counts as expired and would make the result unusable from the start.
void TListCore::StandForQueryResult(ICofferFilter filter, std::weak_ptr<TContainerHolder> holder) {
  FFilter = std::move(filter);
  FHolder = std::move(holder);
}

// Turns the handle back into a frame at the time of the call. The returned reference is good for
// that call only; a later one has to ask again, since the frame may have been deleted in between.
TCofferFrame& TListCore::Frame() const {
  TCofferFrame* frame = FIsFrame ? FFrame.Frame() : nullptr;
  if (!frame) throw DisconnectedError();
  return *frame;
}

// Recognises this server's own objects by asking for ICofferServerObject and taking its Core.
// ListArgument treats a null answer as a foreign object.
TListCore* ServerObjectOf(IUnknown* unknown) {
  return AskServerObject(unknown, IID_ICofferServerObject, &ICofferServerObject::Core);
}

// Wraps a query result in a new list object for the caller. A null filter is refused before
// anything is allocated. The object takes the filter by move but keeps only a weak holder, so the
// result answers with an error, rather than reaching into freed frames, once its container is
// released.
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

// ---- Shared steps of the members ----------------------------------------------------------------

namespace {

// The look-up hand-outs: VT_I4 1 and S_FALSE when there is no frame.
HRESULT LookupHandOut(TCofferFrame* frame, const std::weak_ptr<TContainerHolder>& holder,
                      VARIANT* out) {
  // Written first so that the path without a frame is already complete. When there is a frame,
  // HandOutFrame initialises the VARIANT again and puts the object in, so a caller can tell the
  // cases apart by VT_DISPATCH as well as by the result code.
  V_VT(out) = VT_I4;
  V_I4(out) = 1;
  if (!frame) return S_FALSE;
  HandOutFrame(*frame, holder, out);
  return S_OK;
}

// The view is made from a handle, which a frame outside a container lacks. The check comes before
// the VARIANT is touched, so a refused frame leaves it as the caller prepared it.
void StreamHandOut(TCofferFrame& frame, VARIANT* out) {
  TFrameHandle handle = frame.Handle();
  if (handle.Empty()) throw Exception("The frame belongs to no container; it has no stream view.");
  VariantInit(out);
  V_VT(out) = VT_UNKNOWN;
  V_UNKNOWN(out) = CreateFrameStreamView(handle);
}

// Resolves an argument to the core of one of this server's objects. The reference returned is
// borrowed: it lasts as long as the caller's object, so it must not be stored past the call.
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
  // An explicit stack replaces recursion, so a deep tree cannot exhaust the call stack. The walk
  // begins with the children of list; list itself is not compared with frame.
  std::vector<TCofferFramesBase*> pending{&list};
  std::unordered_set<const TCofferFrame*> seen;
  while (!pending.empty()) {
    TCofferFramesBase* current = pending.back();
    pending.pop_back();
    for (TCofferFrame* child : current->GetFrames()) {
      if (!child) continue;
      if (child == &frame) return true;
      // Lists can be shared, so a frame may be met along several paths. If B and C both lead to D,
      // the second insert answers false and D is not walked again, which would also end the loop
      // in a circular tree.
      if (seen.insert(child).second) pending.push_back(child);
    }
  }
  return false;
}

// The frame at a checked index; a query result's frame that is gone is disconnected.
TCofferFrame& FrameAt(TCofferFramesBase& list, int64_t index) {
  // at() still throws if the index lies outside the list, but callers test the range first because
  // they answer S_FALSE for it, not an error.
  TCofferFrame* frame = list.GetFrames().at(static_cast<size_t>(index));
  if (!frame) throw DisconnectedError();
  return *frame;
}

// Null with size 0 passes and stands for an empty value; null with size 5 throws before the
// library could read from it.
void BytesIntake(const void* data, uint64_t size) {
  if (!data && size) throw NullPointerError();
}

}  // namespace

// Hands out the pointer that the frame's stream gives, with no copy made here, so the caller must
// not free it or use it once the frame's data changes or the frame goes. Deflash runs first
// because the checks after it judge the stream it leaves behind.
void HandOutBytes(TCofferFrame& frame, LPSTR* data, UINT64* size) {
  frame.Deflash();
  // A frame may have no stream at this point; without this step the calls through Stream below
  // would dereference null.
  if (frame.Stream.get() == nullptr) frame.ResetPayloadToMemory();
  if (frame.Stream.IsWindow())
    throw Exception("The frame's data could not be brought into memory.");
  *data = static_cast<LPSTR>(frame.Stream->Memory());
  *size = static_cast<UINT64>(frame.Stream->GetSize());
}

// The head of a member's definition; the members are TDispatchObject's, for all three objects.
#define LIST_MEMBER(...) \
  template <class Itf>   \
  HRESULT STDMETHODCALLTYPE TDispatchObject<Itf>::__VA_ARGS__

// ---- Count, look-ups, adding and deleting -------------------------------------------------------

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
    // Both ends are tested because INT64 can be negative. With three frames, index 2 reaches
    // FrameAt, while 3 and -1 give a null frame and so S_FALSE, not an error. FrameAt can still
    // throw for a null entry in range.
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
    // Not finding the name is an ordinary answer: FindFrame's null becomes S_FALSE with the
    // integer 1 in the VARIANT.
    return LookupHandOut(List().FindFrame(VariantToText(Name)), Holder(), Frame);
  });
}

// A second name for GetFrameByName. It calls that member directly, so ListMember is entered once,
// not nested.
LIST_MEMBER(FindFrame(VARIANT Name, VARIANT* OutFrame)) { return GetFrameByName(Name, OutFrame); }

LIST_MEMBER(FrameExistsOrAdd(VARIANT Name, VARIANT* Frame)) {
  return ListMember([&] {
    OutVariant(Frame);
    // Whether the frame was found or has just been added is not reported; the caller gets S_OK and
    // a frame object either way.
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
    std::unique_ptr<TOleStream> source = StreamArgument(Stream);
    // The size is read once, here, and the new frame is given the stream from offset 0 for that
    // length. Where the caller had left the position plays no part in the range, and data appended
    // later lies outside it.
    int64_t size = source->GetSize();
    // Passed as a raw pointer while source still owns the adapter, so a null answer frees it on
    // return.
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
  // A false answer from the library becomes S_FALSE, which is a success code in COM, so a client
  // that checks only for failure will not notice it.
  return ListMember([&] { return List().DeleteFrame(VariantToText(FrameID)) ? S_OK : S_FALSE; });
}

LIST_MEMBER(DeleteFrameByIndex(INT64 Index)) {
  return ListMember([&] { return List().DeleteFrame(IndexArg(Index)) ? S_OK : S_FALSE; });
}

// Count is set to 0 before the name is converted, so a failing call does not leave the caller's
// old number in place.
LIST_MEMBER(FrameTypeCount(VARIANT Name, UINT64* Count)) {
  return ListMember([&] {
    *OutValue(Count) = 0;
    *Count = static_cast<UINT64>(List().FrameTypeCount(VariantToText(Name)));
    return S_OK;
  });
}

// ---- Whole-list operations ----------------------------------------------------------------------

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

// The context is handled as 64 bits, this property as 32, so the low half is returned: 4294967297
// is reported as 1 and 4294967295 as -1. The unsigned steps cut off the upper half before the rest
// is read as signed.
LIST_MEMBER(get_GroupingContext(LONG* Value)) {
  return ListMember([&] {
    *OutValue(Value) = static_cast<LONG>(
        static_cast<uint32_t>(static_cast<uint64_t>(List().GetGroupingContext())));
    return S_OK;
  });
}

LIST_MEMBER(put_GroupingContext(LONG Value)) {
  return ListMember([&] {
    // Sign-extends, so -1 is stored as the 64-bit -1, and get_GroupingContext returns -1 again
    // from its low 32 bits.
    List().SetGroupingContext(static_cast<int64_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(AssignFrames(VARIANT Frames)) {
  return ListMember([&] {
    // Both lists are resolved before anything is copied, so a disconnected source leaves the
    // target unchanged. The argument may be a container, a frame or a query result, since the
    // frames are copied here, not shared.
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
    // The dynamic_cast tells a frame from the other lists. If container A holds frame B and B
    // holds C, then C may not adopt A's list, because Reaches finds C by way of B.
    TCofferFramesBase& target = List();
    // A frame that adopted a list holding itself would make the tree endless.
    if (auto* frame = dynamic_cast<TCofferFrame*>(&target); frame && Reaches(source, *frame))
      throw Exception("A frame cannot share a frame list that contains the frame itself.");
    // The owner is tied to this object's container before the list is shared. Done the other way
    // round, a failure in between would leave shared frames with nothing to keep their container
    // alive. An object without a holder skips the step.
    if (std::shared_ptr<TContainerHolder> mine = Holder())
      KeepOwnerAlive(mine, other.OwnContainer());
    // From here both objects work on the same list, so frames added or deleted through one show up
    // in the other.
    target.AssignFramesByReference(source.GetFrames());
    return S_OK;
  });
}

// ---- Text ---------------------------------------------------------------------------------------

LIST_MEMBER(SetStringByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    // Both texts are converted before the library is called, and one after the other, because C++
    // leaves the order of evaluation inside an argument list open. With this form the first bad
    // argument is the one reported.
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
    // LONG widens to int64_t without loss and keeps its sign, so this member does without
    // IndexArg, which the UINT64 forms use.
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

// ---- Shapes of the remaining members ------------------------------------------------------------
// Each member comes in a by-name and a by-index form; these shapes hold what both share. The
// [out]s are emptied before anything can fail, and the arguments are converted in their order.

namespace {

// A text and its description: get answers the text and fills in the description.
template <class Get>
HRESULT TextAndDescriptionOut(VARIANT* text, VARIANT* description, Get&& get) {
  OutVariant(text);
  OutVariant(description);
  String second;
  // get fills second as a side effect of producing first, so it must run before either output is
  // written. If it throws, both VARIANTs stay as OutVariant left them.
  String first = get(second);
  SetText(text, first);
  SetText(description, second);
  return S_OK;
}

// A language-tagged text: get answers the text and fills in the language and description.
template <class Get>
HRESULT TextInformationLanOut(VARIANT* description, VARIANT* text, VARIANT* languageID, Get&& get) {
  OutVariant(description);
  OutVariant(text);
  OutVariant(languageID);
  // Starts at zero, so that a getter that sets no language still gives LanguageIDToText a defined
  // value.
  TLanguageID language{};
  String descriptionText;
  // The text comes back as the result and the rest by reference. Callers must mind the order of
  // the outputs: description before text here, but text first in the frame object's
  // GetAsTextInformationLan.
  String textText = get(language, descriptionText);
  SetText(description, descriptionText);
  SetText(text, textText);
  SetText(languageID, LanguageIDToText(language));
  return S_OK;
}

// The arguments of a language-tagged text setter.
struct TLanTextArgs {
  String Description, Text;
  TLanguageID Language;
};

// Converts in three statements, so the order is fixed and a bad language code is reported only
// when both texts were good.
TLanTextArgs LanTextArgs(const VARIANT& description, const VARIANT& text,
                         const VARIANT& languageID) {
  TLanTextArgs args;
  args.Description = VariantToText(description);
  args.Text = VariantToText(text);
  args.Language = TextToLanguageID(VariantToText(languageID));
  return args;
}

// One plain value into an [out] of T.
template <class T, class Get>
HRESULT ValueOut(T* out, Get&& get) {
  *OutValue(out) = T{};
  *out = static_cast<T>(get());
  // The value passes in two steps: T{} is stored first and only then does get run, so a look-up
  // that throws leaves 0 behind instead of the caller's old value.
  return S_OK;
}

// The date counterpart of ValueOut. The VARIANT is tagged after get has returned, so an output
// marked VT_DATE holds a value that was really read.
template <class Get>
HRESULT DateOut(VARIANT* out, Get&& get) {
  OutVariant(out);
  double date = get();
  V_VT(out) = VT_DATE;
  V_DATE(out) = date;
  return S_OK;
}

// An encapsulated object written to a file: get fills in its three texts, or answers false
// when there is none (S_FALSE).
template <class Get>
HRESULT GeobOut(VARIANT* mimeType, VARIANT* fileNameDescription, VARIANT* contentDescription,
                Get&& get) {
  OutVariant(mimeType);
  OutVariant(fileNameDescription);
  OutVariant(contentDescription);
  String mime, name, content;
  // On false the outputs stay empty, so mime, name and content must not be copied out before this
  // test.
  if (!get(mime, name, content)) return S_FALSE;
  SetText(mimeType, mime);
  SetText(fileNameDescription, name);
  SetText(contentDescription, content);
  return S_OK;
}

// The arguments of an encapsulated object setter.
struct TGeobArgs {
  // Holds the converted texts in the members' order, file first. The library's list setter wants
  // the file last, so the fields are passed on by name.
  String File, Mime, Name, Content;
};

TGeobArgs GeobArgs(const VARIANT& fileName, const VARIANT& mimeType,
                   const VARIANT& fileNameDescription, const VARIANT& contentDescription) {
  TGeobArgs args;
  args.File = VariantToText(fileName);
  args.Mime = VariantToText(mimeType);
  args.Name = VariantToText(fileNameDescription);
  args.Content = VariantToText(contentDescription);
  return args;
}

// A query's result list: query answers it from the two frame names.
template <class Query>
HRESULT QueryOut(const VARIANT& itemFrameName, const VARIANT& frameName, VARIANT* resultList,
                 const std::weak_ptr<TContainerHolder>& holder, Query&& query) {
  OutVariant(resultList);
  String item = VariantToText(itemFrameName), name = VariantToText(frameName);
  // query runs only after both names were converted, so a value that it converts itself, as in
  // FilterByString, is checked last.
  HandOutList(query(item, name), holder, resultList);
  return S_OK;
}

}  // namespace

// ---- Texts with a description or a language -----------------------------------------------------

LIST_MEMBER(GetUserDefinedURLByName(VARIANT Name, VARIANT* First, VARIANT* Second)) {
  return ListMember([&] {
    return TextAndDescriptionOut(First, Second, [&](String& description) {
      // The name is converted inside the getter, after TextAndDescriptionOut has emptied both
      // outputs; a bad name therefore still leaves them empty.
      return List().GetUserDefinedURLLink(VariantToText(Name), description);
    });
  });
}

LIST_MEMBER(GetUserDefinedURLByIndex(UINT64 Index, VARIANT* First, VARIANT* Second)) {
  return ListMember([&] {
    return TextAndDescriptionOut(First, Second, [&](String& description) {
      return List().GetUserDefinedURLLink(IndexArg(Index), description);
    });
  });
}

LIST_MEMBER(GetTextInformationByName(VARIANT Name, VARIANT* First, VARIANT* Second)) {
  return ListMember([&] {
    return TextAndDescriptionOut(First, Second, [&](String& description) {
      return List().GetTextInformation(VariantToText(Name), description);
    });
  });
}

LIST_MEMBER(GetTextInformationByIndex(UINT64 Index, VARIANT* First, VARIANT* Second)) {
  return ListMember([&] {
    return TextAndDescriptionOut(First, Second, [&](String& description) {
      return List().GetTextInformation(IndexArg(Index), description);
    });
  });
}

LIST_MEMBER(SetUserDefinedURLByName(VARIANT Name, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String name = VariantToText(Name), url = VariantToText(First);
    String description = VariantToText(Second);
    List().SetUserDefinedURLLink(name, url, description);
    return S_OK;
  });
}

LIST_MEMBER(SetUserDefinedURLByIndex(UINT64 Index, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String url = VariantToText(First), description = VariantToText(Second);
    List().SetUserDefinedURLLink(IndexArg(Index), url, description);
    return S_OK;
  });
}

LIST_MEMBER(SetUserDefinedURLUTF8ByName(VARIANT Name, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String name = VariantToText(Name), url = VariantToText(First);
    String description = VariantToText(Second);
    List().SetUserDefinedURLLinkUTF8(name, url, description);
    return S_OK;
  });
}

LIST_MEMBER(SetUserDefinedURLUTF8ByIndex(UINT64 Index, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String url = VariantToText(First), description = VariantToText(Second);
    List().SetUserDefinedURLLinkUTF8(IndexArg(Index), url, description);
    return S_OK;
  });
}

// The members take (key, text, description); the library's text information setters take the
// description first.
LIST_MEMBER(SetTextInformationByName(VARIANT Name, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String name = VariantToText(Name), text = VariantToText(First);
    String description = VariantToText(Second);
    List().SetTextInformation(name, description, text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationByIndex(UINT64 Index, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String text = VariantToText(First), description = VariantToText(Second);
    // text and description change places between the arguments and this call. Both are Strings, so
    // a swap would compile and store the two the wrong way round.
    List().SetTextInformation(IndexArg(Index), description, text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationUTF8ByName(VARIANT Name, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String name = VariantToText(Name), text = VariantToText(First);
    String description = VariantToText(Second);
    List().SetTextInformationUTF8(name, description, text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationUTF8ByIndex(UINT64 Index, VARIANT First, VARIANT Second)) {
  return ListMember([&] {
    String text = VariantToText(First), description = VariantToText(Second);
    List().SetTextInformationUTF8(IndexArg(Index), description, text);
    return S_OK;
  });
}

LIST_MEMBER(GetTextInformationLanByName(VARIANT Name, VARIANT* Description, VARIANT* Text,
                                        VARIANT* LanguageID)) {
  return ListMember([&] {
    return TextInformationLanOut(
        Description, Text, LanguageID, [&](TLanguageID& language, String& description) {
          // This getter takes the language before the description, whereas SetTextInformationLan
          // takes the description first; the differing types let the compiler catch a mix-up.
          return List().GetTextInformationLan(VariantToText(Name), language, description);
        });
  });
}

LIST_MEMBER(GetTextInformationLanByIndex(UINT64 Index, VARIANT* Description, VARIANT* Text,
                                         VARIANT* LanguageID)) {
  return ListMember([&] {
    return TextInformationLanOut(
        Description, Text, LanguageID, [&](TLanguageID& language, String& description) {
          return List().GetTextInformationLan(IndexArg(Index), language, description);
        });
  });
}

LIST_MEMBER(SetTextInformationLanByName(VARIANT Name, VARIANT Description, VARIANT Text,
                                        VARIANT LanguageID)) {
  return ListMember([&] {
    String name = VariantToText(Name);
    TLanTextArgs args = LanTextArgs(Description, Text, LanguageID);
    // The library wants the language between the two texts, though the member receives it last.
    List().SetTextInformationLan(name, args.Description, args.Language, args.Text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationLanByIndex(UINT64 Index, VARIANT Description, VARIANT Text,
                                         VARIANT LanguageID)) {
  return ListMember([&] {
    // The texts are converted before the index, which is handled in the library call below, so a
    // call with both a bad text and a bad index reports the text.
    TLanTextArgs args = LanTextArgs(Description, Text, LanguageID);
    List().SetTextInformationLan(IndexArg(Index), args.Description, args.Language, args.Text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationLanUTF8ByName(VARIANT Name, VARIANT Description, VARIANT Text,
                                            VARIANT LanguageID)) {
  return ListMember([&] {
    String name = VariantToText(Name);
    TLanTextArgs args = LanTextArgs(Description, Text, LanguageID);
    List().SetTextInformationLanUTF8(name, args.Description, args.Language, args.Text);
    return S_OK;
  });
}

LIST_MEMBER(SetTextInformationLanUTF8ByIndex(UINT64 Index, VARIANT Description, VARIANT Text,
                                             VARIANT LanguageID)) {
  return ListMember([&] {
    TLanTextArgs args = LanTextArgs(Description, Text, LanguageID);
    List().SetTextInformationLanUTF8(IndexArg(Index), args.Description, args.Language, args.Text);
    return S_OK;
  });
}

// ---- Numbers and dates --------------------------------------------------------------------------

LIST_MEMBER(SetInteger8ByName(VARIANT Name, unsigned char Value)) {
  return ListMember([&] {
    // Automation's byte is unsigned, so its bits are read as signed: 200 is stored as -56, and 127
    // stays 127.
    List().SetInteger8(VariantToText(Name), static_cast<int8_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetInteger8ByIndex(UINT64 Index, unsigned char Value)) {
  return ListMember([&] {
    List().SetInteger8(IndexArg(Index), static_cast<int8_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetInteger16ByName(VARIANT Name, unsigned short Value)) {
  return ListMember([&] {
    // The same reading for 16 bits: 65535 becomes -1 and 40000 becomes -25536.
    List().SetInteger16(VariantToText(Name), static_cast<int16_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetInteger16ByIndex(UINT64 Index, unsigned short Value)) {
  return ListMember([&] {
    List().SetInteger16(IndexArg(Index), static_cast<int16_t>(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetInteger32ByName(VARIANT Name, int Value)) {
  return ListMember([&] {
    List().SetInteger32(VariantToText(Name), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetInteger32ByIndex(UINT64 Index, int Value)) {
  return ListMember([&] {
    List().SetInteger32(IndexArg(Index), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetInteger64ByName(VARIANT Name, INT64 Value)) {
  return ListMember([&] {
    List().SetInteger64(VariantToText(Name), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetInteger64ByIndex(UINT64 Index, INT64 Value)) {
  return ListMember([&] {
    List().SetInteger64(IndexArg(Index), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetFloat32ByName(VARIANT Name, float Value)) {
  return ListMember([&] {
    List().SetFloat32(VariantToText(Name), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetFloat32ByIndex(UINT64 Index, float Value)) {
  return ListMember([&] {
    List().SetFloat32(IndexArg(Index), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetFloat64ByName(VARIANT Name, double Value)) {
  return ListMember([&] {
    List().SetFloat64(VariantToText(Name), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetFloat64ByIndex(UINT64 Index, double Value)) {
  return ListMember([&] {
    List().SetFloat64(IndexArg(Index), Value);
    return S_OK;
  });
}

LIST_MEMBER(SetDateTimeByName(VARIANT Name, VARIANT Value)) {
  return ListMember([&] {
    String name = VariantToText(Name);
    List().SetDateTime(name, VariantToDate(Value));
    return S_OK;
  });
}

LIST_MEMBER(SetDateTimeByIndex(UINT64 Index, VARIANT Value)) {
  return ListMember([&] {
    List().SetDateTime(IndexArg(Index), VariantToDate(Value));
    return S_OK;
  });
}

LIST_MEMBER(GetIntegerByName(VARIANT Name, INT64* Value)) {
  // Two lambdas nest here: the outer one is the member's body, the inner one delays the look-up
  // until ValueOut has set the output to 0. The integer and float getters that follow have the
  // same shape.
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetInteger(VariantToText(Name)); }); });
}

LIST_MEMBER(GetIntegerByIndex(UINT64 Index, INT64* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetInteger(IndexArg(Index)); }); });
}

LIST_MEMBER(GetFloatByName(VARIANT Name, double* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat(VariantToText(Name)); }); });
}

LIST_MEMBER(GetFloatByIndex(UINT64 Index, double* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat(IndexArg(Index)); }); });
}

// By name the general float getter (4- or 8-byte values) narrowed; by index GetFloat32.
LIST_MEMBER(GetFloat32ByName(VARIANT Name, float* Value)) {
  // The cast in ValueOut narrows to float, so digits beyond about seven are lost: 0.1 comes back
  // as the nearest float.
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat(VariantToText(Name)); }); });
}

LIST_MEMBER(GetFloat32ByIndex(UINT64 Index, float* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat32(IndexArg(Index)); }); });
}

LIST_MEMBER(GetFloat64ByName(VARIANT Name, double* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat64(VariantToText(Name)); }); });
}

LIST_MEMBER(GetFloat64ByIndex(UINT64 Index, double* Value)) {
  return ListMember(
      [&] { return ValueOut(Value, [&] { return List().GetFloat64(IndexArg(Index)); }); });
}

LIST_MEMBER(GetDateTimeByName(VARIANT Name, VARIANT* Value)) {
  return ListMember(
      [&] { return DateOut(Value, [&] { return List().GetDateTime(VariantToText(Name)); }); });
}

LIST_MEMBER(GetDateTimeByIndex(UINT64 Index, VARIANT* Value)) {
  return ListMember(
      [&] { return DateOut(Value, [&] { return List().GetDateTime(IndexArg(Index)); }); });
}

// ---- Encapsulated objects -----------------------------------------------------------------------

LIST_MEMBER(GetGEOBByName(VARIANT Name, VARIANT FileName, VARIANT* MIMEType,
                          VARIANT* FileNameDescription, VARIANT* ContentDescription)) {
  return ListMember([&] {
    return GeobOut(MIMEType, FileNameDescription, ContentDescription,
                   [&](String& mime, String& name, String& content) {
                     // Name and file are converted here, inside the getter, so the three outputs
                     // are already empty if either conversion fails. One library call then both
                     // fills the texts and writes the file.
                     String key = VariantToText(Name), file = VariantToText(FileName);
                     return List().GetGEOBToFile(key, file, mime, name, content);
                   });
  });
}

LIST_MEMBER(GetGEOBByIndex(UINT64 Index, VARIANT FileName, VARIANT* MIMEType,
                           VARIANT* FileNameDescription, VARIANT* ContentDescription)) {
  return ListMember([&] {
    return GeobOut(MIMEType, FileNameDescription, ContentDescription,
                   [&](String& mime, String& name, String& content) {
                     String file = VariantToText(FileName);
                     return List().GetGEOBToFile(IndexArg(Index), file, mime, name, content);
                   });
  });
}

LIST_MEMBER(SetGEOBByName(VARIANT Name, VARIANT FileName, VARIANT MIMEType,
                          VARIANT FileNameDescription, VARIANT ContentDescription)) {
  return ListMember([&] {
    String name = VariantToText(Name);
    TGeobArgs args = GeobArgs(FileName, MIMEType, FileNameDescription, ContentDescription);
    // The file name goes last here, but right after the key in GetGEOBToFile; the fields are all
    // Strings, so the compiler would not notice a wrong order.
    return List().SetGEOBFromFile(name, args.Mime, args.Name, args.Content, args.File) ? S_OK
                                                                                       : S_FALSE;
  });
}

LIST_MEMBER(SetGEOBByIndex(UINT64 Index, VARIANT FileName, VARIANT MIMEType,
                           VARIANT FileNameDescription, VARIANT ContentDescription)) {
  return ListMember([&] {
    TGeobArgs args = GeobArgs(FileName, MIMEType, FileNameDescription, ContentDescription);
    return List().SetGEOBFromFile(IndexArg(Index), args.Mime, args.Name, args.Content, args.File)
               ? S_OK
               : S_FALSE;
  });
}

// ---- Bytes and streams --------------------------------------------------------------------------

LIST_MEMBER(GetBytesByName(VARIANT Name, LPSTR* Data, UINT64* DataSize)) {
  return ListMember([&] {
    *OutValue(Data) = nullptr;
    *OutValue(DataSize) = 0;
    // Looked up with FindFrame instead of a library getter by name, because HandOutBytes needs the
    // frame itself. The outputs are already null and 0, so S_FALSE leaves a defined result.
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
    // FrameCount is cast to unsigned to match Index. With two frames, index 1 passes and 2 answers
    // S_FALSE; an index that has passed lies below the count, so the cast to int64_t in the next
    // step keeps its value.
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
    // The output is empty at this point, so a caller that ignores S_FALSE still finds no object in
    // it.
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

// ---- Queries ------------------------------------------------------------------------------------

LIST_MEMBER(FilterByString(VARIANT ItemFrameName, VARIANT FrameName, VARIANT Value,
                           VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByString(item, name, VariantToText(Value));
                    });
  });
}

LIST_MEMBER(FilterByStringContains(VARIANT ItemFrameName, VARIANT FrameName, VARIANT Value,
                                   VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByStringContains(item, name, VariantToText(Value));
                    });
  });
}

LIST_MEMBER(FilterByInteger(VARIANT ItemFrameName, VARIANT FrameName, INT64 Value,
                            VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByInteger(item, name, Value);
                    });
  });
}

LIST_MEMBER(FilterByFloat(VARIANT ItemFrameName, VARIANT FrameName, double Value,
                          VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByFloat(item, name, Value);
                    });
  });
}

LIST_MEMBER(FilterByDate(VARIANT ItemFrameName, VARIANT FrameName, DATE Value,
                         VARIANT* ResultList)) {
  return ListMember([&] {
    // DATE is a double counting days from 30 December 1899, with the time of day as the fraction:
    // 1.5 is noon on the 31st. It needs no VariantToDate, unlike the VARIANT date of
    // SetDateTimeByName.
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByDate(item, name, Value);
                    });
  });
}

LIST_MEMBER(FilterByIntegerRange(VARIANT ItemFrameName, VARIANT FrameName, INT64 MinValue,
                                 INT64 MaxValue, VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByIntegerRange(item, name, MinValue, MaxValue);
                    });
  });
}

LIST_MEMBER(FilterByFloatRange(VARIANT ItemFrameName, VARIANT FrameName, double MinValue,
                               double MaxValue, VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByFloatRange(item, name, MinValue, MaxValue);
                    });
  });
}

LIST_MEMBER(FilterByDateRange(VARIANT ItemFrameName, VARIANT FrameName, DATE MinValue,
                              DATE MaxValue, VARIANT* ResultList)) {
  return ListMember([&] {
    return QueryOut(ItemFrameName, FrameName, ResultList, Holder(),
                    [&](const String& item, const String& name) {
                      return List().FilterByDateRange(item, name, MinValue, MaxValue);
                    });
  });
}

// Forms a pair with SortFramesByString: this one returns the library's result as a new list object
// tied to the container, the other returns no list and only passes the request on. The integer,
// float and date sorts come in the same pairs.
LIST_MEMBER(SortByString(VARIANT FrameName, VARIANT_BOOL Ascending, VARIANT* ResultList)) {
  return ListMember([&] {
    OutVariant(ResultList);
    HandOutList(List().SortByString(VariantToText(FrameName), BoolArg(Ascending)), Holder(),
                ResultList);
    return S_OK;
  });
}

LIST_MEMBER(SortFramesByString(VARIANT FrameName, VARIANT_BOOL Ascending)) {
  return ListMember([&] {
    List().SortFramesByString(VariantToText(FrameName), BoolArg(Ascending));
    return S_OK;
  });
}

LIST_MEMBER(SortByInteger(VARIANT FrameName, VARIANT_BOOL Ascending, VARIANT* ResultList)) {
  return ListMember([&] {
    OutVariant(ResultList);
    HandOutList(List().SortByInteger(VariantToText(FrameName), BoolArg(Ascending)), Holder(),
                ResultList);
    return S_OK;
  });
}

LIST_MEMBER(SortFramesByInteger(VARIANT FrameName, VARIANT_BOOL Ascending)) {
  return ListMember([&] {
    List().SortFramesByInteger(VariantToText(FrameName), BoolArg(Ascending));
    return S_OK;
  });
}

LIST_MEMBER(SortByFloat(VARIANT FrameName, VARIANT_BOOL Ascending, VARIANT* ResultList)) {
  return ListMember([&] {
    OutVariant(ResultList);
    // A null result makes HandOutList throw, so a sort that yields no list is an error and not
    // S_OK with an empty VARIANT.
    HandOutList(List().SortByFloat(VariantToText(FrameName), BoolArg(Ascending)), Holder(),
                ResultList);
    return S_OK;
  });
}

LIST_MEMBER(SortFramesByFloat(VARIANT FrameName, VARIANT_BOOL Ascending)) {
  return ListMember([&] {
    List().SortFramesByFloat(VariantToText(FrameName), BoolArg(Ascending));
    return S_OK;
  });
}

LIST_MEMBER(SortByDate(VARIANT FrameName, VARIANT_BOOL Ascending, VARIANT* ResultList)) {
  return ListMember([&] {
    OutVariant(ResultList);
    HandOutList(List().SortByDate(VariantToText(FrameName), BoolArg(Ascending)), Holder(),
                ResultList);
    return S_OK;
  });
}

LIST_MEMBER(SortFramesByDate(VARIANT FrameName, VARIANT_BOOL Ascending)) {
  return ListMember([&] {
    List().SortFramesByDate(VariantToText(FrameName), BoolArg(Ascending));
    return S_OK;
  });
}

#undef LIST_MEMBER

// The list members are templates whose bodies stand in this source file, so their code has to be
// generated here for the interfaces in use. An object built on a further interface needs its own
// line, or its members would be missing at link time.
template class TDispatchObject<ICofferFrames>;
template class TDispatchObject<ICoffer>;
template class TDispatchObject<ICofferFrame>;

}  // namespace coffer::com
