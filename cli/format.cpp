// SPDX-License-Identifier: MIT
#include "format.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <memory>

namespace coffer::cli {
namespace {

std::string Format(const char* format, auto... args) {
  char buffer[128];
  int n = std::snprintf(buffer, sizeof buffer, format, args...);
  if (n < 0) return {};
  return std::string(buffer, static_cast<size_t>(n) < sizeof buffer ? n : sizeof buffer - 1);
}

std::string SizeText(int64_t size) { return Counted(size, "byte"); }

// The language code: its non-zero bytes, each as the character with that code.
std::string LanguageText(const TLanguageID& language) {
  String text;
  for (uint8_t b : language) {
    if (b != 0) text.push_back(static_cast<char16_t>(b));
  }
  return Utf8(text);
}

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

// Text shared by ContentColumn and ValueText for the types they show alike.
std::string CommonText(TCofferFrame& frame) {
  String description;
  switch (frame.FrameType) {
    case cfftUnknown:
      return {};
    case cfftText:
      return Utf8(frame.GetText());
    case cfftURL:
      return Utf8(frame.GetURL());
    case cfftTextWithDescription: {
      String text = frame.GetTextInformation(description);
      return Utf8(description) + ": " + Utf8(text);
    }
    case cfftTextWithDescriptionAndLangugageID: {
      TLanguageID language{};
      String text = frame.GetTextInformationLan(language, description);
      return LanguageText(language) + ": " + Utf8(description) + ": " + Utf8(text);
    }
    case cfftTextUFID: {
      String owner;
      String identifier = frame.GetUFID(owner);
      return Utf8(owner) + ": " + Utf8(identifier);
    }
    case cfftUserDefinedURL: {
      String url = frame.GetUserDefinedURLLink(description);
      return Utf8(description) + ": " + Utf8(url);
    }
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
  String description;
  switch (frame.FrameType) {
    case cfftText:
      return Utf8(frame.GetText());
    case cfftURL:
      return Utf8(frame.GetURL());
    case cfftTextWithDescription: {
      String text = frame.GetTextInformation(description);
      return Json{{"description", Utf8(description)}, {"text", Utf8(text)}};
    }
    case cfftUserDefinedURL: {
      String url = frame.GetUserDefinedURLLink(description);
      return Json{{"description", Utf8(description)}, {"url", Utf8(url)}};
    }
    case cfftTextWithDescriptionAndLangugageID: {
      TLanguageID language{};
      String text = frame.GetTextInformationLan(language, description);
      return Json{{"language", LanguageText(language)},
                  {"description", Utf8(description)},
                  {"text", Utf8(text)}};
    }
    case cfftTextUFID: {
      String owner;
      String identifier = frame.GetUFID(owner);
      return Json{{"owner", Utf8(owner)}, {"identifier", Utf8(identifier)}};
    }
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
    case cfftBinaryGEOB: {
      String mime, fileName;
      std::unique_ptr<TStream> object = frame.GetGEOBStream(mime, fileName, description);
      return Json{{"mime", Utf8(mime)},
                  {"filename", Utf8(fileName)},
                  {"description", Utf8(description)},
                  {"size", object ? object->GetSize() : 0}};
    }
    default:
      return nullptr;
  }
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
      String mime, fileName, description;
      std::unique_ptr<TStream> object = frame.GetGEOBStream(mime, fileName, description);
      std::string text = Utf8(fileName) + " (" + Utf8(mime) + ", " +
                         SizeText(object ? object->GetSize() : 0) + ")";
      if (!description.empty()) text += ": " + Utf8(description);
      return text;
    }
    default:
      return CommonText(frame);
  }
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

Json FrameJson(TCofferFrame& frame, const std::string& path) {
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
  j["value"] = ValueJson(frame);
  j["frames"] = nullptr;
  return j;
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
