// SPDX-License-Identifier: MIT
// Commands that read a container: info, ls, dump, cat, get, extract, verify.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <coffer/platform/temporary.h>

#include "cli.h"
#include "format.h"

namespace coffer::cli {
namespace {

void RefuseEncrypted(const TCofferFrame& frame, const std::string& path) {
  if (frame.Encrypted) {
    Fail(Printable(path) + ": the payload is encrypted; decrypt it first (coffer decrypt)");
  }
}

// Passes what an inflater writes on to out, less the first `skip` bytes. An error of out is
// kept: the library reports a failed inflation as false, which must not hide why.
class SkippingSink : public TStream {
 public:
  SkippingSink(TStream& out, int64_t skip) : out_(out), skip_(skip) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    const int64_t dropped = std::min(skip_, count);
    skip_ -= dropped;
    try {
      out_.WriteBuffer(static_cast<const char*>(buffer) + dropped, count - dropped);
    } catch (...) {
      if (!error_) error_ = std::current_exception();
      throw;
    }
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }
  void RethrowOutputError() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  TStream& out_;
  int64_t skip_;
  std::exception_ptr error_;
};

// The longest stored file name extract reads: no file system takes a longer one.
constexpr int64_t kMaxStoredNameLength = 4096;

// An embedded file's stored name and where its object starts, read with a bound: a header of
// any size costs no more memory than the bound.
struct GEOBHeader {
  TTextExcerpt name;
  int64_t size = 0;  // the header's bytes; the object follows
  bool complete = false;
};

// Reads the header of an embedded file from the frame's payload: complete once an object
// byte follows it, or for a whole payload (whole) with nothing after it.
GEOBHeader ReadGEOBHeader(TCofferFrame& frame, bool whole) {
  GEOBHeader header;
  const std::vector<TTextExcerpt> parts = frame.GetTextExcerpts(kMaxStoredNameLength, &header.size);
  header.name = parts[1];
  header.complete = whole || header.size < frame.StoredSize();
  return header;
}

// Collects the first inflated bytes of a compressed embedded file, in a temporary file, until
// they hold its whole header (MIME type, file name, description); the header is parsed by
// the library, from a scratch frame over the bytes collected so far. Stops the inflation by
// raising once the header is complete.
class GEOBHeaderSink : public TStream {
 public:
  struct Enough : std::exception {};

  explicit GEOBHeaderSink(int64_t limit)
      : limit_(std::min(limit, std::numeric_limits<int64_t>::max() - 1)) {}
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override {
    if (count <= 0) return 0;
    bytes_.Seek(0, soEnd);
    // One byte past the limit: a header of exactly the limit shows an object after it.
    const int64_t take = std::min(count, limit_ + 1 - bytes_.GetSize());
    bytes_.WriteBuffer(buffer, take);
    const bool full = take < count;
    // Parsed again each time the bytes have doubled: linear in the header's length.
    if (full || bytes_.GetSize() >= 2 * parsedAt_) {
      parsedAt_ = bytes_.GetSize();
      if (Parse(false)) throw Enough();
      if (full) {
        tooLong_ = true;
        throw Enough();
      }
    }
    return count;
  }
  int64_t Seek(int64_t, TSeekOrigin) override { return 0; }

  // After the inflation: true when the header is complete (the object may be empty).
  bool Finish(bool inflatedWhole) {
    if (!header_.complete && inflatedWhole && !tooLong_) Parse(true);
    return header_.complete;
  }
  bool TooLong() const { return tooLong_; }
  const GEOBHeader& Header() const { return header_; }

 private:
  bool Parse(bool whole) {
    TCofferFrame scratch;
    scratch.SetStream(&bytes_, false);
    scratch.FrameType = cfftBinaryGEOB;
    header_ = ReadGEOBHeader(scratch, whole);
    return header_.complete;
  }

  TTemporaryFileStream bytes_;
  const int64_t limit_;
  int64_t parsedAt_ = 64;
  bool tooLong_ = false;
  GEOBHeader header_;
};

// Writes the frame's payload, inflated, to out, less its first `skip` bytes.
void InflateTo(TCofferFrame& frame, const std::string& path, int64_t skip, TStream& out) {
  SkippingSink sink(out, skip);
  const bool inflated = frame.DeCompressToStream(sink);
  sink.RethrowOutputError();
  if (!inflated) Fail(Printable(path) + ": the compressed payload cannot be decompressed");
}

// True for a name Windows opens as a device whatever the folder: CON, PRN, AUX, NUL, COM0-9,
// LPT0-9 (with superscript 1-3 too) and the console's, with any extension, spaces before it
// ignored.
bool IsDeviceName(const String& name) {
  String base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.pop_back();
  for (char16_t& c : base) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  if (base == u"CON" || base == u"PRN" || base == u"AUX" || base == u"NUL" || base == u"CONIN$" ||
      base == u"CONOUT$") {
    return true;
  }
  const bool numbered = base.size() == 4 && (base.starts_with(u"COM") || base.starts_with(u"LPT"));
  const char16_t n = numbered ? base[3] : u'\0';
  return (n >= u'0' && n <= u'9') || n == u'\u00B9' || n == u'\u00B2' || n == u'\u00B3';
}

// Where extract writes without -o: the stored name reduced to its last component. Names
// that are absolute or reduce to nothing usable are refused, so nothing lands outside the
// current folder; so are names that Windows would read as a drive, a stream or a device,
// on every system alike, so that a container extracts the same everywhere.
std::string SafeOutputName(const String& stored) {
  const std::string shown = Printable(Utf8(stored));
  auto refuse = [&shown](const char* why) -> std::string {
    Fail("refusing the stored file name \"" + shown + "\" (" + why + "); give -o OUT");
  };
  if (stored.empty()) return refuse("empty");
  if (stored.find(u'\0') != String::npos) return refuse("contains NUL");
  const bool drive =
      stored.size() >= 2 && stored[1] == u':' &&
      ((stored[0] >= u'A' && stored[0] <= u'Z') || (stored[0] >= u'a' && stored[0] <= u'z'));
  if (stored[0] == u'/' || stored[0] == u'\\' || drive) return refuse("absolute");
  const size_t slash = stored.find_last_of(u"/\\");
  const String last = slash == String::npos ? stored : stored.substr(slash + 1);
  if (last.empty() || last == u"." || last == u"..") return refuse("no file name in it");
  // "C:x" is relative to drive C's own folder, "x:y" a hidden stream of the file x.
  if (last.find(u':') != String::npos) return refuse("a colon names a drive or a stream");
  if (IsDeviceName(last)) return refuse("a device name");
  // A file named "-", never standard output: only an explicit -o - means that.
  if (last == u"-") return "./-";
  return Utf8(last);
}

}  // namespace

int CmdInfo(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  StdoutOutput out;
  InspectInfo(*coffer, options.file, options.json, out);
  return kExitOK;
}

int CmdLs(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  TCofferFramesBase* list = coffer.get();
  std::string base;
  if (!options.path.empty()) {
    TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
    list = &frame;
    base = Utf8(FramePath(frame));
  }
  StdoutOutput out;
  InspectLs(*coffer, *list, base, options.recursive, options.json, out);
  return kExitOK;
}

int CmdDump(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  StdoutOutput out;
  InspectDump(*coffer, options.json, options.full, out);
  return kExitOK;
}

int CmdCat(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  WriteStdout(*frame.Stream.OpenReader());
  return kExitOK;
}

int CmdGet(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  coffer->MaxInflateSize = options.maxInflate;
  // Inflated into a temporary file, which the text is then read from a piece at a time.
  coffer->InflateToTemporaryFiles = true;
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  RefuseEncrypted(frame, options.path);
  // A value whose CRC fails is not to be taken for the stored one without being told.
  if (frame.CRCPresent && !frame.CRC32Valid()) {
    const std::string damage =
        Printable(options.path) + ": CRC mismatch (stored " + HexCRC(frame.CRC32Value) + ")";
    if (!options.acceptDamage) {
      throw CommandError(kExitMismatch, damage + "; --accept-damage prints the value anyway");
    }
    std::fprintf(stderr, "coffer: warning: %s\n", damage.c_str());
  }
  // In place: the container is never saved.
  int64_t budget = options.maxInflate;
  if (frame.Compressed) DecompressOrFail(frame, options.path, budget);
  // A stored text must not drive the terminal: there its control characters are shown as
  // escapes, as ls shows them; a pipe or a file gets the text as stored.
  const bool terminal = IsTerminal(stdout);
  // Written as it is read: a text may be larger than memory. The pieces end between
  // characters, so no escape is cut in two.
  WriteValueText(frame, [terminal](std::string_view text) {
    if (terminal) {
      WriteStdout(Printable(text));
    } else {
      WriteStdout(text.data(), text.size());
    }
  });
  WriteStdout("\n");
  return kExitOK;
}

int CmdExtract(const Options& options) {
  auto coffer = OpenContainer(options.file, true, options.waitSeconds);
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  RefuseEncrypted(frame, options.path);
  std::function<void(TStream & out)> write;
  TTextExcerpt storedName{frame.ID, static_cast<int64_t>(frame.ID.size())};
  if (frame.Compressed) {
    // Inflated straight into the output: a payload may inflate to far more than memory.
    int64_t skip = 0;
    if (frame.FrameType == cfftBinaryGEOB) {
      GEOBHeaderSink header(options.maxInflate);
      bool whole = false;
      try {
        whole = frame.DeCompressToStream(header);
      } catch (const GEOBHeaderSink::Enough&) {
      }
      if (header.TooLong()) {
        Fail(Printable(options.path) + ": the embedded file's header inflates to more than " +
             Counted(options.maxInflate, "byte") + " (--max-inflate BYTES raises the limit)");
      }
      if (!header.Finish(whole)) {
        Fail(Printable(options.path) + ": the compressed payload cannot be decompressed");
      }
      skip = header.Header().size;
      storedName = header.Header().name;
    }
    write = [&frame, &options, skip](TStream& out) { InflateTo(frame, options.path, skip, out); };
  } else {
    std::shared_ptr<TStream> data = frame.GetStream();
    int64_t skip = 0;
    if (frame.FrameType == cfftBinaryGEOB) {
      const GEOBHeader header = ReadGEOBHeader(frame, true);
      skip = header.size;
      storedName = header.name;
    }
    write = [data, skip](TStream& out) {
      if (!data) return;
      ForEachBlock(*data, [&out, skip, at = int64_t{0}](const char* bytes, size_t size) mutable {
        const int64_t dropped = std::clamp<int64_t>(skip - at, 0, static_cast<int64_t>(size));
        at += static_cast<int64_t>(size);
        out.WriteBuffer(bytes + dropped, static_cast<int64_t>(size) - dropped);
      });
    };
  }
  if (options.output == "-") {
    StdoutStream out;
    write(out);
    return kExitOK;
  }
  if (options.output.empty() && !storedName.Whole()) {
    Fail("refusing the stored file name \"" + Printable(Utf8(storedName.Head)) + "...\" (" +
         std::to_string(storedName.Length) + " characters long); give -o OUT");
  }
  const std::string target =
      options.output.empty() ? SafeOutputName(storedName.Head) : options.output;
  WriteNewFile(target, options.force, write);
  return kExitOK;
}

int CmdVerify(const Options& options) {
  // The CRCs are all checked in one pass over the file by TCoffer::Verify.
  auto coffer = OpenContainer(options.file, false, options.waitSeconds);
  coffer->TransformThreads = options.threads;
  StdoutOutput out;
  return InspectVerify(*coffer, out, options.json) == 0 ? kExitOK : kExitMismatch;
}

}  // namespace coffer::cli
