// Commands that read a container: info, ls, dump, cat, get, extract, verify.
#include <string>
#include <vector>

#include "cli.h"
#include "format.h"

namespace coffer::cli {
namespace {

// A frame's payload readable by the typed getters: the frame itself, or an uncompressed
// copy of a compressed one. The frame is never changed.
TCofferFrame& Readable(TCofferFrame& frame, TCofferFrame& copy, const std::string& path) {
  if (frame.Encrypted) {
    Fail(Printable(path) + ": the payload is encrypted; decrypt it first (coffer decrypt)");
  }
  if (!frame.Compressed) return frame;
  copy.FrameType = frame.FrameType;
  if (!frame.DeCompressToStream(*copy.Stream)) {
    Fail(Printable(path) + ": the compressed payload cannot be decompressed");
  }
  copy.Stream->SetPosition(0);
  return copy;
}

// Where extract writes without -o: the stored name reduced to its last component. Names
// that are absolute or reduce to nothing usable are refused, so nothing lands outside the
// current folder.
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
  return Utf8(last);
}

}  // namespace

int CmdInfo(const Options& options) {
  auto coffer = LoadContainer(options.file);
  StdoutOutput out;
  InspectInfo(*coffer, options.file, options.json, out);
  return kExitOK;
}

int CmdLs(const Options& options) {
  auto coffer = LoadContainer(options.file);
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
  auto coffer = LoadContainer(options.file);
  StdoutOutput out;
  InspectDump(*coffer, options.json, out);
  return kExitOK;
}

int CmdCat(const Options& options) {
  auto coffer = LoadContainer(options.file);
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  if (!frame.Stream) return kExitOK;
  WriteStdout(*frame.Stream);
  frame.Stream->SetPosition(0);
  return kExitOK;
}

int CmdGet(const Options& options) {
  auto coffer = LoadContainer(options.file);
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  TCofferFrame copy;
  WriteStdout(ValueText(Readable(frame, copy, options.path)) + "\n");
  return kExitOK;
}

int CmdExtract(const Options& options) {
  auto coffer = LoadContainer(options.file);
  TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
  TCofferFrame copy;
  TCofferFrame& source = Readable(frame, copy, options.path);
  std::unique_ptr<TStream> data;
  String storedName;
  if (source.FrameType == cfftBinaryGEOB) {
    String mime, description;
    data = source.GetGEOBStream(mime, storedName, description);
  } else {
    data = source.GetStream();
    storedName = frame.ID;
  }
  TMemoryStream empty;
  TStream& bytes = data ? *data : static_cast<TStream&>(empty);
  const std::string target = options.output.empty() ? SafeOutputName(storedName) : options.output;
  if (target == "-") {
    WriteStdout(bytes);
    return kExitOK;
  }
  WriteNewFile(target, bytes, options.force);
  return kExitOK;
}

int CmdVerify(const Options& options) {
  auto coffer = LoadContainer(options.file);
  StdoutOutput out;
  return InspectVerify(*coffer, out) == 0 ? kExitOK : kExitMismatch;
}

}  // namespace coffer::cli
