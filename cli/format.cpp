// SPDX-License-Identifier: MIT
#include "format.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <vector>

namespace coffer::cli {
namespace {

std::string Format(const char* format, auto... args) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

std::string SizeText(int64_t size) { return Counted(size, "byte"); }

// Days since 1970-01-01 to a proleptic Gregorian date, for any 64-bit day count.
void CivilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

// "YYYY-MM-DD HH:MM:SS" of the 23-character stored form.
std::string DateTimeColumn(TCofferFrame& frame) {
  std::string text = Utf8(EncodeDateTimeText(frame.GetDateTime()));
  if (text.size() >= 19) {
    text.resize(19);
    text[10] = ' ';
  }
  return text;
}

template <typename T>
std::string Shortest(T value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return Format("%.17g", static_cast<double>(value));
  return std::string(buffer, end);
}

// Calls use with an integer frame's value in the C++ type its frame type names, so that
// it is shown signed or unsigned as the type says.
template <typename Use>
auto WithIntegerValue(TCofferFrame& frame, Use&& use) {
  switch (frame.FrameType) {
    case cfftInteger:
      return use(frame.GetInteger());
    case cfftInteger8:
      return use(frame.GetInteger8());
    case cfftIntegerU8:
      return use(frame.GetIntegerU8());
    case cfftInteger16:
      return use(frame.GetInteger16());
    case cfftIntegerU16:
      return use(frame.GetIntegerU16());
    case cfftInteger32:
      return use(frame.GetInteger32());
    case cfftIntegerU32:
      return use(frame.GetIntegerU32());
    case cfftInteger64:
      return use(frame.GetInteger64());
    default:
      return use(frame.GetIntegerU64());
  }
}

bool IsIntegerType(uint8_t type) {
  return type == cfftInteger || (type >= cfftInteger8 && type <= cfftIntegerU64);
}

// The types whose value is text alone (an embedded file has a header of text and an object).
bool IsTextValue(uint8_t type) {
  switch (type) {
    case cfftText:
    case cfftURL:
    case cfftTextWithDescription:
    case cfftTextWithDescriptionAndLangugageID:
    case cfftTextUFID:
    case cfftUserDefinedURL:
      return true;
    default:
      return false;
  }
}

// A string of a value as ls and dump show it: whole, or its beginning and its length.
std::string ExcerptText(const TTextExcerpt& excerpt) {
  std::string text = Utf8(excerpt.Head);
  if (!excerpt.Whole()) text += "... (" + std::to_string(excerpt.Length) + " characters)";
  return text;
}

// Text shared by ContentColumn and ValueText for the types they show alike.
std::string CommonText(TCofferFrame& frame) {
  if (IsTextValue(frame.FrameType)) {
    // The parts in the order stored: "description: text", "language: description: text",
    // "owner: identifier".
    std::string text;
    const char* separator = "";
    for (const TTextExcerpt& part : frame.GetTextExcerpts(kPreviewLength)) {
      text += separator + ExcerptText(part);
      separator = ": ";
    }
    return text;
  }
  switch (frame.FrameType) {
    case cfftUnknown:
      return {};
    case cfftGUID:
      return Utf8(GUIDToString(frame.GetGUID()));
    case cfftFileTime: {
      uint32_t low = 0, high = 0;
      frame.GetFileTime(low, high);
      return FileTimeText(low, high);
    }
    default:
      if (IsIntegerType(frame.FrameType)) {
        return WithIntegerValue(frame, [](auto value) { return std::to_string(value); });
      }
      return SizeText(frame.StoredSize());  // binary, embedded files and custom types
  }
}

Json ValueJson(TCofferFrame& frame) {
  if (frame.Compressed || frame.Encrypted) return nullptr;
  if (IsIntegerType(frame.FrameType)) {
    return WithIntegerValue(frame, [](auto value) { return Json(value); });
  }
  switch (frame.FrameType) {
    case cfftFloat:
      return frame.GetFloat();  // NaN and infinities are written as null
    case cfftDateTime:
      return Utf8(EncodeDateTimeText(frame.GetDateTime()));
    case cfftGUID:
      return Utf8(GUIDToString(frame.GetGUID()));
    case cfftFileTime: {
      uint32_t low = 0, high = 0;
      frame.GetFileTime(low, high);
      return Json{{"low", low}, {"high", high}};
    }
    default:
      return nullptr;
  }
}

// The keys of a text value's parts in its JSON object; none for a value that is one string.
std::vector<const char*> JsonPartKeys(uint8_t type) {
  switch (type) {
    case cfftTextWithDescription:
      return {"description", "text"};
    case cfftUserDefinedURL:
      return {"description", "url"};
    case cfftTextWithDescriptionAndLangugageID:
      return {"language", "description", "text"};
    case cfftTextUFID:
      return {"owner", "identifier"};
    case cfftBinaryGEOB:
      return {"mime", "filename", "description"};
    default:
      return {};
  }
}

// The bytes of the object after an embedded file's header ending at headerEnd.
int64_t GEOBObjectSize(TCofferFrame& frame, int64_t headerEnd) {
  return std::max<int64_t>(frame.StoredSize() - headerEnd, 0);
}

// A frame's JSON value. Texts and an embedded file's header are written as they are read, a
// piece of a string at a time, so that a value of any size costs a block of memory.
void WriteValueJson(TCofferFrame& frame, const TextSink& write) {
  const bool text = !frame.Compressed && !frame.Encrypted &&
                    (IsTextValue(frame.FrameType) || frame.FrameType == cfftBinaryGEOB);
  if (!text) {
    std::string value = DumpJson(ValueJson(frame));
    value.pop_back();  // the newline
    write(value);
    return;
  }
  const std::vector<const char*> keys = JsonPartKeys(frame.FrameType);
  int current = -1;
  const int64_t end = frame.GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    if (part != current) {
      if (!keys.empty()) {
        write(std::string(current < 0 ? "{\"" : "\",\"") + keys[static_cast<size_t>(part)] + "\":");
      }
      write("\"");
      current = part;
    }
    if (piece.empty()) return;
    // Escaped as a whole string, less its quotes: pieces end between characters.
    std::string quoted = DumpJson(Json(Utf8(piece)));
    write(std::string_view(quoted).substr(1, quoted.size() - 3));
  });
  write("\"");
  if (frame.FrameType == cfftBinaryGEOB)
    write(",\"size\":" + std::to_string(GEOBObjectSize(frame, end)));
  if (!keys.empty()) write("}");
}

}  // namespace

std::string Utf8(std::u16string_view text) { return UTF16ToUTF8(text); }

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

std::string HexCRC(uint32_t crc) { return Format("0x%08" PRIX32, crc); }

std::string IDText(const TCFFID& id) {
  String text;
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
  if (frame.CRCPresent || frame.CRCWrite) add("crc");
  return text.empty() ? "-" : text;
}

std::string StoredFormNote(const TCofferFrame& frame) {
  if (frame.Compressed && frame.Encrypted) return "(compressed, encrypted)";
  if (frame.Compressed) return "(compressed)";
  if (frame.Encrypted) return "(encrypted)";
  return {};
}

std::string ContentColumn(TCofferFrame& frame) {
  if (frame.Compressed || frame.Encrypted) return StoredFormNote(frame);
  switch (frame.FrameType) {
    case cfftFloat:
      return Format("%.15g", frame.GetFloat());
    case cfftDateTime:
      return DateTimeColumn(frame);
    default:
      return CommonText(frame);
  }
}

std::string ValueText(TCofferFrame& frame) {
  if (frame.Compressed || frame.Encrypted) return StoredFormNote(frame);
  switch (frame.FrameType) {
    case cfftFloat:
      if (frame.StoredSize() == 4) return Shortest(frame.GetFloat32());
      return Shortest(frame.GetFloat());
    case cfftDateTime:
      return Utf8(EncodeDateTimeText(frame.GetDateTime()));
    case cfftBinaryGEOB: {
      int64_t end = 0;
      const std::vector<TTextExcerpt> header = frame.GetTextExcerpts(kPreviewLength, &end);
      std::string text = ExcerptText(header[1]) + " (" + ExcerptText(header[0]) + ", " +
                         SizeText(GEOBObjectSize(frame, end)) + ")";
      if (header[2].Length != 0) text += ": " + ExcerptText(header[2]);
      return text;
    }
    default:
      return CommonText(frame);
  }
}

void WriteValueText(TCofferFrame& frame, const TextSink& write) {
  if (frame.Compressed || frame.Encrypted || !IsTextValue(frame.FrameType)) {
    write(ValueText(frame));
    return;
  }
  int current = 0;
  frame.GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    if (part != current) write(": ");
    current = part;
    if (!piece.empty()) write(Utf8(piece));
  });
}

std::string FileTimeText(uint32_t low, uint32_t high) {
  const uint64_t ticks = (static_cast<uint64_t>(high) << 32) | low;
  const uint64_t seconds = ticks / 10000000;
  const auto days = static_cast<int64_t>(seconds / 86400);
  const auto rest = static_cast<unsigned>(seconds % 86400);
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days - 134774, year, month, day);  // 134774 days from 1601 to 1970
  return Format("%04" PRId64 "-%02u-%02u %02u:%02u:%02u UTC", year, month, day, rest / 3600,
                rest / 60 % 60, rest % 60);
}

std::optional<uint64_t> ImpossibleSizeField(const TCoffer& coffer) {
  // The library keeps the field + 20 as it wraps, so a hostile field shows up below the
  // header's own length (negative included).
  if (coffer.Size >= kCofferHeaderFixedSize) return std::nullopt;
  return static_cast<uint64_t>(coffer.Size) - kCofferHeaderFixedSize;
}

const char* JsonTypeName(uint8_t frameType) {
  return frameType > kLastFrameType ? "custom" : FrameTypeName(frameType);
}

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
  head.resize(head.size() - 2);  // "}\n"
  write(head);
  write(",\"value\":");
  WriteValueJson(frame, write);
  write(openFrames ? ",\"frames\":[" : ",\"frames\":null}");
}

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
  const std::optional<uint64_t> impossible = ImpossibleSizeField(coffer);
  j["size"] = impossible ? Json(nullptr) : Json(coffer.Size);
  j["size_field"] =
      impossible ? *impossible : static_cast<uint64_t>(coffer.Size) - kCofferHeaderFixedSize;
  j["name_encoding"] = coffer.FrameNameEncoding == cffneUTF8 ? "utf8" : "utf16";
  const bool present = coffer.CRC.CRCPresent();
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

std::string DumpJson(const Json& document) {
  // One line: its size grows with the tree, not with the tree's depth squared.
  return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace coffer::cli
