// SPDX-License-Identifier: MIT
#include "inspect.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "display_width.h"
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

// The container length the header declares, or the size field itself marked impossible
// when it declares no length at all.
std::string SizeText(const TCoffer& coffer) {
  if (const std::optional<uint64_t> field = ImpossibleSizeField(coffer.Size)) {
    return "impossible (the size field holds " + std::to_string(*field) + ")";
  }
  return Counted(coffer.Size, "byte");
}

std::string VersionText(const TCoffer& coffer) {
  char version[16];
  std::snprintf(version, sizeof version, "%u.%u", coffer.MajorVersion, coffer.MinorVersion);
  return version;
}

int64_t CountFrames(TCofferFramesBase& list) {
  int64_t count = 0;
  ForEachFrame(list, [&count](TCofferFrame&) { ++count; });
  return count;
}

// A JSON document of the container whose "frames" array is written one frame at a time.
class FramesArrayWriter {
 public:
  FramesArrayWriter(TCoffer& coffer, Output& out) : out_(out) {
    out_.Write(OpenFrames(ContainerJson(coffer)));
  }
  // The object's text up to its "frames" key (its last), which is opened: the caller writes
  // the array's elements and closes it with "]}".
  static std::string OpenFrames(Json object) {
    object.erase("frames");
    std::string head = DumpJson(object);
    while (!head.empty() && head.back() != '}') head.pop_back();
    head.pop_back();
    return head + (object.empty() ? "" : ",") + "\"frames\":[";
  }
  void Add(TCofferFrame& frame, const std::string& path) {
    if (!first_) out_.Write(",");
    first_ = false;
    WriteFrameJson(frame, path, false, Sink());
  }
  // Every frame below list, each written with its sub-frames as the walk goes: a frame's
  // "frames" array stays open until they are done, so a tree of any depth costs no call
  // stack, here or in the JSON library.
  void AddTree(TCofferFramesBase& list) {
    std::string path;
    std::vector<size_t> pathLengths;  // of path before each open frame's name
    std::vector<bool> first{first_};  // of each open array: nothing written in it yet
    ForEachFrame(
        list,
        [&](TCofferFrame& frame, int depth) {
          pathLengths.push_back(path.size());
          if (depth > 0) path += "->";
          path += Utf8(frame.ID);
          if (!first.back()) out_.Write(",");
          WriteFrameJson(frame, path, true, Sink());
          first.back() = false;
          first.push_back(true);
        },
        [&](TCofferFrame&, int) {
          out_.Write("]}");
          first.pop_back();
          path.resize(pathLengths.back());
          pathLengths.pop_back();
        });
    first_ = first.front();
  }
  void Finish() { out_.Write("]}\n"); }

 private:
  TextSink Sink() {
    return [this](std::string_view text) { out_.Write(text); };
  }

  Output& out_;
  bool first_ = true;
};

// The columns of ls, the content column last and never padded.
struct Row {
  std::string index, group, name, type, size, flags;
};

Row RowOf(TCofferFrame& frame, const std::string& name) {
  return {
      std::to_string(frame.Index),      std::to_string(frame.GroupIdentifier()), name,
      FrameKind(frame.FrameType).title, std::to_string(frame.StoredSize()),      FlagsText(frame)};
}

constexpr size_t kMaxNameWidth = 60;

// Columns are measured in terminal columns, not bytes: "Größe" takes 5, "日本語" 6.
struct Widths {
  size_t w[6] = {};
  void Widen(const Row& r) {
    w[0] = std::max(w[0], DisplayWidth(r.index));
    w[1] = std::max(w[1], DisplayWidth(r.group));
    w[2] = std::max(w[2], std::min(DisplayWidth(r.name), kMaxNameWidth));
    w[3] = std::max(w[3], DisplayWidth(r.type));
    w[4] = std::max(w[4], DisplayWidth(r.size));
    w[5] = std::max(w[5], DisplayWidth(r.flags));
  }
};

std::string Pad(const std::string& s, size_t width, bool right) {
  const size_t shown = DisplayWidth(s);
  if (shown >= width) return s;
  return right ? std::string(width - shown, ' ') + s : s + std::string(width - shown, ' ');
}

// Writes the name column of ls a piece at a time, control characters escaped: the frame's
// name, or with recursive its path. Answers the terminal columns written, counting no further
// than stopAt; with no write it only counts. A long name is never copied whole.
size_t NameColumn(TCofferFrame& frame, bool recursive, const TextSink* write, size_t stopAt) {
  constexpr size_t kPiece = 16384;  // code units converted at a time
  size_t written = 0;
  auto pass = [&](std::u16string_view text) {
    while (!text.empty() && written < stopAt) {
      size_t n = std::min(text.size(), kPiece);
      // A surrogate pair stays in one piece.
      if (n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
      const std::string shown = Printable(Utf8(text.substr(0, n)));
      written += DisplayWidth(shown);
      if (write != nullptr) (*write)(shown);
      text.remove_prefix(n);
    }
  };
  if (recursive) {
    FramePathInPieces(frame, pass);
  } else {
    pass(frame.ID.view());
  }
  return written;
}

std::string TableLine(const Row& r, const std::string& content, const Widths& widths) {
  const size_t* w = widths.w;
  std::string line = Pad(r.index, w[0], true) + "  " + Pad(r.group, w[1], true) + "  " +
                     Pad(r.name, w[2], false) + "  " + Pad(r.type, w[3], false) + "  " +
                     Pad(r.size, w[4], true) + "  " + Pad(r.flags, w[5], false) + "  " + content;
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line + "\n";
}

void DumpText(TCofferFramesBase& list, bool full, Output& out) {
  ForEachFrame(list, [&out, full](TCofferFrame& frame, int depth) {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    line += "[" + std::to_string(frame.Index) + "] " + Printable(Utf8(frame.ID)) + " (" +
            FrameKind(frame.FrameType).title + ", " + Counted(frame.StoredSize(), "byte");
    if (frame.GroupIdentifier() != 0) line += ", group " + std::to_string(frame.GroupIdentifier());
    if (FlagsText(frame) != "-") line += ", " + FlagsText(frame);
    line += ")";
    if (full) {
      // Written as it is read: a text may be larger than memory.
      out.Write(line);
      bool first = true;
      WriteValueText(frame, [&out, &first](std::string_view text) {
        if (text.empty()) return;
        if (first) out.Write(": ");
        first = false;
        out.Write(Printable(text));
      });
      out.Write("\n");
      return;
    }
    std::string value = Printable(ValueText(frame));
    if (!value.empty()) line += ": " + value;
    out.Write(line + "\n");
  });
}

}  // namespace

void PrepareToInspect(TCoffer& coffer) {
  coffer.CRC.CRCStatusScan = cfcrcssValidate;
  coffer.CRC.OnCRCError = cfcrceaContinueLoading;
}

void InspectInfo(TCoffer& coffer, const std::string& fileName, bool json, Output& out) {
  const int64_t topLevel = coffer.FrameCount();
  const int64_t all = CountFrames(coffer);
  if (json) {
    Json j = ContainerJson(coffer);
    j.erase("frames");
    j["file_size"] = coffer.FileSize();
    j["frame_count"] = topLevel;
    j["total_frame_count"] = all;
    j["frames"] = nullptr;
    out.Write(DumpJson(j));
    return;
  }
  char flags[16];
  std::snprintf(flags, sizeof flags, "0x%04X", coffer.Flags);
  std::string text;
  text += "File:                 " + Printable(fileName) + "\n";
  text += "Sub-format ID:        " + Printable(IDText(coffer.ID)) + "\n";
  text += "Format version:       " + VersionText(coffer) + "\n";
  text += "Header flags:         " + std::string(flags) + "\n";
  text += "Frame names:          " +
          std::string(coffer.FrameNameEncoding == cffneUTF8 ? "UTF-8" : "UTF-16") + "\n";
  text += "Size:                 " + SizeText(coffer) + "\n";
  text += "File size:            " + Counted(coffer.FileSize(), "byte") + "\n";
  text += "Container CRC:        " + CRCText(coffer) + "\n";
  text += "Global crypting GUID: " +
          (coffer.GlobalEncryptionID ? Utf8(GUIDToString(coffer.GlobalEncryptionIDGUID))
                                     : std::string("none")) +
          "\n";
  text += "Frames:               " + std::to_string(topLevel) + " top-level, " +
          std::to_string(all) + " in all\n";
  for (const TCofferProblem& p : coffer.Verify(false).Problems) {
    if (p.Kind == cfpkStructure) text += "Warning: " + p.What + "\n";
  }
  out.Write(text);
}

void InspectLs(TCoffer& coffer, TCofferFramesBase& list, const std::string& base, bool recursive,
               bool json, Output& out) {
  // Each frame is formatted as it is written; nothing grows with the number of frames.
  auto forEach = [&](const std::function<void(TCofferFrame&, const std::string& path)>& use) {
    if (recursive) {
      ForEachFrame(list, [&use](TCofferFrame& frame) { use(frame, Utf8(FramePath(frame))); });
      return;
    }
    for (TCofferFrame* frame : list.GetFrames()) {
      use(*frame, base.empty() ? Utf8(frame->ID) : base + "->" + Utf8(frame->ID));
    }
  };
  if (json) {
    FramesArrayWriter writer(coffer, out);
    forEach([&writer](TCofferFrame& frame, const std::string& path) { writer.Add(frame, path); });
    writer.Finish();
    return;
  }
  // Two passes: the column widths first, then the lines. Names go straight to the output.
  auto forEachFrame = [&](const std::function<void(TCofferFrame&)>& use) {
    if (recursive) {
      ForEachFrame(list, use);
    } else {
      for (TCofferFrame* frame : list.GetFrames()) use(*frame);
    }
  };
  Widths widths;
  widths.Widen({"INDEX", "GROUP", "NAME", "TYPE", "SIZE", "FLAGS"});
  bool any = false;
  forEachFrame([&](TCofferFrame& frame) {
    widths.Widen(RowOf(frame, ""));
    widths.w[2] = std::max(
        widths.w[2], std::min(NameColumn(frame, recursive, nullptr, kMaxNameWidth), kMaxNameWidth));
    any = true;
  });
  if (!any) return;
  out.Write(TableLine({"INDEX", "GROUP", "NAME", "TYPE", "SIZE", "FLAGS"}, "CONTENT", widths));
  const TextSink write = [&out](std::string_view text) { out.Write(text); };
  forEachFrame([&](TCofferFrame& frame) {
    // The line up to the name, the name, then the rest with the name's column left out.
    const std::string line = TableLine(RowOf(frame, ""), Printable(ContentColumn(frame)), widths);
    const size_t nameAt = Pad(std::to_string(frame.Index), widths.w[0], true).size() + 2 +
                          Pad(std::to_string(frame.GroupIdentifier()), widths.w[1], true).size() +
                          2;
    out.Write(std::string_view(line).substr(0, nameAt));
    // The empty name was padded with spaces, one a column: those the name took are left out.
    const size_t shown = NameColumn(frame, recursive, &write, std::string::npos);
    out.Write(std::string_view(line).substr(nameAt + std::min(shown, widths.w[2])));
  });
}

void InspectDump(TCoffer& coffer, bool json, bool full, Output& out) {
  if (json) {
    FramesArrayWriter writer(coffer, out);
    writer.AddTree(coffer);
    writer.Finish();
    return;
  }
  out.Write(Printable(IDText(coffer.ID)) + " version " + VersionText(coffer) + ", " +
            (coffer.FrameNameEncoding == cffneUTF8 ? "UTF-8" : "UTF-16") + " names, " +
            (ImpossibleSizeField(coffer.Size) ? "size " : "") + SizeText(coffer) +
            ", container CRC " + CRCText(coffer) + "\n");
  DumpText(coffer, full, out);
}

int InspectVerify(TCoffer& coffer, Output& out, bool json) {
  const TCofferVerifyReport report = coffer.Verify();
  if (json) {
    Json j;
    j["schema_version"] = kJsonSchemaVersion;
    j["ok"] = report.Valid();
    j["container_crc"] = report.ContainerCRCText();
    j["frames_with_crc"] = report.FramesWithCRC;
    j["frames_without_crc"] = report.FramesWithoutCRC;
    j["problems"] = Json::array();
    for (const TCofferProblem& p : report.Problems) {
      j["problems"].push_back(
          {{"kind", ProblemKindToText(p.Kind)}, {"where", p.Where}, {"what", p.What}});
    }
    out.Write(DumpJson(j));
    return report.Valid() ? 0 : 1;
  }
  std::string text;
  for (const TCofferProblem& p : report.Problems) text += Printable(p.Where) + ": " + p.What + "\n";
  const size_t found = report.Problems.size();
  if (found == 0) {
    text += "OK: container CRC " + std::string(report.ContainerCRCText()) + ", " +
            Counted(report.FramesWithCRC, "frame CRC") + " valid, " +
            Counted(report.FramesWithoutCRC, "frame") + " without CRC\n";
  } else {
    text += std::to_string(found) + (found == 1 ? " mismatch found\n" : " mismatches found\n");
  }
  out.Write(text);
  return report.Valid() ? 0 : 1;
}

}  // namespace coffer::cli
