// Public entry points: load, open and save containers in files, streams and memory.
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "coffer/BufferedStream.h"
#include "coffer/CofferContainer.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "frame_registry.h"
#include "coffer/FrameTree.h"
#include "record_layout.h"
#include "record_writer.h"
#include "stream_read.h"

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
// cfrSuccess.
int CheckSomethingToSave(TCoffer& coffer) {
  if (coffer.FrameCount() == 0) return cfrEmpty;
  if (coffer.CalculateTotalSize() == kHeaderFixedSize) return cfrOnlyEmptyFrames;
  return cfrSuccess;
}

// After a read the caller's stream stands at the container's start plus its size; at its
// end when the header's size is unusable.
void LeaveAfterContainer(TStream& stream, int64_t start, int64_t size) {
  try {
    const int64_t target = size >= 0 && start <= std::numeric_limits<int64_t>::max() - size
                               ? start + size
                               : stream.GetSize();
    stream.Seek(target, soBeginning);
  } catch (...) {
    // The container has been read; where a failing stream stands is its own affair.
  }
}

// A buffered save succeeds only once its last bytes have left the buffer. The windows onto
// movedSource that are written are listed in moved (see SaveContainer).
int SaveThrough(TCoffer& coffer, TStream& target, bool buffered, TStream* movedSource = nullptr,
                MovedWindows* moved = nullptr) {
  try {
    if (!buffered) return SaveContainer(coffer, target, movedSource, moved);
    TBufferedStream writer(target);
    const int result = SaveContainer(coffer, writer, movedSource, moved);
    if (result == cfrSuccess) writer.Flush();
    return result;
  } catch (...) {
    return cfrErrorWritingFile;
  }
}

TVirtualMemoryStream* WindowOf(TCofferFrame& frame) {
  return dynamic_cast<TVirtualMemoryStream*>(frame.Stream.get());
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
    TVirtualMemoryStream* window = WindowOf(frame);
    if (window != nullptr && window->SourceStream == oldSource) {
      try {
        frame.Deflash();
      } catch (...) {
        // Unreadable already; it stays a window that reports its source gone.
      }
    }
  });
}

}  // namespace

// ---- Loading -----------------------------------------------------------------------------------

int TCoffer::LoadFromStream(TStream& Stream, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Loaded = false;
  try {
    Clear();
    FFileSize = Stream.GetSize();
    const int64_t start = Stream.GetPosition();
    OptionalBuffer buffer(Stream, Buffered);
    TStream& reader = buffer.Stream();

    uint8_t magic[4] = {};
    bool isCoffer = false;
    try {
      isCoffer = ReadUpTo(reader, magic, 4) == 4 && layout::IsMagic(magic);
    } catch (...) {
    }
    int result = cfrSuccess;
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
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return cfrUnknownError;
  }
}

int TCoffer::LoadFromFile(const String& FileName, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  FOpenMode = false;
  if (!FileExists(FileName)) return cfrErrorOpeningFile;
  std::unique_ptr<TFileStream> file;
  try {
    file = std::make_unique<TFileStream>(FileName, fmOpenRead | fmShareDenyWrite);
  } catch (...) {
    return cfrErrorOpeningFile;
  }
  const int result = LoadFromStream(*file, Buffered);  // raises std::bad_alloc only
  if (result < cfrErrorOpeningFile) FSourceFileName = FileName;
  return result;  // the file is closed here: a loaded container keeps nothing open
}

int TCoffer::LoadFromMemory(const void* MemoryAddress) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  // The header's own size is the only bound there is.
  return LoadFromMemory(MemoryAddress, MemoryAddress ? GetCofferSize(MemoryAddress) : 0);
}

int TCoffer::LoadFromMemory(const void* MemoryAddress, int64_t BlockSize) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  const int64_t length = ContainerBytesInBlock(MemoryAddress, BlockSize);
  if (length == 0) return cfrNotCoffer;
  Clear();
  FOpenMode = false;
  try {
    TReadMemoryStream wrapper(MemoryAddress, length);
    return LoadFromStream(wrapper, false);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return cfrUnknownError;
  }
}

// ---- Opening -----------------------------------------------------------------------------------

int TCoffer::OpenFile(const String& FileName, bool Buffered, uint16_t Mode) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  if (!FileExists(FileName)) return cfrErrorOpeningFile;
  FOpenMode = true;
  std::unique_ptr<TFileStream> file;
  try {
    // Opening never creates: the create bits would truncate the container being opened.
    file = std::make_unique<TFileStream>(FileName, static_cast<uint16_t>(Mode & 0x00FF));
  } catch (...) {
    return cfrErrorOpeningFile;
  }
  SourceStream = file.release();
  SourceStreamOwn = true;
  FSourceAlive = NewLivenessToken();
  int result;
  try {
    FFileSize = SourceStream->GetSize();
    OptionalBuffer buffer(*SourceStream, Buffered);
    result = LoadDataFromStream(buffer.Stream());
    buffer.Release();
    LeaveAfterContainer(*SourceStream, 0, Size);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    result = cfrUnknownError;
  }
  if (result < cfrErrorOpeningFile) FSourceFileName = FileName;
  return result;
}

int TCoffer::OpenStream(TStream& Stream, bool Buffered) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  Clear();
  Loaded = false;
  FOpenMode = true;
  SourceStreamOwn = false;
  try {
    FFileSize = Stream.GetSize();
    const int64_t start = Stream.GetPosition();
    SourceStream = &Stream;
    // The caller's stream is never released by us; the token only ends with the container.
    FSourceAlive = NewLivenessToken();
    OptionalBuffer buffer(Stream, Buffered);
    const int result = LoadDataFromStream(buffer.Stream());
    buffer.Release();
    if (result == cfrNotCoffer) {
      Stream.Seek(start, soBeginning);
    } else {
      LeaveAfterContainer(Stream, start, Size);
    }
    return result;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return cfrUnknownError;
  }
}

int TCoffer::OpenFromMemory(const void* MemoryAddress) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  return OpenFromMemory(MemoryAddress, MemoryAddress ? GetCofferSize(MemoryAddress) : 0);
}

int TCoffer::OpenFromMemory(const void* MemoryAddress, int64_t BlockSize) {
  FramesEventBatch batch(*this);  // one fckReset for the whole load
  const int64_t length = ContainerBytesInBlock(MemoryAddress, BlockSize);
  if (length == 0) return cfrNotCoffer;
  Clear();
  FSourceAlive = NewLivenessToken();
  auto wrapper = std::make_unique<TReadMemoryStream>(MemoryAddress, length);
  FOpenMode = true;
  int result;
  try {
    result = LoadFromStream(*wrapper, false);
  } catch (const std::bad_alloc&) {
    SourceStream = wrapper.release();  // the frames read so far may be windows onto it
    SourceStreamOwn = true;
    throw;
  } catch (...) {
    result = cfrUnknownError;
  }
  // Whatever the result, the wrapper is the source the frames read and Close frees.
  SourceStream = wrapper.release();
  SourceStreamOwn = true;
  return result;
}

// ---- Saving ------------------------------------------------------------------------------------

int TCoffer::SaveToStream(TStream& Stream, bool InLatestVersionFormat, bool Buffered) {
  try {
    const int check = CheckSomethingToSave(*this);
    if (check != cfrSuccess) return check;
    if (InLatestVersionFormat) MajorVersion = 3;
  } catch (...) {
    return cfrUnknownError;
  }
  return SaveThrough(*this, Stream, Buffered);
}

int TCoffer::SaveToFile(const String& FileName, bool InLatestVersionFormat, bool Buffered) {
  try {
    if (InLatestVersionFormat) MajorVersion = 3;
    const int check = CheckSomethingToSave(*this);
    if (check != cfrSuccess) return check;
  } catch (...) {
    return cfrUnknownError;
  }

  // Whether the target is the opened source is a question of file identity, not spelling.
  const bool openedFile = SourceStream != nullptr && SourceStreamOwn && !FSourceFileName.empty();
  const bool overSource = openedFile && SameFile(FileName, FSourceFileName);
  // The new content always goes to a file beside the target first; never to the source.
  std::unique_ptr<TFileReplacement> out;
  try {
    out =
        std::make_unique<TFileReplacement>(FileName, true, openedFile ? FSourceFileName : String());
  } catch (...) {
    return cfrUnknownError;
  }
  // Over the source, the writer notes where each window's payload lands in the new file.
  MovedWindows moved;
  const int result =
      SaveThrough(*this, *out, Buffered, overSource ? SourceStream : nullptr, &moved);
  if (result != cfrSuccess) return result;  // the replacement removes its file

  if (!overSource) {
    try {
      out->Commit();
    } catch (...) {
      return cfrErrorWritingFile;
    }
    return cfrSuccess;
  }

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
  Close();
  bool committed = true;
  try {
    out->Commit();
  } catch (...) {
    committed = false;
  }
  const bool replaced = out->Replaced();
  const String newName = out->TargetName();
  out.reset();
  try {
    auto file = std::make_unique<TFileStream>(replaced ? newName : FSourceFileName,
                                              fmOpenRead | fmShareDenyWrite);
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
  } catch (...) {
    // The file cannot be opened again: the windows keep reporting their source gone.
  }
  return committed ? cfrSuccess : cfrErrorWritingFile;
}

}  // namespace coffer
