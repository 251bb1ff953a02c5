// Commands that read a container: info, ls, dump, cat, get, extract, verify.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "format.h"

namespace coffer::cli {
namespace {

std::string CRCText(TCoffer& coffer) {
  if (!coffer.CRC.CRCPresent()) return "absent";
  const std::string value = HexCRC(coffer.CRC.CRC32Value());
  switch (coffer.CRC.CRCStatus()) {
    case cfcrcsValid:
      return "valid (" + value + ")";
    case cfcrcsInvalid:
      return "invalid (stored " + value + ")";
    default:
      return "unknown (" + value + ")";
  }
}

int64_t CountFrames(TCofferFramesBase& list) {
  int64_t count = 0;
  ForEachFrame(list, [&count](TCofferFrame&) { ++count; });
  return count;
}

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

struct Row {
  std::string index, group, name, type, size, flags, content;
};

void PrintTable(const std::vector<Row>& rows) {
  if (rows.empty()) return;
  const Row header{"INDEX", "GROUP", "NAME", "TYPE", "SIZE", "FLAGS", "CONTENT"};
  static constexpr size_t kMaxNameWidth = 60;
  size_t w[6] = {};
  auto widen = [&w](const Row& r) {
    w[0] = std::max(w[0], r.index.size());
    w[1] = std::max(w[1], r.group.size());
    w[2] = std::max(w[2], std::min(r.name.size(), kMaxNameWidth));
    w[3] = std::max(w[3], r.type.size());
    w[4] = std::max(w[4], r.size.size());
    w[5] = std::max(w[5], r.flags.size());
  };
  widen(header);
  for (const Row& r : rows) widen(r);
  auto pad = [](const std::string& s, size_t width, bool right) {
    if (s.size() >= width) return s;
    return right ? std::string(width - s.size(), ' ') + s : s + std::string(width - s.size(), ' ');
  };
  auto print = [&](const Row& r) {
    std::string line = pad(r.index, w[0], true) + "  " + pad(r.group, w[1], true) + "  " +
                       pad(r.name, w[2], false) + "  " + pad(r.type, w[3], false) + "  " +
                       pad(r.size, w[4], true) + "  " + pad(r.flags, w[5], false) + "  " +
                       r.content;
    while (!line.empty() && line.back() == ' ') line.pop_back();
    WriteStdout(line + "\n");
  };
  print(header);
  for (const Row& r : rows) print(r);
}

void DumpText(TCofferFramesBase& list, int depth) {
  for (TCofferFrame* frame : list.GetFrames()) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += "[" + std::to_string(frame->Index) + "] " + Printable(Utf8(frame->ID)) + " (" +
            FrameTypeName(frame->FrameType) + ", " + std::to_string(PayloadSize(*frame)) + " bytes";
    if (frame->GroupIdentifier() != 0)
      line += ", group " + std::to_string(frame->GroupIdentifier());
    if (FlagsText(*frame) != "-") line += ", " + FlagsText(*frame);
    line += ")";
    std::string value = Printable(ValueText(*frame));
    if (!value.empty()) line += ": " + value;
    WriteStdout(line + "\n");
    DumpText(*frame, depth + 1);
  }
}

}  // namespace

int CmdInfo(const Options& options) {
  auto coffer = LoadContainer(options.file);
  const int64_t topLevel = coffer->FrameCount();
  const int64_t all = CountFrames(*coffer);
  if (options.json) {
    Json j = ContainerJson(*coffer);
    j.erase("frames");
    j["file_size"] = coffer->FileSize();
    j["frame_count"] = topLevel;
    j["total_frame_count"] = all;
    j["frames"] = nullptr;
    WriteStdout(DumpJson(j));
    return kExitOK;
  }
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u", coffer->MajorVersion, coffer->MinorVersion);
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%04X", coffer->Flags);
  std::string text;
  text += "File:                 " + Printable(options.file) + "\n";
  text += "Sub-format ID:        " + Printable(IDText(coffer->ID)) + "\n";
  text += "Format version:       " + std::string(version) + "\n";
  text += "Header flags:         " + std::string(flags) + "\n";
  text += "Frame names:          " +
          std::string(coffer->FrameNameEncoding == cffneUTF8 ? "UTF-8" : "UTF-16") + "\n";
  text += "Size:                 " + std::to_string(coffer->Size) + " bytes\n";
  text += "File size:            " + std::to_string(coffer->FileSize()) + " bytes\n";
  text += "Container CRC:        " + CRCText(*coffer) + "\n";
  text += "Global crypting GUID: " +
          (coffer->GlobalEncryptionID ? Utf8(GUIDToString(coffer->GlobalEncryptionIDGUID))
                                      : std::string("none")) +
          "\n";
  text += "Frames:               " + std::to_string(topLevel) + " top-level, " +
          std::to_string(all) + " in all\n";
  for (const Problem& p : CheckContainer(*coffer, false)) {
    if (p.kind == ProblemKind::kStructure) text += "Warning: " + p.what + "\n";
  }
  WriteStdout(text);
  return kExitOK;
}

int CmdLs(const Options& options) {
  auto coffer = LoadContainer(options.file);
  TCofferFramesBase* list = coffer.get();
  std::string base;
  if (!options.path.empty()) {
    TCofferFrame& frame = FindFrameOrFail(*coffer, options.path, options.group);
    list = &frame;
    base = FramePath(frame);
  }
  std::vector<std::pair<TCofferFrame*, std::string>> frames;
  auto child = [&base](const TCofferFrame& frame) {
    return base.empty() ? Utf8(frame.ID) : base + "->" + Utf8(frame.ID);
  };
  if (options.recursive) {
    ForEachFrame(*list,
                 [&frames](TCofferFrame& frame) { frames.emplace_back(&frame, FramePath(frame)); });
  } else {
    for (TCofferFrame* frame : list->GetFrames()) frames.emplace_back(frame, child(*frame));
  }

  if (options.json) {
    Json j = ContainerJson(*coffer);
    Json array = Json::array();
    for (auto& [frame, path] : frames) array.push_back(FrameJson(*frame, path, false));
    j["frames"] = std::move(array);
    WriteStdout(DumpJson(j));
    return kExitOK;
  }
  std::vector<Row> rows;
  rows.reserve(frames.size());
  for (auto& [frame, path] : frames) {
    rows.push_back({std::to_string(frame->Index), std::to_string(frame->GroupIdentifier()),
                    Printable(options.recursive ? path : Utf8(frame->ID)),
                    FrameTypeName(frame->FrameType), std::to_string(PayloadSize(*frame)),
                    FlagsText(*frame), Printable(ContentColumn(*frame))});
  }
  PrintTable(rows);
  return kExitOK;
}

int CmdDump(const Options& options) {
  auto coffer = LoadContainer(options.file);
  if (options.json) {
    Json j = ContainerJson(*coffer);
    Json array = Json::array();
    for (TCofferFrame* frame : coffer->GetFrames()) {
      array.push_back(FrameJson(*frame, Utf8(frame->ID), true));
    }
    j["frames"] = std::move(array);
    WriteStdout(DumpJson(j));
    return kExitOK;
  }
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u", coffer->MajorVersion, coffer->MinorVersion);
  WriteStdout(Printable(IDText(coffer->ID)) + " version " + version + ", " +
              (coffer->FrameNameEncoding == cffneUTF8 ? "UTF-8" : "UTF-16") + " names, " +
              std::to_string(coffer->Size) + " bytes, container CRC " + CRCText(*coffer) + "\n");
  DumpText(*coffer, 0);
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
  std::vector<Problem> problems = CheckContainer(*coffer, true);
  int64_t withCRC = 0, without = 0;
  ForEachFrame(*coffer, [&](TCofferFrame& frame) { ++(frame.CRCPresent ? withCRC : without); });
  std::string text;
  for (const Problem& p : problems) text += Printable(p.where) + ": " + p.what + "\n";
  if (problems.empty()) {
    text += "OK: container CRC " + std::string(coffer->CRC.CRCPresent() ? "valid" : "absent") +
            ", " + std::to_string(withCRC) + " frame CRCs valid, " + std::to_string(without) +
            " frames without CRC\n";
  } else {
    text += std::to_string(problems.size()) +
            (problems.size() == 1 ? " mismatch found\n" : " mismatches found\n");
  }
  WriteStdout(text);
  return problems.empty() ? kExitOK : kExitMismatch;
}

}  // namespace coffer::cli
