// SPDX-License-Identifier: MIT
// Text-family content of a frame: plain text, URL, text with description (and language),
// comment, user-defined URL link, user-defined text and unique file identifier.
#include <algorithm>
#include <exception>
#include <functional>
#include <new>
#include <string_view>

#include "coffer/CofferFrames.h"
#include "coffer/platform/text.h"
#include "src/base/guard.h"
#include "src/storage/payload_io.h"

namespace coffer {

using namespace payload;

namespace {

// The description/text pair shared by text information, comments and URL links.
TBytes DescriptionAndText(const String& Description, const String& Text, bool UTF8) {
  TBytes out;
  if (UTF8) {
    AppendByte(out, kEncodingUTF8);
    AppendUTF8Z(out, Description);
    AppendByte(out, kEncodingUTF8);
    AppendUTF8Z(out, Text);
  } else {
    AppendByte(out, kEncodingUTF16);
    AppendUTF16LEZ(out, Description);
    AppendByte(out, kEncodingUTF16);
    AppendUTF16LEZ(out, Text);
  }
  return out;
}

TBytes WithLanguage(const TLanguageID& LanguageID, const TBytes& Rest) {
  TBytes out(LanguageID.begin(), LanguageID.end());
  AppendBytes(out, Rest.data(), Rest.size());
  return out;
}

// Encoding byte, then one string after another, joined by CR LF. Appends to Result as it
// goes, so a failure keeps the strings read so far.
void ReadTexts(TStream& Stream, String& Result) {
  const uint8_t encoding = ReadTextEncodingByte(Stream);
  const int64_t size = Stream.GetSize();
  for (;;) {
    Result += ReadTerminatedString(Stream, encoding);
    if (Stream.GetPosition() >= size) break;
    Result += u"\r\n";
  }
}

// Description, then text, each after its own encoding byte. Description is assigned as
// soon as it is read so that a failure later keeps it.
String ReadDescriptionAndText(TStream& Stream, String& Description) {
  const uint8_t first = ReadTextEncodingByte(Stream);
  Description = ReadTerminatedString(Stream, first);
  const uint8_t second = ReadTextEncodingByte(Stream);
  return ReadTerminatedString(Stream, second);
}

}  // namespace

TCofferFrame* TCofferFrame::SetText(const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out{kEncodingUTF16, 0xFF, 0xFE};
    AppendUTF16LEZ(out, Text);
    return StorePayload(*this, out, cfftText);
  });
}

TCofferFrame* TCofferFrame::SetTextUTF8(const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out{kEncodingUTF8};
    AppendUTF8Z(out, Text);
    return StorePayload(*this, out, cfftText);
  });
}

TCofferFrame* TCofferFrame::SetTextANSI(const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out{kEncodingLatin1};
    AppendANSIZ(out, Text);
    return StorePayload(*this, out, cfftText);
  });
}

String TCofferFrame::GetText() {
  String result;
  ParsePayload(*this, [&](TStream& stream) { ReadTexts(stream, result); });
  return result;
}

void TCofferFrame::GetTextInPieces(const std::function<void(std::u16string_view)>& Piece) {
  // Errors of the caller's Piece are the caller's: they pass through, parse errors do not.
  std::exception_ptr pieceError;
  auto pass = [&](std::u16string_view text) {
    try {
      Piece(text);
    } catch (...) {
      pieceError = std::current_exception();
      throw;
    }
  };
  ParsePayload(*this, [&](TStream& stream) {
    const uint8_t encoding = ReadTextEncodingByte(stream);
    const int64_t size = stream.GetSize();
    for (;;) {
      ReadTerminatedStringPieces(stream, encoding, pass);
      if (stream.GetPosition() >= size) break;
      pass(u"\r\n");
    }
  });
  if (pieceError) std::rethrow_exception(pieceError);
}

namespace {

// How many strings GetTextPartsInPieces hands out for a type; 0 for a value that is not text.
int TextPartCount(uint8_t FrameType) {
  switch (FrameType) {
    case cfftText:
    case cfftURL:
      return 1;
    case cfftTextWithDescription:
    case cfftUserDefinedURL:
    case cfftTextUFID:
      return 2;
    case cfftTextWithDescriptionAndLangugageID:
    case cfftBinaryGEOB:
      return 3;
    default:
      return 0;
  }
}

}  // namespace

int64_t TCofferFrame::GetTextPartsInPieces(
    const std::function<void(int Part, std::u16string_view)>& Piece) {
  const int parts = TextPartCount(FrameType);
  if (parts == 0) return -1;
  // Errors of the caller's Piece are the caller's: they pass through, parse errors do not.
  std::exception_ptr pieceError;
  int next = 0;  // the first part not handed out yet
  auto pass = [&](int part, std::u16string_view text) {
    next = part + 1;
    try {
      Piece(part, text);
    } catch (...) {
      pieceError = std::current_exception();
      throw;
    }
  };
  int64_t end = 0;
  ParsePayload(*this, [&](TStream& stream) {
    // One terminated string as the part numbered part.
    auto string = [&](int part, uint8_t encoding) {
      pass(part, {});
      ReadTerminatedStringPieces(stream, encoding,
                                 [&](std::u16string_view text) { pass(part, text); });
      end = std::min(stream.GetPosition(), stream.GetSize());
    };
    switch (FrameType) {
      case cfftText:
      case cfftURL: {  // as GetText reads it
        const uint8_t encoding = ReadTextEncodingByte(stream);
        const int64_t size = stream.GetSize();
        pass(0, {});
        for (;;) {
          ReadTerminatedStringPieces(stream, encoding,
                                     [&](std::u16string_view text) { pass(0, text); });
          if (stream.GetPosition() >= size) break;
          pass(0, u"\r\n");
        }
        end = std::min(stream.GetPosition(), size);
        break;
      }
      case cfftTextWithDescriptionAndLangugageID: {
        TLanguageID language{};
        ReadZeroFilled(stream, language.data(), static_cast<int64_t>(language.size()));
        String code;
        for (const uint8_t b : language) {
          if (b != 0) code.push_back(static_cast<char16_t>(b));
        }
        pass(0, code);
        string(1, ReadTextEncodingByte(stream));
        string(2, ReadTextEncodingByte(stream));
        break;
      }
      case cfftTextWithDescription:
      case cfftUserDefinedURL:
        string(0, ReadTextEncodingByte(stream));
        string(1, ReadTextEncodingByte(stream));
        break;
      case cfftTextUFID: {  // as GetUFID reads it: the low bytes that are not zero
        string(0, kEncodingLatin1);
        pass(1, {});
        uint8_t block[4096];
        char16_t text[sizeof block];
        for (;;) {
          const int64_t got = ReadUpTo(stream, block, sizeof block);
          size_t kept = 0;
          for (int64_t i = 0; i < got; ++i) {
            if (block[i] != 0) text[kept++] = block[i];
          }
          if (kept > 0) pass(1, std::u16string_view(text, kept));
          if (got < static_cast<int64_t>(sizeof block)) break;
        }
        end = stream.GetSize();
        break;
      }
      default: {  // cfftBinaryGEOB: the header before the object
        const uint8_t encoding = ReadTextEncodingByte(stream);
        string(0, kEncodingLatin1);
        string(1, encoding);
        string(2, encoding);
        break;
      }
    }
  });
  if (pieceError) std::rethrow_exception(pieceError);
  for (; next < parts; ++next) Piece(next, {});
  return end;
}

std::vector<TTextExcerpt> TCofferFrame::GetTextExcerpts(int64_t MaxLength, int64_t* PartsEnd) {
  std::vector<TTextExcerpt> parts(static_cast<size_t>(TextPartCount(FrameType)));
  const int64_t end = GetTextPartsInPieces([&](int part, std::u16string_view piece) {
    TTextExcerpt& excerpt = parts[static_cast<size_t>(part)];
    const auto held = static_cast<int64_t>(excerpt.Head.size());
    if (excerpt.Length == held && held < MaxLength) {  // nothing cut yet
      size_t take = static_cast<size_t>(std::min<int64_t>(MaxLength - held, piece.size()));
      // A pair is kept whole or not at all.
      if (take < piece.size() && take > 0 && piece[take - 1] >= 0xD800 && piece[take - 1] <= 0xDBFF)
        --take;
      excerpt.Head.append(piece.substr(0, take));
    }
    excerpt.Length += static_cast<int64_t>(piece.size());
  });
  if (PartsEnd != nullptr) *PartsEnd = end;
  return parts;
}

TCofferFrame* TCofferFrame::SetURL(const String& URL) noexcept {
  // Stamped only on success, so a failed setter leaves FrameType as it was.
  TCofferFrame* result = SetText(URL);
  if (result != nullptr) FrameType = cfftURL;
  return result;
}

String TCofferFrame::GetURL() { return GetText(); }

TCofferFrame* TCofferFrame::SetTextInformation(const String& Description,
                                               const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    return StorePayload(*this, DescriptionAndText(Description, Text, false),
                        cfftTextWithDescription);
  });
}

TCofferFrame* TCofferFrame::SetTextInformationUTF8(const String& Description,
                                                   const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    return StorePayload(*this, DescriptionAndText(Description, Text, true),
                        cfftTextWithDescription);
  });
}

String TCofferFrame::GetTextInformation(String& Description) {
  Description.clear();
  String result;
  ParsePayload(*this,
               [&](TStream& stream) { result = ReadDescriptionAndText(stream, Description); });
  return result;
}

TCofferFrame* TCofferFrame::SetTextInformationLan(const String& Description,
                                                  const TLanguageID& LanguageID,
                                                  const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    return StorePayload(*this,
                        WithLanguage(LanguageID, DescriptionAndText(Description, Text, false)),
                        cfftTextWithDescriptionAndLangugageID);
  });
}

TCofferFrame* TCofferFrame::SetTextInformationLanUTF8(const String& Description,
                                                      const TLanguageID& LanguageID,
                                                      const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    return StorePayload(*this,
                        WithLanguage(LanguageID, DescriptionAndText(Description, Text, true)),
                        cfftTextWithDescriptionAndLangugageID);
  });
}

String TCofferFrame::GetTextInformationLan(TLanguageID& LanguageID, String& Description) {
  LanguageID = TLanguageID{};
  Description.clear();
  String result;
  ParsePayload(*this, [&](TStream& stream) {
    ReadZeroFilled(stream, LanguageID.data(), static_cast<int64_t>(LanguageID.size()));
    result = ReadDescriptionAndText(stream, Description);
  });
  return result;
}

TCofferFrame* TCofferFrame::SetComment(const String& Comment, const TLanguageID& LanguageID,
                                       const String& Description) noexcept {
  return SetTextInformationLan(Description, LanguageID, Comment);
}

String TCofferFrame::GetComment(TLanguageID& LanguageID, String& Description) {
  return GetTextInformationLan(LanguageID, Description);
}

TCofferFrame* TCofferFrame::SetUserDefinedURLLink(const String& URL,
                                                  const String& Description) noexcept {
  return Guarded(nullptr, [&] {
    return StorePayload(*this, DescriptionAndText(Description, URL, false), cfftUserDefinedURL);
  });
}

TCofferFrame* TCofferFrame::SetUserDefinedURLLinkUTF8(const String& URL,
                                                      const String& Description) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out{kEncodingUTF8};
    AppendUTF8Z(out, Description);
    // The URL goes without an encoding byte, so readers take it as ISO-8859-1. That reads
    // back right only for ASCII that does not start with a code 1..3; any other URL gets
    // its own UTF-8 encoding byte, which every reader honours.
    bool plain = URL.empty() || URL.front() > 3;
    for (const char16_t c : URL) plain = plain && c < 0x80;
    if (!plain) AppendByte(out, kEncodingUTF8);
    AppendUTF8Z(out, URL);
    return StorePayload(*this, out, cfftUserDefinedURL);
  });
}

String TCofferFrame::GetUserDefinedURLLink(String& Description) {
  return GetTextInformation(Description);
}

TCofferFrame* TCofferFrame::SetTXXX(const String& Description, const String& Text) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out{kEncodingUTF16, 0xFF, 0xFE};
    AppendUTF16LEZ(out, Description);
    AppendBytes(out, "\x01\xFF\xFE", 3);
    AppendUTF16LEZ(out, Text);
    return StorePayload(*this, out, kKeepFrameType);
  });
}

TCofferFrame* TCofferFrame::SetUFID(const String& OwnerIdentifier,
                                    const String& Identifier) noexcept {
  return Guarded(nullptr, [&] {
    TBytes out;
    AppendLowBytes(out, OwnerIdentifier);
    AppendByte(out, 0);
    AppendLowBytes(out, Identifier);
    return StorePayload(*this, out, cfftTextUFID);
  });
}

TBytes TCofferFrame::GetUFIDBytes(String& OwnerIdentifier) {
  OwnerIdentifier.clear();
  TBytes result;
  ParsePayload(*this, [&](TStream& stream) {
    OwnerIdentifier = ReadTerminatedString(stream, kEncodingLatin1);
    result = ReadRemaining(stream);
  });
  return result;
}

String TCofferFrame::GetUFID(String& OwnerIdentifier) {
  // Nothing here raises but std::bad_alloc, which passes through.
  const TBytes bytes = GetUFIDBytes(OwnerIdentifier);
  String result;
  result.reserve(bytes.size());
  for (const uint8_t b : bytes) {
    if (b != 0) result.push_back(static_cast<char16_t>(b));
  }
  return result;
}

}  // namespace coffer
