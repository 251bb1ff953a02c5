// SPDX-License-Identifier: MIT
// Frame lists, frame paths and the frame lifecycle: adding, finding, deleting, copying and
// clearing frames.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/stream.h"
#include "src/storage/file_system_of.h"
#include "src/storage/frame_access.h"
#include "src/storage/frame_registry.h"
#include "src/storage/frame_storage.h"
#include "src/storage/frames_events.h"
#include "src/storage/list_extra.h"
#include "src/storage/name_index.h"
#include "src/storage/named_frame.h"
#include "src/storage/no_frames.h"

namespace coffer {

namespace {

constexpr uint16_t kInvalidFlagsMask = 0x8FB0;

// Position of the first frame named id in the grouping context; -1.
int64_t FirstInGroup(const TCofferFramesBase& list, std::u16string_view id,
                     int64_t groupingContext) {
  const auto inGroup = [groupingContext](const TCofferFrame& f) {
    return f.GroupIdentifier() == groupingContext;
  };
  return detail::NameIndexAccess::First(list, id, detail::FrameTest::Of(inGroup));
}

TCofferFrame* FindInList(const TCofferFramesBase& list, std::u16string_view id,
                         int64_t groupingContext) {
  const int64_t at = FirstInGroup(list, id, groupingContext);
  return at < 0 ? nullptr : std::as_const(list).GetFrames()[static_cast<size_t>(at)];
}

void RejectPathInID(std::u16string_view frameID) {
  if (frameID.find(kFramePathSeparator) != std::u16string_view::npos)
    throw Exception("Coffer frame name must not contain the \"->\" character pair.");
}

// Frames added to a query result would belong to nobody.
void RejectFilter(const TCofferFramesBase& list) {
  if (list.IsFilter) throw Exception("A query result cannot own frames.");
}

[[noreturn]] void ThrowIndexOutOfRange(int64_t index, int64_t count) {
  throw std::out_of_range("Frame index " + std::to_string(index) +
                          " is out of range; the list holds " + std::to_string(count) + " frames.");
}

// Appends a frame the list now owns, numbered and grouped as the list says.
TCofferFrame* Append(TCofferFramesBase& list, std::unique_ptr<TCofferFrame> frame, TFrameName* id) {
  // Not GetFrames(): an append keeps the index by name, which takes the new frame in later.
  std::vector<TCofferFrame*>& frames = detail::NameIndexAccess::FramesOf(list);
  frames.push_back(frame.get());
  TCofferFrame* f = frame.release();
  f->Index = frames.size() - 1;
  if (id) f->ID = std::move(*id);
  f->SetGroupIdentifier(list.GetGroupingContext());
  f->Parent = &list;
  f->Root = list.Root;
  NotifyFramesChanged(list, TFramesChangeKind::fckAdded, static_cast<int64_t>(f->Index), 1);
  return f;
}

// True when ancestor lies on descendant's parent chain.
bool IsAncestorOf(const TCofferFramesBase* ancestor, const TCofferFrame* descendant) {
  const TCofferFramesBase* p = descendant->Parent;
  while (p) {
    if (p == ancestor) return true;
    auto* frame = dynamic_cast<const TCofferFrame*>(p);
    p = frame ? frame->Parent : nullptr;
  }
  return false;
}

}  // namespace

bool IsValidFrameID(std::u16string_view FrameID) {
  if (FrameID.empty()) return false;
  // One pass: no NUL, no CR LF pair.
  for (size_t i = 0; i < FrameID.size(); ++i) {
    const char16_t c = FrameID[i];
    if (c == u'\0' || (c == u'\r' && i + 1 < FrameID.size() && FrameID[i + 1] == u'\n'))
      return false;
  }
  return true;
}

bool IsValidFramePath(const String& FramePath) {
  TFramePathSteps parts(FramePath);
  for (std::u16string_view part; parts.Next(part);)
    if (!IsValidFrameID(part)) return false;
  return true;
}

// ---- TCofferFramesBase ------------------------------------------------------------------

namespace detail {
constinit NoFrames gNoFrames;
}  // namespace detail

TCofferFramesBase::TCofferFramesBase() : Frames(&detail::gNoFrames.list) {}

TCofferFramesBase::~TCofferFramesBase() {
  LetGoOfAdoptedList();
  if (!IsFilter) DeleteAllFrames();
  assert(detail::gNoFrames.list.empty() && "a list changed the shared empty list");
}

TCofferFramesBase::ListExtra& TCofferFramesBase::Extra() {
  if (!FExtra) FExtra = std::make_unique<ListExtra>();
  return *FExtra;
}

std::vector<TCofferFrame*>& TCofferFramesBase::GetFrames() {
  std::vector<TCofferFrame*>& frames = detail::NameIndexAccess::FramesOf(*this);
  // The caller may change the list in any way.
  detail::NameIndexAccess::Changed(*this);
  return frames;
}

int64_t TCofferFramesBase::GetGroupingContext() const {
  return FExtra ? FExtra->groupingContext : 0;
}

void TCofferFramesBase::SetGroupingContext(int64_t Value) {
  if (Value != 0 || FExtra) Extra().groupingContext = Value;
}

TCofferFrame* TCofferFramesBase::Frame(int64_t FrameIndex) const {
  if (FrameIndex < 0 || FrameIndex >= FrameCount()) ThrowIndexOutOfRange(FrameIndex, FrameCount());
  if (IsFilter) {
    ForgetGoneFrames();
    if ((*Frames)[static_cast<size_t>(FrameIndex)] == nullptr)
      throw Exception("The frame of this query result no longer exists.");
  }
  return (*Frames)[static_cast<size_t>(FrameIndex)];
}

TCofferFrame* TCofferFramesBase::AddFrame() {
  RejectFilter(*this);
  return Append(*this, std::unique_ptr<TCofferFrame>(new (detail::ArenaOf(*this)) TCofferFrame()),
                nullptr);
}

TCofferFrame* TCofferFramesBase::AddFrame(String FrameID) {
  return detail::AddNamedFrame(*this, TFrameName(FrameID), false);
}

TCofferFrame* TCofferFramesBase::AddFrameFromFile(const String& FrameID, const String& FileName,
                                                  bool _Virtual) {
  TCofferFrame* frame = AddFrame(FrameID);
  // Each step that can fail runs before the frame's payload is replaced, so a failure
  // leaves the frame with its empty in-memory payload.
  if (_Virtual) {
    std::unique_ptr<TFileStream> file =
        FileSystemOf(*this).Open(FileName, fmOpenRead | fmShareDenyWrite);
    int64_t size = file->GetSize();
    auto window = std::make_unique<TVirtualMemoryStream>(file.get(), 0, size);
    frame->Stream = std::move(window);
    frame->Extra().file = std::move(file);
  } else {
    auto payload = std::make_unique<TMemoryStream>();
    payload->LoadFromFile(FileName, FileSystemOf(*this));
    payload->SetPosition(0);
    frame->Stream = std::move(payload);
  }
  return frame;
}

TCofferFrame* TCofferFramesBase::AddFrameVirtual(String FrameID) {
  return detail::AddNamedFrame(*this, TFrameName(FrameID), true);
}

TCofferFrame* TCofferFramesBase::AddFrameVirtual(String FrameID, TStream* SourceStream,
                                                 int64_t StartPosition, int64_t StreamSize,
                                                 bool OwnSourceStream) {
  // Checked before the frame takes SourceStream, so a refusal leaves it with the caller.
  RejectFilter(*this);
  TFrameName name(FrameID);
  return Append(*this,
                std::unique_ptr<TCofferFrame>(new (detail::ArenaOf(*this)) TCofferFrame(
                    SourceStream, StartPosition, StreamSize, OwnSourceStream)),
                &name);
}

bool TCofferFramesBase::DeleteFrame(int64_t FrameIndex) {
  TCofferFrame* frame = Frame(FrameIndex);
  detail::NameIndexAccess::Changed(*this);
  Frames->erase(Frames->begin() + FrameIndex);
  if (!IsFilter) {
    // A scratch list takes the frame over; its teardown frees the whole subtree.
    TCofferFramesBase scratch;
    scratch.GetFrames().push_back(frame);
  }
  ReIndexFrameList();
  NotifyFramesChanged(*this, TFramesChangeKind::fckRemoved, FrameIndex, 1);
  return true;
}

bool TCofferFramesBase::DeleteFrame(const String& FrameID) {
  int64_t index = FrameExists(FrameID);
  return index >= 0 && DeleteFrame(index);
}

int64_t TCofferFramesBase::FrameExists(const String& FrameID) const {
  if (IsFilter) ForgetGoneFrames();
  return FirstInGroup(*this, FrameID, GetGroupingContext());
}

int64_t TCofferFramesBase::FrameTypeCount(const String& FrameID) const {
  if (IsFilter) ForgetGoneFrames();
  int64_t count = 0;
  const int64_t context = GetGroupingContext();
  // Walks every frame of the name, counting those in the context and accepting none.
  const auto counted = [&count, context](const TCofferFrame& f) {
    if (f.GroupIdentifier() == context) ++count;
    return false;
  };
  detail::NameIndexAccess::First(*this, FrameID, detail::FrameTest::Of(counted));
  return count;
}

TCofferFrame* TCofferFramesBase::FindFrame(const String& FrameID) const {
  if (IsFilter) ForgetGoneFrames();
  const TCofferFramesBase* list = this;
  TCofferFrame* found = nullptr;
  const int64_t context = GetGroupingContext();
  TFramePathSteps parts(FrameID);
  for (std::u16string_view part; parts.Next(part);) {
    // Every depth is searched in the context of the list the search started from.
    found = FindInList(*list, part, context);
    if (!found) return nullptr;
    list = found;
  }
  return found;
}

TCofferFrame* TCofferFramesBase::FrameExistsOrAdd(const String& FrameID) {
  TCofferFramesBase* list = this;
  TCofferFrame* found = nullptr;
  TFramePathSteps parts(FrameID);
  for (std::u16string_view part; parts.Next(part);) {
    found = FindInList(*list, part, list->GetGroupingContext());
    if (!found) found = list->AddFrame(String(part));
    list = found;
  }
  return found;
}

void TCofferFramesBase::DeleteAllFrames() {
  // A query result only lets go of its references. Every other list frees its frames,
  // an adopted one too: the shared list is its owner's, and frames dropped from it
  // would otherwise be lost to everyone.
  const int64_t removed = static_cast<int64_t>(Frames->size());
  detail::NameIndexAccess::Changed(*this);
  if (!IsFilter) {
    // Leaves first, each frame once its sub-frames are gone, so that depth costs no stack.
    ForEachFrame(
        *this,
        [](TCofferFrame& frame) {
          return frame.IsFilter || frame.FFramesAreReference ? fwaSkipSubFrames : fwaContinue;
        },
        [](TCofferFrame& frame, int) {
          if (!frame.IsFilter && !frame.FFramesAreReference) frame.Frames->clear();
          delete &frame;
        });
  }
  // Release the storage: a list that held many frames should not keep their slots.
  std::vector<TCofferFrame*>().swap(*Frames);
  if (removed > 0) NotifyFramesChanged(*this, TFramesChangeKind::fckRemoved, 0, removed);
}

void TCofferFramesBase::ReIndexFrameList() {
  // A query result's frames keep the positions of their own lists, which Delete relies on.
  if (IsFilter) return;
  std::vector<TCofferFrame*>& frames = *Frames;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i]) frames[i]->Index = i;
}

void TCofferFramesBase::AssignFrames(const std::vector<TCofferFrame*>& CofferFrames) {
  RejectFilter(*this);
  FramesEventBatch batch(*this);
  for (const TCofferFrame* f : CofferFrames)
    if (f) RejectPathInID(f->ID);
  // The copies are made before the old frames go: the given frames may be this list's own
  // or lie below them.
  TCofferFramesBase copies;
  copies.Root = Root;
  for (const TCofferFrame* f : CofferFrames)
    if (f) copies.AddFrame()->Assign(f);
  DeleteAllFrames();
  std::vector<TCofferFrame*>& frames = GetFrames();
  std::vector<TCofferFrame*>& made = detail::NameIndexAccess::FramesOf(copies);
  frames.reserve(made.size());
  for (TCofferFrame* f : made) {
    f->Index = frames.size();
    f->Parent = this;
    frames.push_back(f);
  }
  made.clear();
  NotifyFramesChanged(*this, TFramesChangeKind::fckReset, -1, 0);
}

void TCofferFramesBase::AssignFramesByReference(std::vector<TCofferFrame*>& CofferFrames) {
  if (&CofferFrames == Frames) return;
  if (FExtra && &CofferFrames == &FExtra->own) {
    Frames = &FExtra->own;
    FFramesAreReference = false;
    return;
  }
  FramesEventBatch batch(*this);
  detail::NameIndexAccess::Changed(*this);
  // Frames this list owned would be lost once its list is replaced; a list shared before
  // keeps its frames.
  if (FFramesAreReference)
    LetGoOfAdoptedList();
  else
    DeleteAllFrames();
  FFramesAreReference = true;
  Frames = &CofferFrames;
  NotifyFramesChanged(*this, TFramesChangeKind::fckReset, -1, 0);
}

void TCofferFramesBase::LetGoOfAdoptedList() noexcept {
  if (!FFramesAreReference) return;
  detail::NameIndexAccess::Changed(*this);
  // Frames added through the shared list belong to our container, which may go before the
  // list's owner: they must not refer to it any more.
  if (TCoffer* maker = Root) {
    TCoffer* heir = nullptr;
    for (TCofferFrame* f : *Frames)
      if (f && f->Root != maker) {
        heir = f->Root;
        break;
      }
    auto handOver = [&](TCofferFrame& frame) {
      if (frame.FHandleSlot != 0 && maker->FRegistry)
        maker->FRegistry->Release(frame.FHandleSlot, &frame);
      frame.FHandleSlot = 0;
      frame.Root = heir;
    };
    for (TCofferFrame* f : *Frames) {
      if (!f || f->Root != maker) continue;
      handOver(*f);
      if (f->FFramesAreReference) continue;
      try {
        ForEachFrame(*f, [&](TCofferFrame& sub) {
          if (sub.Root == maker) handOver(sub);
          return sub.FFramesAreReference ? fwaSkipSubFrames : fwaContinue;
        });
      } catch (...) {
        // The walk found no memory: the sub-frames left keep their container, as before.
      }
    }
  }
  Frames = FExtra ? &FExtra->own : &detail::gNoFrames.list;
  FFramesAreReference = false;
}

void TCofferFramesBase::StopSharingLists() noexcept {
  // Our own sharing first: walking an adopted list would reach the owner's frames.
  LetGoOfAdoptedList();
  if (IsFilter) return;
  std::vector<TCofferFrame*> sharing;
  try {
    ForEachFrame(*this, [&](TCofferFrame& frame) {
      if (!frame.FFramesAreReference) return fwaContinue;
      sharing.push_back(&frame);
      return fwaSkipSubFrames;
    });
  } catch (...) {
    // Out of memory for the list: let go of those found so far.
  }
  for (TCofferFrame* frame : sharing) frame->LetGoOfAdoptedList();
}

TCofferFrameErrors TCofferFramesBase::CheckValidFrame(int64_t FrameIndex,
                                                      uint8_t MajorVersion) const {
  const TCofferFrame* frame = Frame(FrameIndex);
  TCofferFrameErrors errors = 0;
  if (!frame) return FrameErrorBit(CofferfeInvalidFrameID) | FrameErrorBit(CofferfeNoContent);
  if (MajorVersion >= 1 && MajorVersion <= 3) {
    if (!IsValidFrameID(frame->ID)) errors |= FrameErrorBit(CofferfeInvalidFrameID);
    if (frame->Flags & kInvalidFlagsMask) errors |= FrameErrorBit(CofferfeInvalidFlags);
  }
  if (frame->Stream.Size() == 0) errors |= FrameErrorBit(CofferfeNoContent);
  return errors;
}

// ---- TCofferFrame -----------------------------------------------------------------------

TCofferFrame::TCofferFrame() = default;

TCofferFrame::TCofferFrame(TStream* SourceStream, int64_t StartPosition, int64_t StreamSize,
                           bool OwnSourceStream) {
  if (SourceStream != nullptr) {
    Extra().stream = SourceStream;
    Extra().ownStream = OwnSourceStream;
  }
  if (SourceStream == nullptr)
    Stream.SetWindow(nullptr, StartPosition, StreamSize);  // bound later, by a load or open
  else
    Stream = std::make_unique<TVirtualMemoryStream>(SourceStream, StartPosition, StreamSize);
}

TCofferFrame::~TCofferFrame() {
  // The identity ends first: nothing may resolve this frame while it is torn down.
  if (FHandleSlot != 0 && Root != nullptr && Root->FRegistry)
    Root->FRegistry->Release(FHandleSlot, this);
  Stream.reset();  // the window goes before the streams under it
  FreeSourceStreams();
}

void TCofferFrame::SetGroupIdentifier(int64_t Value) {
  if (Value != 0 || FExtra) Extra().group = Value;
  if (Value != 0) GroupingIdentity = true;
}

bool TCofferFrame::IsVirtual() const { return Stream.IsWindow(); }

void TCofferFrame::Delete() {
  if (!Parent) throw Exception("The frame belongs to no frame list.");
  // Index is checked against the list so that a stale one never deletes another frame.
  std::vector<TCofferFrame*>& siblings = Parent->GetFrames();
  int64_t index = -1;
  if (Index < siblings.size() && siblings[Index] == this) {
    index = static_cast<int64_t>(Index);
  } else {
    for (size_t i = 0; i < siblings.size(); ++i)
      if (siblings[i] == this) index = static_cast<int64_t>(i);
  }
  if (index < 0) throw Exception("The frame is not in its parent's frame list.");
  Parent->DeleteFrame(index);
}

void TCofferFrame::ResetPayloadToMemory() {
  // A window is dropped without touching its source.
  Stream.Empty();
}

void TCofferFrame::Clear() {
  ID.clear();
  Size = 0;
  Flags = 0;
  Compressed = false;
  Encrypted = false;
  GroupingIdentity = false;
  ParentFrame = false;
  DataLengthIndicator = false;
  SetGroupIdentifier(0);
  EncryptionMethod = 0;
  CRCPresent = false;
  CRCWrite = false;
  CRC32Value = 0;
  ResetPayloadToMemory();
  ForgetGEOBReference();
  if (FExtra) FExtra->file.reset();
  DeleteAllFrames();
}

bool TCofferFrame::Assign(const TCofferFrame* CofferFrame) {
  if (CofferFrame == this) return true;
  // Clearing this frame would destroy a source below it, and copying a source above it
  // would copy this frame into itself: go through a detached copy instead.
  if (CofferFrame && (IsAncestorOf(this, CofferFrame) || IsAncestorOf(CofferFrame, this))) {
    TCofferFrame detached;
    detached.Root = Root;
    bool copied = detached.Assign(CofferFrame);
    return Assign(&detached) && copied;
  }

  Clear();
  if (!CofferFrame) return true;
  bool copied = CopyOwnParts(*CofferFrame);
  // The sub-frames, depth first with a stack of our own: a tree of any depth is copied
  // without recursing. A list adopted by reference that is being copied already is not
  // entered again, which would go round for ever.
  struct Level {
    TCofferFrame* into;
    const TCofferFrame* from;
    size_t next;
  };
  std::vector<Level> levels{{this, CofferFrame, 0}};
  while (!levels.empty()) {
    Level& top = levels.back();
    const std::vector<TCofferFrame*>& subs = *top.from->Frames;
    if (top.next >= subs.size()) {
      levels.pop_back();
      continue;
    }
    const TCofferFrame* sub = subs[top.next++];
    if (sub == nullptr) continue;
    TCofferFrame* copy = top.into->AddFrame();
    if (!copy->CopyOwnParts(*sub)) copied = false;
    if (sub->Frames->empty()) continue;
    const bool loops = sub->FFramesAreReference &&
                       std::any_of(levels.begin(), levels.end(),
                                   [sub](const Level& l) { return l.from->Frames == sub->Frames; });
    if (!loops) levels.push_back({copy, sub, 0});
  }
  return copied;
}

bool TCofferFrame::CopyOwnParts(const TCofferFrame& src) {
  ID = src.ID;
  Size = src.Size;
  Flags = src.Flags;
  Compressed = src.Compressed;
  Encrypted = src.Encrypted;
  GroupingIdentity = src.GroupingIdentity;
  ParentFrame = src.ParentFrame;
  DataLengthIndicator = src.DataLengthIndicator;
  SetGroupIdentifier(src.GroupIdentifier());
  EncryptionMethod = src.EncryptionMethod;
  CRCPresent = src.CRCPresent;
  CRCWrite = src.CRCWrite;
  CRC32Value = src.CRC32Value;
  FrameType = src.FrameType;
  EncryptionIDGUID = src.EncryptionIDGUID;
  DataLengthIndicatorValue = src.DataLengthIndicatorValue;

  bool copied = true;
  // Copies the source's payload bytes into this frame's in-memory payload.
  auto copyBytes = [&]() {
    try {
      if (const std::unique_ptr<TVirtualMemoryStream> window = src.Stream.OpenWindow()) {
        window->SaveToStream(*Stream);
        Stream->SetPosition(0);
      } else {
        Stream.Assign(src.Stream.Bytes(), src.Stream.Size());
      }
    } catch (const Exception&) {
      ResetPayloadToMemory();
      copied = false;
    }
  };

  const std::unique_ptr<TVirtualMemoryStream> window = src.Stream.OpenWindow();
  if (!window && src.Stream.IsEmpty()) {
    // nothing to copy
  } else if (!window) {
    copyBytes();
  } else if (window->SourceReleased()) {
    copied = false;  // the payload is gone; the copy keeps an empty one
  } else if (src.SourceFile() && window->SourceStream == src.SourceFile()) {
    // A file-backed window gets its own handle on the file, so each frame closes its own.
    // When the file cannot be opened again, the copy takes what the source still reads.
    auto* file = dynamic_cast<TFileStream*>(src.SourceFile());
    std::unique_ptr<TFileStream> own;
    try {
      if (file) own = FileSystemOf(*this).Open(file->FileName(), fmOpenRead | fmShareDenyWrite);
    } catch (const Exception&) {
    }
    if (own) {
      Stream = std::make_unique<TVirtualMemoryStream>(own.get(), window->StartPosition(),
                                                      window->GetSize());
      Extra().file = std::move(own);
    } else {
      copyBytes();
    }
  } else if (src.OwnsSourceStream() && window->SourceStream &&
             window->SourceStream == src.SourceStream()) {
    // That source dies with the source frame; a window onto it would outlive it.
    copyBytes();
  } else {
    Stream = std::make_unique<TVirtualMemoryStream>(window->SourceStream, window->StartPosition(),
                                                    window->GetSize(), window->SourceAliveToken());
  }
  if (TStream* geob = src.SourceGEOBStream()) Extra().geob = geob;
  return copied;
}

// ---- Renames ------------------------------------------------------------------------------

namespace {
// Where a frame keeps its ID. A frame is not standard-layout, but its fields lie at fixed
// offsets on every compiler the library supports (no virtual bases).
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
#endif
constexpr size_t kIDOffset = offsetof(TCofferFrame, ID);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
}  // namespace

void TFrameID::Renamed() noexcept {
  // A TFrameID exists only as a frame's ID field (it cannot be built or copied elsewhere).
  auto* frame = reinterpret_cast<TCofferFrame*>(reinterpret_cast<char*>(this) - kIDOffset);
  if (frame->Parent != nullptr) detail::NameIndexAccess::Changed(*frame->Parent);
}

// ---- The index by name (name_index.h) -------------------------------------------------------

namespace detail {

std::atomic<uint64_t> gSharedListChanges{0};

namespace {

// FNV-1a over the code units, then a finalizer that spreads every bit over the word: the low
// bits pick the slot, the high ones make the tag.
uint64_t HashName(std::u16string_view name) noexcept {
  uint64_t h = 0xcbf29ce484222325ull;
  for (char16_t c : name) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

uint8_t TagOf(uint64_t hash) noexcept {
  const auto tag = static_cast<uint8_t>(hash >> 56);
  return tag == 0 ? 1 : tag;
}

// Positions are 32-bit; longer lists are scanned.
constexpr size_t kMaxIndexed = NameIndex::kNone - 1;

int64_t Scan(const std::vector<TCofferFrame*>& frames, size_t from, std::u16string_view name,
             FrameTest accept, size_t& examined) {
  for (size_t i = from; i < frames.size(); ++i) {
    const TCofferFrame* f = frames[i];
    if (f && f->ID == name && accept(*f)) {
      examined += i - from + 1;
      return static_cast<int64_t>(i);
    }
  }
  examined += frames.size() - from;
  return -1;
}

}  // namespace

bool NameIndex::Fresh(const std::vector<TCofferFrame*>& Frames) const noexcept {
  return FBuilt && FOver == &Frames && Frames.size() >= FIndexed &&
         FEpoch == gSharedListChanges.load(std::memory_order_relaxed);
}

void NameIndex::Invalidate() noexcept {
  FBuilt = false;
  FScanWork = 0;
  FIndexed = 0;
  FDistinct = 0;
  FOver = nullptr;
  std::vector<uint8_t>().swap(FTags);
  std::vector<uint32_t>().swap(FSlots);
  std::vector<uint32_t>().swap(FNext);
}

size_t NameIndex::SlotOf(const std::vector<TCofferFrame*>& Frames, std::u16string_view Name,
                         uint64_t Hash) const noexcept {
  const uint8_t tag = TagOf(Hash);
  for (size_t slot = Hash & FMask;; slot = (slot + 1) & FMask) {
    const uint8_t t = FTags[slot];
    if (t == 0) return slot;
    // Every frame of the ring carries the name; the last is the one the slot holds.
    if (t == tag && Frames[FSlots[slot]]->ID == Name) return slot;
  }
}

void NameIndex::Add(const std::vector<TCofferFrame*>& Frames, uint32_t Position, uint64_t Hash) {
  const size_t slot = SlotOf(Frames, Frames[Position]->ID, Hash);
  if (FTags[slot] == 0) {
    FTags[slot] = TagOf(Hash);
    FNext[Position] = Position;
    ++FDistinct;
  } else {
    const uint32_t last = FSlots[slot];
    FNext[Position] = FNext[last];  // the first
    FNext[last] = Position;
  }
  FSlots[slot] = Position;
}

void NameIndex::Build(const std::vector<TCofferFrame*>& Frames) {
  Invalidate();
  size_t capacity = 16;
  while (capacity - capacity / 4 < Frames.size()) capacity *= 2;
  FTags.assign(capacity, 0);
  FSlots.resize(capacity);
  FNext.assign(Frames.size(), kNone);
  FMask = capacity - 1;
  for (size_t i = 0; i < Frames.size(); ++i)
    if (Frames[i] != nullptr) Add(Frames, static_cast<uint32_t>(i), HashName(Frames[i]->ID));
  FIndexed = Frames.size();
  FOver = &Frames;
  FEpoch = gSharedListChanges.load(std::memory_order_relaxed);
  FBuilt = true;
}

bool NameIndex::CatchUp(const std::vector<TCofferFrame*>& Frames) {
  if (Frames.size() == FIndexed) return true;
  // A table three quarters full is rebuilt at twice the size: O(1) a frame over many appends.
  if (Frames.size() > FTags.size() - FTags.size() / 4) return false;
  FNext.resize(Frames.size(), kNone);
  for (size_t i = FIndexed; i < Frames.size(); ++i)
    if (Frames[i] != nullptr) Add(Frames, static_cast<uint32_t>(i), HashName(Frames[i]->ID));
  FIndexed = Frames.size();
  return true;
}

bool NameIndex::Find(const std::vector<TCofferFrame*>& Frames, std::u16string_view Name,
                     FrameTest Accept, int64_t& Position) {
  if (FBusy.test_and_set(std::memory_order_acquire)) return false;
  struct Release {
    std::atomic_flag& busy;
    ~Release() { busy.clear(std::memory_order_release); }
  } release{FBusy};

  try {
    if (FBuilt && !(Fresh(Frames) && CatchUp(Frames))) {
      // Grown past its table or changed behind the list's back: rebuilt right away when it
      // only grew, as the frames are still to be looked up.
      const bool grew = Fresh(Frames);
      Invalidate();
      if (grew) Build(Frames);
    }
    if (!FBuilt) {
      size_t examined = 0;
      Position = Scan(Frames, 0, Name, Accept, examined);
      FScanWork += examined;
      if (FScanWork >= Frames.size()) Build(Frames);
      return true;
    }
  } catch (const std::bad_alloc&) {
    // No memory for the tables: this list is scanned, as it was before it had any.
    Invalidate();
    size_t examined = 0;
    Position = Scan(Frames, 0, Name, Accept, examined);
    return true;
  }

  const uint64_t hash = HashName(Name);
  const size_t slot = SlotOf(Frames, Name, hash);
  Position = -1;
  if (FTags[slot] == 0) return true;
  const uint32_t last = FSlots[slot];
  for (uint32_t p = FNext[last];; p = FNext[p]) {
    if (Accept(*Frames[p])) {
      Position = p;
      break;
    }
    if (p == last) break;
  }
  return true;
}

std::vector<TCofferFrame*>& NameIndexAccess::FramesOf(TCofferFramesBase& List) {
  if (List.IsFilter) List.ForgetGoneFrames();
  if (List.Frames == &gNoFrames.list) List.Frames = &List.Extra().own;
  return *List.Frames;
}

void NameIndexAccess::Changed(TCofferFramesBase& List) noexcept {
  if (List.FFramesAreReference) gSharedListChanges.fetch_add(1, std::memory_order_relaxed);
  if (!List.FExtra) return;
  if (NameIndex* index = List.FExtra->names.index.load(std::memory_order_relaxed))
    index->Invalidate();
}

int64_t NameIndexAccess::First(const TCofferFramesBase& List, std::u16string_view Name,
                               FrameTest Accept) {
  const std::vector<TCofferFrame*>& frames = *List.Frames;
  if (!List.IsFilter && !List.FFramesAreReference && List.FExtra &&
      frames.size() >= NameIndex::kMinFrames && frames.size() <= kMaxIndexed) {
    std::atomic<NameIndex*>& slot = List.FExtra->names.index;
    NameIndex* index = slot.load(std::memory_order_acquire);
    if (index == nullptr) {
      auto* made = new (std::nothrow) NameIndex();
      if (made != nullptr && !slot.compare_exchange_strong(index, made, std::memory_order_acq_rel))
        delete made;  // another thread's came first
      else
        index = made;
    }
    int64_t position = -1;
    if (index != nullptr && index->Find(frames, Name, Accept, position)) return position;
  }
  size_t examined = 0;
  return Scan(frames, 0, Name, Accept, examined);
}

TCofferFrame* AddNamedFrame(TCofferFramesBase& List, TFrameName&& FrameID, bool Virtual) {
  if (!Virtual) RejectPathInID(FrameID);
  RejectFilter(List);
  return Append(List, std::unique_ptr<TCofferFrame>(FrameAccess::New(ArenaOf(List), Virtual)),
                &FrameID);
}

}  // namespace detail

}  // namespace coffer
