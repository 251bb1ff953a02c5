// Loading, checking and saving containers, resolving paths, and writing output files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "cli.h"
#include "format.h"

namespace coffer::cli {
namespace {

// Loads and saves above this size show a progress bar when stderr is a terminal.
constexpr int64_t kProgressThreshold = int64_t{64} << 20;

// Draws the library's progress event as a bar on stderr for the lifetime of the object.
class ProgressBar {
 public:
  // Stays inactive for 64 MiB (67108864 bytes) or less, and when stderr is not a terminal. The
  // callback captures this, which is why copying is deleted below.
  ProgressBar(TCoffer& coffer, const char* label, int64_t bytes) : coffer_(coffer), label_(label) {
    if (bytes <= kProgressThreshold || !isatty(STDERR_FILENO)) return;
    coffer_.OnProgress = [this](TCoffer&, TCofferProgressType, double progress) { Draw(progress); };
    active_ = true;
  }
  // Also runs when a load or save throws. The callback must be cleared here because it points at
  // this object and the coffer outlives it. The newline ends the bar's line, and is left out if
  // nothing was drawn.
  ~ProgressBar() {
    if (!active_) return;
    coffer_.OnProgress = nullptr;
    if (last_ >= 0) std::fputc('\n', stderr);
  }
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

 private:
  void Draw(double progress) {
    // Clamps to 0..100, which keeps the fill within the bar buffer; a NaN fails both comparisons
    // and becomes 0.
    int percent = progress >= 100 ? 100 : progress > 0 ? static_cast<int>(progress) : 0;
    // Redraws only when the whole percentage changes, however often the library reports progress.
    if (percent == last_) return;
    last_ = percent;
    constexpr int kWidth = 40;
    char bar[kWidth + 1];
    // Integer division rounds down: 37 percent gives 37 * 40 / 100 = 14 marks, and only 100
    // percent fills all 40.
    int filled = percent * kWidth / 100;
    for (int i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : ' ';
    bar[kWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%%", label_, bar, percent);
    std::fflush(stderr);
  }

  TCoffer& coffer_;
  // Kept as a pointer, not copied, so the label must outlive the bar; both callers pass string
  // literals.
  const char* label_;
  bool active_ = false;
  // Starts at -1 so that a first report of 0 percent still differs and is drawn.
  int last_ = -1;
};

// An error gives 0, which merely keeps the progress bar off; the load that follows reports the
// real problem.
int64_t FileSizeOf(const std::string& file) {
  std::error_code error;
  auto size = std::filesystem::file_size(std::filesystem::u8path(file), error);
  return error ? 0 : static_cast<int64_t>(size);
}

[[noreturn]] void FailContainer(const std::string& file, int resultCode) {
  throw CommandError(kExitContainer, Printable(file) + ": " + Utf8(ResultCodeToText(resultCode)));
}

// Leaves fd open on success and on failure; closing it is the caller's job, as is removing a
// partly written file.
void WriteAll(int fd, TStream& data, const std::string& fileName) {
  ForEachBlock(data, [&](const char* p, size_t n) {
    // write may accept less than it was given: if it takes 4 of 10 bytes, p moves on by 4 and the
    // loop offers the other 6.
    while (n > 0) {
      ssize_t written = ::write(fd, p, n);
      // A signal that interrupts the call before it writes anything is not an error, so the same
      // bytes are tried again.
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) Fail(Printable(fileName) + ": " + std::strerror(errno));
      p += written;
      n -= static_cast<size_t>(written);
    }
  });
}

}  // namespace

void Fail(const std::string& message) { throw CommandError(kExitFailure, message); }

std::unique_ptr<TCoffer> LoadContainer(const std::string& file) {
  auto coffer = std::make_unique<TCoffer>();
  coffer->CRC.CRCStatusScan = cfcrcssValidate;
  coffer->CRC.OnCRCError = cfcrceaContinueLoading;
  int result;
  {
    // The inner block ends the bar before the result is looked at, so an error message starts on a
    // fresh line and the returned coffer holds no callback into a dead object.
    ProgressBar bar(*coffer, "Loading", FileSizeOf(file));
    result = coffer->LoadFromFile(FromUtf8(file), true);
  }
  if (result != cfrSuccess) FailContainer(file, result);
  // Loading clears WriteCRC; an edit keeps the container CRC as the file had it.
  coffer->CRC.WriteCRC = coffer->CRC.CRCPresent();
  return coffer;
}

void SaveContainer(TCoffer& coffer, const std::string& file) {
  const String name = FromUtf8(file);
  // Must be asked before saving, since the save itself may create the file and the cleanup below
  // needs to know whose it was.
  const bool existed = FileExists(name);
  int result;
  {
    ProgressBar bar(coffer, "Saving", coffer.CalculateTotalSize());
    result = coffer.SaveToFile(name, false, true);
  }
  if (result == cfrEmpty) {
    WriteHeaderOnly(coffer, file);  // the last frame went: keep a container without frames
    return;
  }
  // Clears up what a failed save can leave. The target is removed only if it was absent
  // beforehand; a container that existed is left in place.
  if (result != cfrSuccess) {
    RemoveFile(name + u".tmp");
    if (!existed) RemoveFile(name);
    FailContainer(file, result);
  }
}

// Writes to a temporary file next to the target and renames it over, so the target keeps its old
// content until the new one is complete.
void WriteHeaderOnly(TCoffer& coffer, const std::string& file) {
  const String name = FromUtf8(file);
  const String temporary = name + u".tmp";
  int result;
  try {
    // The stream's scope is the try block, so the file is closed before it is renamed or removed.
    // Exceptions become a result code and share the one cleanup path below.
    TFileStream stream(temporary, fmCreate);
    result = coffer.SaveDataToStream(stream);
  } catch (const std::exception&) {
    result = cfrErrorWritingFile;
  }
  if (result == cfrSuccess && !RenameFile(temporary, name)) result = cfrErrorWritingFile;
  if (result != cfrSuccess) {
    RemoveFile(temporary);
    FailContainer(file, result);
  }
}

// Collects the problems instead of stopping at the first: container CRC, then structure, then
// frames in tree order. RequireIntact quotes the first entry, so this order decides which one the
// user sees.
std::vector<Problem> CheckContainer(TCoffer& coffer, bool frameCRCs) {
  std::vector<Problem> problems;
  if (coffer.CRC.CRCPresent() && coffer.CRC.CRCStatus() != cfcrcsValid) {
    problems.push_back({ProblemKind::kContainerCRC, "container",
                        "CRC mismatch (stored " + HexCRC(coffer.CRC.CRC32Value()) + ")"});
  }
  const int64_t fileSize = coffer.FileSize();
  // With 1000 bytes declared, a file of 900 is truncated and one of 1100 has 100 bytes after its
  // end. The read report is consulted only when both sizes agree, so a wrong length yields one
  // structure problem, not two.
  if (coffer.Size > fileSize) {
    problems.push_back({ProblemKind::kStructure, "container",
                        "truncated: the header declares " + std::to_string(coffer.Size) +
                            " bytes, the file holds " + std::to_string(fileSize)});
  } else if (coffer.Size < fileSize) {
    problems.push_back(
        {ProblemKind::kStructure, "container",
         std::to_string(fileSize - coffer.Size) + " bytes follow the end the header declares"});
  } else {
    // The reader says where it stopped and why; a container it read whole is intact.
    const TCofferReadReport& report = coffer.ReadReport();
    if (report.DamageKind != cfrdNone) {
      problems.push_back({ProblemKind::kStructure, "container",
                          std::string("damaged frame records: ") +
                              RecordDamageToText(report.DamageKind) + " in the record at offset " +
                              std::to_string(report.DamageOffset)});
    } else if (!report.EndReached) {
      problems.push_back({ProblemKind::kStructure, "container",
                          "damaged frame records: " + std::to_string(report.BytesUnread) +
                              " of the " + std::to_string(coffer.Size) +
                              " bytes declared were not read"});
    }
  }
  if (frameCRCs) {
    ForEachFrame(coffer, [&problems](TCofferFrame& frame) {
      // A frame without a stored CRC has nothing to compare with and is not a problem.
      if (!frame.CRCPresent || frame.CRC32Valid()) return;
      problems.push_back({ProblemKind::kFrameCRC, FramePath(frame),
                          "CRC mismatch (stored " + HexCRC(frame.CRC32Value) + ", computed " +
                              HexCRC(frame.CalculateCRC32()) + ")"});
    });
  }
  return problems;
}

// Meant to run before a change is saved: it throws on the first sign of damage, while acceptDamage
// skips the checks altogether.
void RequireIntact(TCoffer& coffer, const Options& options) {
  if (options.acceptDamage) return;
  std::vector<Problem> problems = CheckContainer(coffer, true);
  if (problems.empty()) return;
  std::string first = Printable(problems[0].where) + ": " + problems[0].what;
  // The first problem is spelled out and the rest only counted: three problems end in "; 2 more".
  if (problems.size() > 1) first += "; " + std::to_string(problems.size() - 1) + " more";
  throw CommandError(kExitContainer,
                     Printable(options.file) + ": the container is damaged (" + first +
                         "); nothing was changed. See 'coffer verify', or pass --accept-damage "
                         "to save what could be read.");
}

// Splits at each "->". For "a->b" the arrow is at 1, "a" is stored, start becomes 3 and the rest
// is "b". A trailing arrow, as in "a->", leaves an empty last name, which is refused like other
// invalid names.
std::vector<String> SplitPath(const std::string& path) {
  std::vector<String> parts;
  const String text = FromUtf8(path);
  size_t start = 0;
  for (;;) {
    size_t arrow = text.find(u"->", start);
    parts.push_back(text.substr(start, arrow == String::npos ? String::npos : arrow - start));
    if (!IsValidFrameID(parts.back())) {
      throw UsageError("invalid frame path \"" + Printable(path) +
                       "\": every name must be non-empty, without NUL or CR LF");
    }
    if (arrow == String::npos) break;
    start = arrow + 2;
  }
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
  // The caller's grouping context is put back before the result is examined, so the not-found
  // error does not leave the coffer switched to another group.
  coffer.SetGroupingContext(saved);
  if (frame == nullptr) {
    std::string message = "frame not found: " + Printable(path);
    if (group != 0) message += " (group " + std::to_string(group) + ")";
    Fail(message);
  }
  return *frame;
}

std::string FramePath(const TCofferFrame& frame) {
  std::vector<const TCofferFrame*> chain;
  // Climbs from the frame to the root. The cast gives null once the parent is not itself a frame,
  // which ends the loop; the names are then joined in reverse, outermost first.
  for (const TCofferFrame* f = &frame; f != nullptr;
       f = dynamic_cast<const TCofferFrame*>(f->Parent)) {
    chain.push_back(f);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += "->";
    path += Utf8((*it)->ID);
  }
  return path;
}

// Visits a parent before its children. The visitor must not destroy the frame it is given, because
// that frame's children are walked right afterwards.
void ForEachFrame(TCofferFramesBase& list, const std::function<void(TCofferFrame&)>& visit) {
  // Recursion is bounded: the reader accepts no tree deeper than kMaxFrameDepth.
  for (TCofferFrame* frame : list.GetFrames()) {
    visit(*frame);
    ForEachFrame(*frame, visit);
  }
}

void WriteStdout(const void* data, size_t size) {
  // A size of 0 skips the call, so an empty block needs no valid pointer.
  if (size != 0 && std::fwrite(data, 1, size, stdout) != size) {
    Fail("error writing to standard output");
  }
}

void WriteStdout(const std::string& text) { WriteStdout(text.data(), text.size()); }

void WriteStdout(TStream& data) {
  ForEachBlock(data, [](const char* bytes, size_t size) { WriteStdout(bytes, size); });
}

// Rewinds first, so the whole stream is delivered wherever its position was. The buffer is reused:
// the bytes are valid only during the call and are not NUL-terminated. An empty stream never calls
// use.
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
  if (!force) {
    // O_EXCL: never replaces a file, nor follows a link planted where the file goes.
    int fd = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) Fail(Printable(fileName) + " exists (use --force to replace it)");
      Fail(Printable(fileName) + ": " + std::strerror(errno));
    }
    // Once the file exists, a failure while writing must close and delete it, or a partial file
    // would remain and block the next attempt with EEXIST.
    try {
      WriteAll(fd, data, fileName);
    } catch (...) {
      ::close(fd);
      ::unlink(fileName.c_str());
      throw;
    }
    if (::close(fd) != 0) {
      ::unlink(fileName.c_str());
      Fail(Printable(fileName) + ": " + std::strerror(errno));
    }
    return;
  }
  // Replace in one step: write a temporary file beside it, then rename it over.
  std::string temporary = fileName + ".XXXXXX";
  // mkstemp overwrites the X characters in place, so temporary holds the real name from here on.
  // Being in the target's directory keeps the rename within one file system.
  int fd = ::mkstemp(temporary.data());
  if (fd < 0) Fail(Printable(fileName) + ": " + std::strerror(errno));
  // mkstemp creates the file private to its owner. The umask can be read only by setting it, hence
  // the two calls; a mask of 022 then gives the usual mode 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  try {
    WriteAll(fd, data, fileName);
    // Closing can reveal a write error not reported earlier, so it is checked before the old file
    // is replaced.
    if (::close(fd) != 0) {
      // Marks the descriptor as gone, so the handler below does not close it a second time.
      fd = -1;
      Fail(Printable(fileName) + ": " + std::strerror(errno));
    }
    fd = -1;
    if (::rename(temporary.c_str(), fileName.c_str()) != 0) {
      Fail(Printable(fileName) + ": " + std::strerror(errno));
    }
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temporary.c_str());
    throw;
  }
}

}  // namespace coffer::cli
