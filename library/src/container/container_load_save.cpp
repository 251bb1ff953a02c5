// SPDX-License-Identifier: MIT
// Public entry points: load, open and save containers in files, streams and memory.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/CofferContainer.h"
#include "coffer/FrameTree.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "coffer/platform/text.h"
#include "platform/file_lock.h"
#include "src/base/guard.h"
#include "src/base/stream_read.h"
#include "src/records/record_layout.h"
#include "src/records/record_writer.h"
#include "src/storage/file_system_of.h"
#include "src/storage/frames_events.h"

namespace coffer {

namespace {

using layout::kHeaderFixedSize;

std::shared_ptr<const void> NewLivenessToken() { return std::make_shared<char>(0); }

// A buffer over a stream when asked for one, else the stream itself. The buffer goes with
// the object, or earlier with Release, before anyone moves the stream under it.
class OptionalBuffer {
 public:
  OptionalBuffer(TStream& stream, bool buffered) : FStream(stream) {
    if (buffered) FBuffer = std::make_unique<TBufferedStream>(stream);
  }
  OptionalBuffer(const OptionalBuffer&) = delete;
  OptionalBuffer& operator=(const OptionalBuffer&) = delete;
  TStream& Stream() { return FBuffer ? static_cast<TStream&>(*FBuffer) : FStream; }
  void Release() { FBuffer.reset(); }

 private:
  TStream& FStream;
  std::unique_ptr<TBufferedStream> FBuffer;
};

// How many bytes of a memory block a container there is read from: its header's size, cut
// to the block; 0 when the block holds no container.
int64_t ContainerBytesInBlock(const void* address, int64_t blockSize) {
  if (address == nullptr || blockSize < kHeaderFixedSize) return 0;
  const int64_t size = TCoffer::GetCofferSize(address, blockSize);
  return size < kHeaderFixedSize ? 0 : std::min(size, blockSize);
}

// cfrEmpty or cfrOnlyEmptyFrames when saving would write nothing but a header, else
// cfrSuccess. Told without measuring the tree, which the save does once: a header field or a
// frame that is written at all adds to the fixed header.
TCofferResult CheckSomethingToSave(TCoffer& coffer) {
  if (coffer.FrameCount() == 0) return cfrEmpty;
  if (coffer.MajorVersion < 1) return cfrOnlyEmptyFrames;
  if (coffer.CRC.WriteCRC || (coffer.MajorVersion >= 2 && coffer.GlobalEncryptionID))
    return cfrSuccess;
  for (const TCofferFrame* frame : coffer.GetFrames())
    if (frame != nullptr && IsValidFrameID(frame->ID)) return cfrSuccess;
  return cfrOnlyEmptyFrames;
}

// After a read the caller's stream stands at the container's start plus its size; at its
// end when the header's size is unusable.
void LeaveAfterContainer(TStream& stream, int64_t start, int64_t size) {
  // The container has been read; where a failing stream stands is its own affair.
  Guarded([&] {
    const int64_t target = size >= 0 && start <= std::numeric_limits<int64_t>::max() - size
                               ? start + size
                               : stream.GetSize();
    stream.Seek(target, soBeginning);
  });
}

// A buffered save succeeds only once its last bytes have left the buffer. The windows onto
// movedSource that are written are listed in moved (see SaveContainer); a stream error that
// fails the save is kept in failure.
TCofferResult SaveThrough(TCoffer& coffer, TStream& target, bool buffered, KeptFailure& failure,
                          TStream* movedSource = nullptr, MovedWindows* moved = nullptr) {
  return GuardedKeeping(&failure, cfrErrorWritingFile, [&] {
    if (!buffered) return SaveContainer(coffer, target, movedSource, moved, &failure);
    TBufferedStream writer(target);
    const TCofferResult result = SaveContainer(coffer, writer, movedSource, moved, &failure);
    if (result == cfrSuccess) writer.Flush();
    return result;
  });
}

// An existing file opened for a load or an open; nullptr with the system's reason in
// failure when it cannot be. Only a regular file or a folder is opened, so that the
// system names what is wrong with it; a device or a FIFO is never read as a container.
std::unique_ptr<TFileStream> OpenSourceFile(TFileSystem& files, const String& name, uint16_t mode,
                                            int64_t waitMilliseconds, KeptFailure& failure) {
  failure = {};
  if (files.Stat(name) == TFileKind::kOther) {
    failure = {"Cannot open file " + QuotedFileName(name) + ". It is not a regular file.",
               "It is not a regular file."};
    return nullptr;
  }
  try {
    return files.Open(name, mode, waitMilliseconds);
  } catch (const std::bad_alloc&) {
    failure = {"Out of memory.", "Out of memory."};
  } catch (const Exception& e) {
    failure = {e.what(), e.Reason().empty() ? e.what() : e.Reason()};
  } catch (const std::exception& e) {
    failure = {e.what(), e.what()};
  } catch (...) {
    failure.text = "Cannot open file " + QuotedFileName(name) + ".";
  }
  return nullptr;
}

TVirtualMemoryStream* WindowOf(TCofferFrame& frame) {
  return frame.Stream.IsWindow() ? static_cast<TVirtualMemoryStream*>(frame.Stream.get()) : nullptr;
}

// Windows onto the old source that the save did not write (frames left out for an invalid
// ID) take their bytes into memory before that source goes. Moved lists the written ones in
// the writer's order, which is this walk's order.
void KeepUnwrittenWindows(TCoffer& coffer, const TStream* oldSource, const MovedWindows& moved) {
  size_t next = 0;
  ForEachFrame(coffer, [&](TCofferFrame& frame) {
    if (next < moved.size() && moved[next].first == &frame) {
      ++next;
      return;
    }
    // One unreadable already stays a window that reports its source gone.
    if (frame.Stream.IsWindow() && frame.Stream.WindowSource() == oldSource)
      Guarded([&] { frame.Deflash(); });
  });
}

// What the opened source's own open holds against editors (see TFileStream). On Windows no
// open of this library shares deletion, so a file open in any mode cannot be renamed over or
// removed: the source holds it as an exclusive lock does.
enum class SourceHold { kNone, kShared, kExclusive };

SourceHold HoldOf(uint16_t mode) {
#ifdef _WIN32
  (void)mode;
  return SourceHold::kExclusive;
#else
  if ((mode & 0xF0) == fmShareDenyNone) return SourceHold::kNone;
  return (mode & 0x3) != fmOpenRead ? SourceHold::kExclusive : SourceHold::kShared;
#endif
}

// OpenFile's default, read-only in the compatibility mode, is a reader's open on POSIX: its
// shared lock would hold off every editor for as long as the container stays open.
uint16_t SourceOpenMode(uint16_t mode) {
#ifndef _WIN32
  if (mode == (fmOpenRead | fmShareCompat)) return kReaderOpenMode;
#endif
  return mode;
}

constexpr const char* kInUseReason = "The file is in use by another process.";
constexpr const char* kChangedReason = "The file changed since it was read.";

// The lock an editor takes on the file at name: an exclusive open; for a file this process
// may not write, a read-only one that denies writing, which still holds off every editor.
std::unique_ptr<TFileStream> TakeEditLock(TFileSystem& files, const String& name,
                                          int64_t waitMilliseconds) {
  try {
    return files.Open(name, fmOpenReadWrite | fmShareExclusive, waitMilliseconds);
  } catch (const Exception& e) {
    if (e.Reason() == kInUseReason) throw;
  }
  return files.Open(name, fmOpenRead | fmShareDenyWrite, waitMilliseconds);
}

// Lets go of the shared lock of an opened source while the same container takes the
// exclusive one (which its own shared lock would stand in the way of), and takes it again
// unless the source is closed first.
class PausedSourceLock {
 public:
  PausedSourceLock() = default;
  PausedSourceLock(const PausedSourceLock&) = delete;
  PausedSourceLock& operator=(const PausedSourceLock&) = delete;
  ~PausedSourceLock() {
#ifndef _WIN32
    if (FHandle >= 0) platform::LockWholeFile(static_cast<int>(FHandle), F_RDLCK);
#endif
  }
  void Pause(TStream* source) {
#ifndef _WIN32
    auto* file = dynamic_cast<TFileStream*>(source);
    if (file == nullptr || file->NativeHandle() < 0) return;
    FHandle = file->NativeHandle();
    platform::LockWholeFile(static_cast<int>(FHandle), F_UNLCK);
#else
    (void)source;
#endif
  }
  void Dismiss() { FHandle = -1; }

 private:
  intptr_t FHandle = -1;
};

}  // namespace

// ---- Loading -----------------------------------------------------------------------------------

TCofferResult TCoffer::LoadFromStream(TStream& Stream, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Loaded = false;
  return Guarded<OnOutOfMemory::kRaise>(cfrUnknownError, [&] {
    Clear();
    FFileSize = Stream.GetSize();
    const int64_t start = Stream.GetPosition();
    OptionalBuffer buffer(Stream, Buffered);
    TStream& reader = buffer.Stream();

    uint8_t magic[4] = {};
    bool isCoffer = false;
    Guarded([&] { isCoffer = ReadUpTo(reader, magic, 4) == 4 && layout::IsMagic(magic); });
    TCofferResult result = cfrSuccess;
    if (!isCoffer) {
      result = cfrNotCoffer;
    } else if (OpenFilterID != kMatchAnySubFormat) {
      TCFFID stored{};
      ReadZeroFilled(reader, stored.data(), 4);
      if (stored != OpenFilterID) result = cfrWrongSubFormat;
    }
    if (result != cfrSuccess) {
      buffer.Release();
      Stream.Seek(start, soBeginning);
      return result;
    }
    reader.Seek(start, soBeginning);
    result = LoadDataFromStream(reader);
    buffer.Release();
    LeaveAfterContainer(Stream, start, Size);
    return result;
  });
}

TCofferResult TCoffer::LoadFromFile(const String& FileName, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  FOpenMode = false;
  KeptFailure failure;
  std::unique_ptr<TFileStream> file = OpenSourceFile(FileSystemOf(*this), FileName, kReaderOpenMode,
                                                     ShareWaitMilliseconds, failure);
  SetFileError(failure.text, failure.reason);
  if (!file) return cfrErrorOpeningFile;
  const std::optional<TFileIdentity> identity = FileIdentityOfHandle(file->NativeHandle());
  const TCofferResult result = LoadFromStream(*file, Buffered);  // raises std::bad_alloc only
  if (result < cfrErrorOpeningFile) {
    FSourceFileName = FileName;
    FSourceIdentity = identity;
  }
  return result;  // the file is closed here: a loaded container keeps nothing open
}

TCofferResult TCoffer::LoadFromMemory(const void* MemoryAddress) {
  // The header's own size is the only bound there is.
  return LoadFromMemory(MemoryAddress, MemoryAddress ? GetCofferSize(MemoryAddress) : 0);
}

TCofferResult TCoffer::LoadFromMemory(const void* MemoryAddress, int64_t BlockSize) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  const int64_t length = ContainerBytesInBlock(MemoryAddress, BlockSize);
  if (length == 0) return cfrNotCoffer;
  Clear();
  FOpenMode = false;
  return Guarded<OnOutOfMemory::kRaise>(cfrUnknownError, [&] {
    TReadMemoryStream wrapper(MemoryAddress, length);
    return LoadFromStream(wrapper, false);
  });
}

// ---- Opening -----------------------------------------------------------------------------------

TCofferResult TCoffer::OpenFile(const String& FileName, bool Buffered, uint16_t Mode) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  // Opening never creates: the create bits would truncate the container being opened.
  const uint16_t mode = SourceOpenMode(static_cast<uint16_t>(Mode & 0x00FF));
  KeptFailure failure;
  std::unique_ptr<TFileStream> file =
      OpenSourceFile(FileSystemOf(*this), FileName, mode, ShareWaitMilliseconds, failure);
  SetFileError(failure.text, failure.reason);
  if (!file) return cfrErrorOpeningFile;
  FOpenMode = true;
  FSourceMode = mode;
  const std::optional<TFileIdentity> identity = FileIdentityOfHandle(file->NativeHandle());
  SourceStream = file.release();
  SourceStreamOwn = true;
  FSourceAlive = NewLivenessToken();
  const TCofferResult result = Guarded<OnOutOfMemory::kRaise>(cfrUnknownError, [&] {
    FFileSize = SourceStream->GetSize();
    OptionalBuffer buffer(*SourceStream, Buffered);
    const TCofferResult loaded = LoadDataFromStream(buffer.Stream());
    buffer.Release();
    LeaveAfterContainer(*SourceStream, 0, Size);
    return loaded;
  });
  if (result < cfrErrorOpeningFile) {
    FSourceFileName = FileName;
    FSourceIdentity = identity;
  }
  return result;
}

TCofferResult TCoffer::OpenStream(TStream& Stream, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  FOpenMode = true;
  SourceStreamOwn = false;
  return Guarded<OnOutOfMemory::kRaise>(cfrUnknownError, [&] {
    FFileSize = Stream.GetSize();
    const int64_t start = Stream.GetPosition();
    SourceStream = &Stream;
    // The caller's stream is never released by us; the token only ends with the container.
    FSourceAlive = NewLivenessToken();
    OptionalBuffer buffer(Stream, Buffered);
    const TCofferResult result = LoadDataFromStream(buffer.Stream());
    buffer.Release();
    if (result == cfrNotCoffer) {
      Stream.Seek(start, soBeginning);
    } else {
      LeaveAfterContainer(Stream, start, Size);
    }
    return result;
  });
}

TCofferResult TCoffer::OpenFromMemory(const void* MemoryAddress) {
  return OpenFromMemory(MemoryAddress, MemoryAddress ? GetCofferSize(MemoryAddress) : 0);
}

TCofferResult TCoffer::OpenFromMemory(const void* MemoryAddress, int64_t BlockSize) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  const int64_t length = ContainerBytesInBlock(MemoryAddress, BlockSize);
  if (length == 0) return cfrNotCoffer;
  Clear();
  FSourceAlive = NewLivenessToken();
  auto wrapper = std::make_unique<TReadMemoryStream>(MemoryAddress, length);
  FOpenMode = true;
  // Whatever the outcome, running out of memory included, the wrapper is the source the
  // frames read so far are windows onto, and Close frees it.
  struct AdoptWrapper {
    TCoffer& coffer;
    std::unique_ptr<TReadMemoryStream>& wrapper;
    ~AdoptWrapper() {
      coffer.SourceStream = wrapper.release();
      coffer.SourceStreamOwn = true;
    }
  } adopt{*this, wrapper};
  return Guarded<OnOutOfMemory::kRaise>(cfrUnknownError,
                                        [&] { return LoadFromStream(*wrapper, false); });
}

// ---- Saving ------------------------------------------------------------------------------------

TCofferResult TCoffer::SaveToStream(TStream& Stream, bool InLatestVersionFormat,
                                    bool Buffered) noexcept {
  return Guarded(cfrUnknownError, [&] {
    const TCofferResult check = CheckSomethingToSave(*this);
    if (check != cfrSuccess) return check;
    if (InLatestVersionFormat) MajorVersion = 3;
    KeptFailure failure;
    const TCofferResult result = SaveThrough(*this, Stream, Buffered, failure);
    SetFileError(failure.text, failure.reason);
    return result;
  });
}

TCofferResult TCoffer::SaveToFile(const String& FileName, bool InLatestVersionFormat,
                                  bool Buffered) noexcept {
  // Anything raised before the temporary file exists is 1; writing and replacing it is 6.
  return Guarded(cfrUnknownError, [&] {
    if (InLatestVersionFormat) MajorVersion = 3;
    const TCofferResult check = CheckSomethingToSave(*this);
    if (check != cfrSuccess) return check;

    // Whether the target is the opened source is a question of file identity, not spelling.
    const bool openedFile = SourceStream != nullptr && SourceStreamOwn && !FSourceFileName.empty();
    const bool overSource = openedFile && SameFile(FileName, FSourceFileName);
    SetFileError({}, {});
    // A save onto the file that was read is an editor's: under the editors' lock, the file
    // there must still be the one read, or another editor's save would be lost.
    const bool ontoRead = FSourceIdentity.has_value() && !FSourceFileName.empty() &&
                          (FileName == FSourceFileName || SameFile(FileName, FSourceFileName));
    PausedSourceLock paused;  // before the lock: given back only once the lock is gone
    std::unique_ptr<TFileStream> editLock;
    if (ontoRead) {
      const SourceHold hold = overSource ? HoldOf(FSourceMode) : SourceHold::kNone;
      // Removed since: nothing to lock, and the check below refuses unless told otherwise.
      if (hold != SourceHold::kExclusive &&
          FileSystemOf(*this).Stat(FileName) != TFileKind::kMissing) {
        if (hold == SourceHold::kShared) paused.Pause(SourceStream);
        try {
          editLock = TakeEditLock(FileSystemOf(*this), FileName, ShareWaitMilliseconds);
        } catch (const Exception& e) {
          const std::string reason = e.Reason().empty() ? e.what() : e.Reason();
          SetFileError("Cannot replace file " + QuotedFileName(FileName) + ". " + reason, reason);
          return cfrUnknownError;
        }
      }
      if (!ReplaceChangedFile) {
        const std::optional<TFileIdentity> now =
            editLock ? FileIdentityOfHandle(editLock->NativeHandle()) : FileIdentityOf(FileName);
        if (now != FSourceIdentity) {
          SetFileError("Cannot replace file " + QuotedFileName(FileName) + ". " + kChangedReason,
                       kChangedReason);
          return cfrUnknownError;
        }
      }
    }
    // The new content always goes to a file beside the target first; never to the source.
    std::unique_ptr<TFileReplacement> out;
    try {
      // The editors' lock is this save's own: it must not count as another process's.
      out = FileSystemOf(*this).Replace(FileName, true,
                                        editLock     ? FileName
                                        : openedFile ? FSourceFileName
                                                     : String(),
                                        true);
    } catch (const Exception& e) {
      SetFileError(e.what(), e.Reason());
      // A folder or a device cannot take a container's place: a failure to write, as ever.
      const TFileKind kind = FileSystemOf(*this).Stat(FileName);
      if (kind == TFileKind::kFolder || kind == TFileKind::kOther) return cfrErrorWritingFile;
      throw;
    }
    // Over the source, the writer notes where each window's payload lands in the new file.
    MovedWindows moved;
    KeptFailure failure;
    const TCofferResult result =
        SaveThrough(*this, *out, Buffered, failure, overSource ? SourceStream : nullptr, &moved);
    SetFileError(failure.text, failure.reason);
    if (result != cfrSuccess) return result;  // the replacement removes its file
    // Which file the save puts in place: the next save onto it checks against that one. A
    // rename may change the status change time, so the name is asked once it is there.
    const std::optional<TFileIdentity> written = FileIdentityOfHandle(out->NativeHandle());
    const String writtenName = out->TargetName();
    auto remember = [&] {
      if (!ontoRead || !out->Replaced()) return;
      const std::optional<TFileIdentity> placed = FileIdentityOf(writtenName);
      FSourceIdentity = placed && written && placed->SameFile(*written) ? placed : written;
    };
    auto commit = [this, &out, &remember] {
      return Guarded(cfrErrorWritingFile, [this, &out, &remember] {
        try {
          out->Commit();
        } catch (const Exception& e) {
          remember();
          SetFileError(e.what(), e.Reason());
          throw;
        }
        remember();
        return cfrSuccess;
      });
    };
#ifdef _WIN32
    editLock.reset();  // Windows renames over no file that is open
#endif
    if (!overSource) return commit();

    // Replacing the opened file: release it, put the new file in its place, and move every
    // window onto the same bytes in the new file. If the replacement fails, the old file is
    // reopened and the windows stay on it.
    KeepUnwrittenWindows(*this, SourceStream, moved);
    std::vector<int64_t> oldStarts;
    oldStarts.reserve(moved.size());
    for (auto& [frame, offset] : moved) {
      TVirtualMemoryStream* window = WindowOf(*frame);
      oldStarts.push_back(window != nullptr ? window->StartPosition() : 0);
    }
    // The source's lock outlives the source until the new file is open in its place, so that
    // a second editor waiting for it reads the new content, never the old.
    std::unique_ptr<TKeptShareLock> kept;
    if (auto* file = dynamic_cast<TFileStream*>(SourceStream)) {
      kept = std::make_unique<TKeptShareLock>(*file);
    }
    paused.Dismiss();  // the source goes with its lock
    Close();
    const TCofferResult committed = commit();
    const bool replaced = out->Replaced();
    if (!replaced) {
      // The old file is opened again: our own locks must not stand in the way.
      kept.reset();
      editLock.reset();
    }
    const String newName = out->TargetName();
    out.reset();
    // When the file cannot be opened again, the windows keep reporting their source gone.
    Guarded([&] {
      // In the mode it was opened with; the compatibility mode (shares nothing on Windows)
      // is opened again sharing reads, as saves always did.
      const uint16_t mode = (FSourceMode & 0xF0) == fmShareCompat
                                ? static_cast<uint16_t>((FSourceMode & 0x3) | fmShareDenyWrite)
                                : FSourceMode;
      std::unique_ptr<TFileStream> file =
          FileSystemOf(*this).Open(replaced ? newName : FSourceFileName, mode);
      FFileSize = file->GetSize();
      SourceStream = file.release();
      SourceStreamOwn = true;
      FSourceAlive = NewLivenessToken();
      if (replaced) FSourceFileName = FileName;
      for (size_t i = 0; i < moved.size(); ++i) {
        TCofferFrame& frame = *moved[i].first;
        TVirtualMemoryStream* window = WindowOf(frame);
        if (window == nullptr) continue;
        const int64_t start = replaced ? moved[i].second : oldStarts[i];
        window->SetSource(SourceStream, start, window->GetSize(), FSourceAlive);
        frame.PositionInStream = start;
      }
    });
    return committed;
  });
}

}  // namespace coffer
