// SPDX-License-Identifier: MIT
// Loading, checking and saving containers, resolving paths, and writing output files.
#include <coffer/platform/replace.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "format.h"

namespace coffer::cli {
namespace {

// Loads and saves above this size show a progress bar when stderr is a terminal.
constexpr int64_t kProgressThreshold = int64_t{64} << 20;

// For a save: the size is the container's own, which the save sets before its first record.
constexpr int64_t kSizeOfSave = -1;

// Draws the library's progress event as a bar on stderr for the lifetime of the object.
class ProgressBar {
 public:
  ProgressBar(TCoffer& coffer, const char* label, int64_t bytes) : coffer_(coffer), label_(label) {
    if ((bytes != kSizeOfSave && bytes <= kProgressThreshold) || !IsTerminal(stderr)) return;
    coffer_.OnProgress = [this, bytes](TCoffer& sender, TCofferProgressType, double progress) {
      if (bytes != kSizeOfSave || sender.Size > kProgressThreshold) Draw(progress);
    };
    active_ = true;
  }
  ~ProgressBar() {
    if (!active_) return;
    coffer_.OnProgress = nullptr;
    if (last_ >= 0) std::fputc('\n', stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  void Draw(double progress) {
    int percent = progress >= 100 ? 100 : progress > 0 ? static_cast<int>(progress) : 0;
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, percent);
    std::fflush(stderr);
  }

  TCoffer& coffer_;
  const char* label_;
  bool active_ = false;
  int last_ = -1;
};

int64_t FileSizeOf(const std::string& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(std::filesystem::u8path(file), error);
  return error ? 0 : static_cast<int64_t>(size);
}

// How messages name FILE.
std::string ShownName(const std::string& file) {
  return file == kStandardStream ? "standard input" : Printable(file);
}

// The library's text for the result, then the file and the system's reason when the file
// itself failed: "Error opening file.: x.cofr: No such file or directory".
[[noreturn]] void FailContainer(const std::string& file, int resultCode,
                                const std::string& reason) {
  std::string message = Utf8(ResultCodeToText(resultCode)) + ": " + ShownName(file);
  if (!reason.empty()) message += ": " + Printable(reason);
  throw CommandError(kExitContainer, message);
}

// How a command opens its container: to read it, or to edit it.
enum class Access { kRead, kEdit };

// Reads the container from standard input, spooled where it cannot seek.
int OpenStandardInput(TCoffer& coffer) {
  std::unique_ptr<TStream> input;
  try {
    input = StandardInputStream();
  } catch (const Exception& e) {
    FailContainer(kStandardStream, cfrErrorOpeningFile, ReasonOf(e));
  }
  const int result = coffer.OpenStream(*input, true);
  if (coffer.SourceStream == input.get()) {
    // The container reads its payloads from the stream when asked: it keeps it.
    coffer.SourceStreamOwn = true;
    input.release();
  }
  return result;
}

std::unique_ptr<TCoffer> ReadContainer(const std::string& file, Access access, bool scanCRC,
                                       double waitSeconds = 0) {
  auto coffer = std::make_unique<TCoffer>();
  PrepareToInspect(*coffer);
  if (!scanCRC) coffer->CRC.CRCStatusScan = cfcrcssOmit;
  coffer->ShareWaitMilliseconds = static_cast<int64_t>(waitSeconds * 1000);
  int result;
  if (file == kStandardStream && access == Access::kRead) {
    result = OpenStandardInput(*coffer);
  } else {
    ProgressBar bar(*coffer, "Loading", FileSizeOf(file));
    // An edit holds every other editor off from its open to its save; a reader holds no
    // editor off (saves rename a new file over the old one, which it keeps reading).
    const uint16_t mode =
        access == Access::kEdit ? fmOpenReadWrite | fmShareExclusive : kReaderOpenMode;
    result = coffer->OpenFile(FromUtf8(file), true, mode);
  }
  if (result != cfrSuccess) FailContainer(file, result, coffer->FileErrorReason());
  // Loading clears WriteCRC; an edit keeps the container CRC as the file had it.
  coffer->CRC.WriteCRC = coffer->CRC.CRCPresent();
  return coffer;
}

}  // namespace

void Fail(const std::string& message) { throw CommandError(kExitFailure, message); }

std::string ReasonOf(const Exception& e) { return e.Reason().empty() ? e.what() : e.Reason(); }

std::unique_ptr<TCoffer> OpenContainer(const std::string& file, bool scanCRC, double waitSeconds) {
  return ReadContainer(file, Access::kRead, scanCRC, waitSeconds);
}

std::unique_ptr<TCoffer> OpenForEditing(const std::string& file, double waitSeconds) {
  RefuseStandardStream(file);
  return ReadContainer(file, Access::kEdit, true, waitSeconds);
}

void RefuseStandardStream(const std::string& file) {
  if (file != kStandardStream) return;
  throw UsageError(
      "FILE '-' (standard input) cannot be edited: an edit replaces its file whole and "
      "locks it meanwhile, which a pipe cannot offer; give a file (./- for a file named -)");
}

void SaveContainer(TCoffer& coffer, const std::string& file) {
  int result;
  {
    ProgressBar bar(coffer, "Saving", kSizeOfSave);
    result = coffer.SaveToFile(FromUtf8(file), false, true);
  }
  if (result == cfrEmpty) {
    WriteHeaderOnly(coffer, file);  // the last frame went: keep a container without frames
    return;
  }
  if (result != cfrSuccess) FailContainer(file, result, coffer.FileErrorReason());
}

bool SaveNewContainer(TCoffer& coffer, const std::string& file) {
  const String name = FromUtf8(file);
  int result;
  std::string reason;
  try {
    // Through a link that leads nowhere yet, the file it names is created, as `new` does;
    // never over a file that stands there by then.
    TFileReplacement out(ReplacedFileName(name), false, String(), true);
    result = coffer.SaveToStream(out, false, true);
    if (result == cfrSuccess) out.Commit();
  } catch (const Exception& e) {
    if (FileKindOf(name) != TFileKind::kMissing) return false;
    result = cfrErrorWritingFile;
    reason = ReasonOf(e);
  }
  if (result != cfrSuccess)
    FailContainer(file, result, reason.empty() ? coffer.FileErrorReason() : reason);
  return true;
}

void WriteHeaderOnly(TCoffer& coffer, const std::string& file) {
  int result;
  std::string reason;
  if (file == kStandardStream) {
    // In memory first: the container CRC is written after the header it covers.
    TMemoryStream header;
    result = coffer.SaveDataToStream(header);
    if (result != cfrSuccess) FailContainer(file, result, coffer.FileErrorReason());
    WriteStdout(header);
    return;
  }
  try {
    TFileReplacement out(FromUtf8(file), true, coffer.SourceFileName(), true);
    result = coffer.SaveDataToStream(out);
    if (result == cfrSuccess) {
      // The source's lock stays until the new file is in place (where the system allows).
      auto* source = dynamic_cast<TFileStream*>(coffer.SourceStream);
      std::unique_ptr<TKeptShareLock> kept;
      if (source != nullptr && coffer.SourceStreamOwn)
        kept = std::make_unique<TKeptShareLock>(*source);
      coffer.Close();
      out.Commit();
    }
  } catch (const Exception& e) {
    result = cfrErrorWritingFile;
    reason = ReasonOf(e);
  }
  if (result != cfrSuccess)
    FailContainer(file, result, reason.empty() ? coffer.FileErrorReason() : reason);
}

void RequireIntact(TCoffer& coffer, const Options& options) {
  if (options.acceptDamage) return;
  const std::vector<TCofferProblem> problems = coffer.Verify().Problems;
  if (problems.empty()) return;
  std::string first = Printable(problems[0].Where) + ": " + problems[0].What;
  if (problems.size() > 1) first += "; " + std::to_string(problems.size() - 1) + " more";
  throw CommandError(kExitContainer,
                     Printable(options.file) + ": the container is damaged (" + first +
                         "); nothing was changed. See 'coffer verify', or pass --accept-damage "
                         "to save what could be read.");
}

std::vector<String> SplitPath(const std::string& path) {
  const String text = FromUtf8(path);
  if (!IsValidFramePath(text)) {
    throw UsageError("invalid frame path \"" + Printable(path) +
                     "\": every name must be non-empty, without NUL or CR LF");
  }
  std::vector<String> parts = SplitFramePath(text);
  // As deep as the containers the tool opens read back (their MaxFrameDepth is the default).
  if (parts.size() > static_cast<size_t>(kMaxFrameDepth)) {
    throw UsageError("frame path too deep: at most " + std::to_string(kMaxFrameDepth) +
                     " names can be read back");
  }
  return parts;
}

TCofferFrame& FindFrameOrFail(TCoffer& coffer, const std::string& path, int64_t group) {
  const int64_t saved = coffer.GetGroupingContext();
  coffer.SetGroupingContext(group);
  TCofferFrame* frame = coffer.FindFrame(FromUtf8(path));
  coffer.SetGroupingContext(saved);
  if (frame == nullptr) {
    std::string message = "frame not found: " + Printable(path);
    if (group != 0) message += " (group " + std::to_string(group) + ")";
    Fail(message);
  }
  return *frame;
}

void WriteStdout(const void* data, size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, stdout) != size) {
    Fail("error writing to standard output");
  }
}

void WriteStdout(const std::string& text) { WriteStdout(text.data(), text.size()); }

int64_t StdoutStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  WriteStdout(buffer, static_cast<size_t>(count));
  written_ += count;
  return count;
}

int64_t StdoutStream::Seek(int64_t offset, TSeekOrigin origin) {
  if (offset != 0 || origin == soBeginning) throw Exception("StdoutStream cannot seek");
  return written_;
}

void WriteStdout(TStream& data) {
  ForEachBlock(data, [](const char* bytes, size_t size) { WriteStdout(bytes, size); });
}

void ForEachBlock(TStream& data, const std::function<void(const char* bytes, size_t size)>& use) {
  data.SetPosition(0);
  std::vector<char> buffer(kCopyBlockSize);
  for (;;) {
    const int64_t n = data.Read(buffer.data(), static_cast<int64_t>(buffer.size()));
    if (n <= 0) break;
    use(buffer.data(), static_cast<size_t>(n));
  }
}

void WriteNewFile(const std::string& fileName, TStream& data, bool force) {
  WriteNewFile(fileName, force, [&data](TStream& out) {
    ForEachBlock(data, [&out](const char* bytes, size_t size) {
      out.WriteBuffer(bytes, static_cast<int64_t>(size));
    });
  });
}

void WriteNewFile(const std::string& fileName, bool force,
                  const std::function<void(TStream& out)>& write) {
  const String name = FromUtf8(fileName);
  if (!force && FileExists(name)) Fail(Printable(fileName) + " exists (use --force to replace it)");
  try {
    TFileReplacement out(name, force);
    write(out);
    out.Commit();
  } catch (const Exception& e) {
    Fail(Printable(fileName) + ": " + Printable(ReasonOf(e)));
  }
}

void FailInflating(const TCofferFrame& frame, const std::string& path, const Exception& error) {
  Fail(Printable(path) + ": " + error.what() + "; nothing was changed. --max-inflate BYTES " +
       "raises the limit of " +
       Counted(frame.Root ? frame.Root->MaxInflateSize : kDefaultMaxInflateSize, "byte"));
}

void DecompressOrFail(TCofferFrame& frame, const std::string& path, int64_t& budget) {
  bool done;
  try {
    done = frame.DeCompress(budget);
  } catch (const Exception& e) {
    FailInflating(frame, path, e);
  }
  if (!done) Fail(Printable(path) + ": the compressed payload cannot be decompressed");
}

}  // namespace coffer::cli
