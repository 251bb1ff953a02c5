// SPDX-License-Identifier: MIT
#include "format.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace coffer::cli {
namespace {

// For short pieces only: longer results are cut to 127 characters.
std::string Format(const char* format, auto... args) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  // snprintf returns the length the full text would have had, not what it stored, so n must be
  // capped before it is used as a length.
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

std::string SizeText(int64_t size) { return Counted(size, "byte"); }

// Gives the fewest digits that read back as the same value of type T. Keeping T matters: the float
// 0.1f prints as "0.1", but widened to double first it would need 0.10000000149011612.
template <typename T>
std::string Shortest(T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return Format("%.17g", static_cast<double>(value));
  return std::string(buffer, end);
}

// A string of a value as ls and dump show it: whole, or its beginning and its length.
std::string ExcerptText(const TTextExcerpt& excerpt) {
  // A string cut by the preview limit shows its head and full length, such as "abc... (5000
  // characters)".
  std::string text = Utf8(excerpt.Head);
  if (!excerpt.Whole()) text += "... (" + std::to_string(excerpt.Length) + " characters)";
  return text;
}

// Text shared by ContentColumn and ValueText for the values they show alike; the callers
// show floats, dates and sealed payloads their own way.
std::string CommonText(TCofferFrame& frame, const TFrameValue& value) {
  // The overload for an exact type wins over the generic one at the end, which therefore receives
  // only the types not named before it.
  return std::visit(
      TValueCases{[](std::monostate) { return std::string(); },
                  [](const TFrameText& text) {
                    // The parts in the order stored: "description: text", "language: description:
                    // text", "owner: identifier".
                    std::string joined;
                    // Empty for the first part and ": " afterwards, so no separator leads or
                    // trails.
                    const char* separator = "";
                    for (const TTextPart& part : text.Parts) {
                      joined += separator + ExcerptText(part.Value);
                      separator = ": ";
                    }
                    return joined;
                  },
                  [](const TGUID& guid) { return Utf8(GUIDToString(guid)); },
                  [](const TFileTimeValue& time) { return FileTimeText(time); },
                  [&frame](const auto& other) {
                    // Must be a compile-time test: to_string would not compile for the structured
                    // types that share this lambda.
                    if constexpr (std::is_integral_v<std::decay_t<decltype(other)>>) {
                      return std::to_string(other);
                    } else {
                      return SizeText(frame.StoredSize());  // bytes, embedded files, custom kinds
                    }
                  }},
      value);
}

// Covers values that are not streamed as strings. WriteValueJson handles readable texts and file
// headers itself, which is why the read here asks for a preview length of 0.
Json ValueJson(TCofferFrame& frame) {
  return std::visit(
      TValueCases{[](const TCalendarDateTime& date) { return Json(DateTimeText(date)); },
                  [](const TGUID& guid) { return Json(Utf8(GUIDToString(guid))); },
                  [](const TFileTimeValue& time) {
                    return Json{{"low", time.Low}, {"high", time.High}};
                  },
                  [](const auto& other) {
                    using T = std::decay_t<decltype(other)>;
                    // Integers stay exact. A float is widened to double, so 0.1f appears with the
                    // digits of its double value, unlike in ValueText.
                    if constexpr (std::is_integral_v<T>) return Json(other);
                    // NaN and infinities are written as null.
                    else if constexpr (std::is_floating_point_v<T>)
                      return Json(static_cast<double>(other));
                    else
                      return Json(nullptr);  // sealed payloads, bytes, unknown
                  }},
      ReadFrameValue(frame, 0));
}

// A frame's JSON value. Texts and an embedded file's header are written as they are read, a
// piece of a string at a time, so that a value of any size costs a block of memory.
void WriteValueJson(TCofferFrame& frame, const TextSink& write) {
  const TFrameKind kind = FrameKind(frame.FrameType);
  // Sealed frames and kinds without string parts have nothing to stream, so their value is built
  // whole.
  if (frame.Compressed || frame.Encrypted || kind.parts.empty()) {
    std::string value = DumpJson(ValueJson(frame));
    value.pop_back();  // the newline
    write(value);
    return;
  }
  const bool object = kind.parts.size() > 1;  // a value of one string is that string
  // No part is open yet; -1 differs from part 0, so the first callback always opens a string.
  int current = -1;
  const int64_t end = frame.GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    // A new part number closes the previous string and opens the next. With parts named a and b
    // the output grows as {"a":"..., then ","b":"..., and the closing quote and brace come after
    // the loop.
    if (part != current) {
      if (object) {
        write(std::string(current < 0 ? "{\"" : "\",\"") + kind.parts[static_cast<size_t>(part)] +
              "\":");
      }
      write("\"");
      current = part;
    }
    // An empty piece still opened its part above, so an empty string is written as "" and not
    // dropped.
    if (piece.empty()) return;
    // Escaped as a whole string, less its quotes: pieces end between characters.
    std::string quoted = DumpJson(Json(Utf8(piece)));
    write(std::string_view(quoted).substr(1, quoted.size() - 3));
  });
  // Closes the last string, which no later part change will do.
  write("\"");
  if (kind.family == TFrameFamily::kFile) {
    // The object follows the header's strings.
    write(",\"size\":" + std::to_string(std::max<int64_t>(frame.StoredSize() - end, 0)));
  }
  if (object) write("}");
}

}  // namespace

std::string Utf8(std::u16string_view text) { return UTF16ToUTF8(text); }

// Makes text fit for one terminal line: control characters become visible escapes, so a name
// cannot move the cursor or break the line. Other bytes pass unchanged, a backslash included, so
// the result is for display and cannot be converted back.
std::string Printable(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += Format("\\x%02X", c);
    } else if (c == 0xC2 && i + 1 < utf8.size() &&
               static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
      out += Format("\\u%04X", static_cast<unsigned char>(utf8[i + 1]));  // C1 control
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Padded to eight digits: 0x1A2B is shown as 0x00001A2B.
std::string HexCRC(uint32_t crc) { return Format("0x%08" PRIX32, crc); }

std::string IDText(const TCFFID& id) {
  String text;
  // Each byte is taken as the code point of the same number, so the result is valid UTF-8 even for
  // bytes above 0x7F: 0xE9 becomes U+00E9.
  for (uint8_t b : id) text.push_back(static_cast<char16_t>(b));
  return Utf8(text);
}

std::string FlagsText(const TCofferFrame& frame) {
  std::string text;
  auto add = [&text](const char* flag) {
    if (!text.empty()) text += ',';
    text += flag;
  };
  if (frame.Compressed) add("compressed");
  if (frame.Encrypted) add("encrypted");
  // Counts a CRC that was read as well as one that will be written on saving.
  if (frame.CRCPresent || frame.CRCWrite) add("crc");
  // The dash keeps the column from being empty.
  return text.empty() ? "-" : text;
}

std::string StoredFormNote(const TCofferFrame& frame) {
  if (frame.Compressed && frame.Encrypted) return "(compressed, encrypted)";
  if (frame.Compressed) return "(compressed)";
  if (frame.Encrypted) return "(encrypted)";
  return {};
}

// The short form for listings: 15 significant digits hide binary rounding, dates stop at seconds,
// and an embedded file falls through to CommonText, which shows only its size.
std::string ContentColumn(TCofferFrame& frame) {
  const TFrameValue value = ReadFrameValue(frame, kPreviewLength);
  return std::visit(
      TValueCases{
          [&frame](const TSealedValue&) { return StoredFormNote(frame); },
          [](float number) { return Format("%.15g", static_cast<double>(number)); },
          [](double number) { return Format("%.15g", number); },
          [](const TCalendarDateTime& date) { return DateTimeText(date, TDateTextForm::kSeconds); },
          [&](const auto&) { return CommonText(frame, value); }},
      value);
}

// The fuller counterpart of ContentColumn: numbers keep every digit needed to read them back, and
// embedded files show their header, for example "a.png (image/png, 10 bytes): cover".
std::string ValueText(TCofferFrame& frame) {
  const TFrameValue value = ReadFrameValue(frame, kPreviewLength);
  return std::visit(TValueCases{[&frame](const TSealedValue&) { return StoredFormNote(frame); },
                                [](float number) { return Shortest(number); },
                                [](double number) { return Shortest(number); },
                                [](const TCalendarDateTime& date) { return DateTimeText(date); },
                                [](const TEmbeddedFile& file) {
                                  std::string text = ExcerptText(file.FileName) + " (" +
                                                     ExcerptText(file.MIMEType) + ", " +
                                                     SizeText(file.Size) + ")";
                                  if (file.Description.Length != 0)
                                    text += ": " + ExcerptText(file.Description);
                                  return text;
                                },
                                [&](const auto&) { return CommonText(frame, value); }},
                    value);
}

// Readable texts are streamed in full, where ValueText would cut them at the preview length; other
// frames are short enough to go through ValueText.
void WriteValueText(TCofferFrame& frame, const TextSink& write) {
  if (frame.Compressed || frame.Encrypted ||
      FrameKind(frame.FrameType).family != TFrameFamily::kText) {
    write(ValueText(frame));
    return;
  }
  // Starts at 0, not -1 as in WriteValueJson, so that no separator precedes the first part.
  int current = 0;
  frame.GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    if (part != current) write(": ");
    current = part;
    if (!piece.empty()) write(Utf8(piece));
  });
}

const char* JsonTypeName(uint8_t frameType) {
  return frameType > kLastFrameType ? "custom" : FrameTypeName(frameType);
}

// With openFrames the output stops inside the "frames" array, and the caller must write the
// children and then close the array and the object. Otherwise the object is complete.
void WriteFrameJson(TCofferFrame& frame, const std::string& path, bool openFrames,
                    const TextSink& write) {
  Json j;
  j["index"] = frame.Index;
  j["name"] = Utf8(frame.ID);
  j["path"] = path;
  j["type"] = JsonTypeName(frame.FrameType);
  j["type_code"] = frame.FrameType;
  j["group"] = frame.GroupIdentifier();
  j["size"] = frame.StoredSize();
  j["flags"] = frame.Flags;
  j["compressed"] = frame.Compressed;
  j["encrypted"] = frame.Encrypted;
  j["encryption_method"] = frame.EncryptionMethod;
  j["encryption_guid"] =
      frame.Encrypted ? Json(Utf8(GUIDToString(frame.EncryptionIDGUID))) : Json(nullptr);
  j["data_length"] =
      frame.DataLengthIndicator ? Json(frame.DataLengthIndicatorValue) : Json(nullptr);
  if (frame.CRCPresent) {
    j["crc"] = Json{{"present", true}, {"value", frame.CRC32Value}, {"valid", frame.CRC32Valid()}};
  } else {
    j["crc"] = nullptr;
  }
  // "value" and "frames" follow, the value written as it is read.
  std::string head = DumpJson(j);
  // Cuts the closing brace and newline that DumpJson adds, so further members can be appended:
  // {"a":1} is left as {"a":1 here.
  head.resize(head.size() - 2);  // "}\n"
  write(head);
  write(",\"value\":");
  WriteValueJson(frame, write);
  write(openFrames ? ",\"frames\":[" : ",\"frames\":null}");
}

// Only a count of exactly 1 takes the singular, so 0 gives "0 bytes". Pass plural for nouns that
// do not simply add an s.
std::string Counted(int64_t count, const char* noun, const char* plural) {
  return std::to_string(count) + " " +
         (count == 1          ? noun
          : plural != nullptr ? plural
                              : std::string(noun) + "s");
}

Json ContainerJson(TCoffer& coffer) {
  Json j;
  j["schema_version"] = kJsonSchemaVersion;
  j["id"] = IDText(coffer.ID);
  j["major_version"] = coffer.MajorVersion;
  j["minor_version"] = coffer.MinorVersion;
  j["flags"] = coffer.Flags;
  // When this holds a value, the size cannot be used: "size" becomes null and "size_field" carries
  // that raw value. Otherwise "size_field" is the size less the fixed header part.
  const std::optional<uint64_t> impossible = ImpossibleSizeField(coffer.Size);
  j["size"] = impossible ? Json(nullptr) : Json(coffer.Size);
  j["size_field"] =
      impossible ? *impossible : static_cast<uint64_t>(coffer.Size) - kCofferHeaderFixedSize;
  j["name_encoding"] = coffer.FrameNameEncoding == cffneUTF8 ? "utf8" : "utf16";
  const bool present = coffer.CRC.CRCPresent();
  // Stays "unknown" when there is no CRC, or when its status is neither valid nor invalid.
  const char* status = "unknown";
  if (present && coffer.CRC.CRCStatus() == cfcrcsValid) status = "valid";
  if (present && coffer.CRC.CRCStatus() == cfcrcsInvalid) status = "invalid";
  j["crc"] = Json{{"present", present},
                  {"value", present ? Json(coffer.CRC.CRC32Value()) : Json(nullptr)},
                  {"status", status}};
  j["global_guid"] = coffer.GlobalEncryptionID
                         ? Json(Utf8(GUIDToString(coffer.GlobalEncryptionIDGUID)))
                         : Json(nullptr);
  j["frames"] = nullptr;
  return j;
}

// Invalid UTF-8 is replaced by U+FFFD instead of throwing. WriteValueJson and WriteFrameJson cut
// fixed numbers of characters off the end, so changing the trailing newline or the one-line layout
// would break them.
std::string DumpJson(const Json& document) {
  // One line: its size grows with the tree, not with the tree's depth squared.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace coffer::cli
