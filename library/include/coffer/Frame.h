// SPDX-License-Identifier: MIT
// One frame: its record fields, its payload (FramePayload.h) and its typed content. A frame is
// also the list of its sub-frames (FrameList.h, which says how long frames live and how the
// calls below report errors).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "coffer/CofferExport.h"

#include "coffer/CofferCryptBase.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameList.h"
#include "coffer/FrameName.h"
#include "coffer/FramePayload.h"

namespace coffer {

// What TCofferFrame::CompressIfSmaller did.
enum class TCompressResult { kCompressed, kNotSmaller, kFailed };

class COFFER_EXPORT TCofferFrame : public TCofferFramesBase {
 public:
  TCofferFrame();
  // A virtual frame: the payload is a window over StreamSize bytes of SourceStream.
  TCofferFrame(TStream* SourceStream, int64_t StartPosition, int64_t StreamSize,
               bool OwnSourceStream);
  ~TCofferFrame() override;

  // Frames of a container come from its frame storage (see AddFrame), others from the heap;
  // delete returns either to where it came from.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block);

  // ---- Fields -------------------------------------------------------------------------
  // (Small fields are grouped to keep a frame compact: a container may hold millions.)

  uint64_t Index = 0;               // position in Parent's list
  TFrameID ID;                      // the frame's name (reads as a String)
  int64_t Size = 0;                 // payload size recorded when the frame was read
  TFramePayload Stream;             // the payload: in memory or a window
  uint16_t Flags = 0;               // the flag word as last read or written
  uint8_t FrameType = cfftUnknown;  // a TCofferFrameType ordinal (custom values kept)
  bool Compressed = false;
  bool Encrypted = false;
  bool GroupingIdentity = false;
  bool DataLengthIndicator = false;
  uint8_t EncryptionMethod = 0;
  bool ParentFrame = false;  // the record holds sub-frames
  bool CRCWrite = false;     // the writer computes and writes a CRC
  bool CRCPresent = false;   // the record read carried a CRC
  uint32_t CRC32Value = 0;
  TGUID EncryptionIDGUID;
  int64_t DataLengthIndicatorValue = 0;  // payload size before compression
  TCofferFramesBase* Parent = nullptr;
  int64_t PositionInStream = 0;  // payload offset in the source it was read from

  int64_t GroupIdentifier() const;
  // Stores Value; a non-zero value sets GroupingIdentity (0 does not clear it).
  void SetGroupIdentifier(int64_t Value);
  // The caller's stream behind a by-reference encapsulated object (not owned).
  TStream* SourceGEOBStream() const;
  bool IsVirtual() const;

  // ---- Lifecycle ------------------------------------------------------------------------
  // Removes this frame from its parent and frees it: do not use the frame afterwards.
  void Delete();
  // Deep copy of another frame: fields, payload (a new window for a virtual one) and
  // sub-frames. FrameType, EncryptionIDGUID and DataLengthIndicatorValue are copied too.
  bool Assign(const TCofferFrame* CofferFrame);
  void Clear();

  // ---- Records ------------------------------------------------------------------------
  // The rest of a version-1 or version-2 record after its name; false when it is damaged.
  // Like LoadFrame, they let std::bad_alloc through and catch every other error.
  bool LoadFrameData1(TStream& Stream, bool LoadVirtual);
  bool LoadFrameData2(TStream& Stream, bool LoadVirtual);
  void EncodeFlags1();
  void EncodeFlags2();
  void DecodeFlags1();
  void DecodeFlags2();
  // CRC-32 of the payload followed by the by-reference object's bytes; 0 when they cannot
  // be read. Both let std::bad_alloc through.
  uint32_t CalculateCRC32();
  bool CRC32Valid();

  // The keyed forms reach this frame's sub-frames: frame->SetText(u"Name", u"Ann").
  using TCofferFramesBase::GetBytes;
  using TCofferFramesBase::GetComment;
  using TCofferFramesBase::GetDateTime;
  using TCofferFramesBase::GetFileTime;
  using TCofferFramesBase::GetFloat;
  using TCofferFramesBase::GetFloat32;
  using TCofferFramesBase::GetFloat64;
  using TCofferFramesBase::GetGEOB;
  using TCofferFramesBase::GetGEOBStream;
  using TCofferFramesBase::GetGEOBToFile;
  using TCofferFramesBase::GetGUID;
  using TCofferFramesBase::GetInteger;
  using TCofferFramesBase::GetInteger16;
  using TCofferFramesBase::GetInteger32;
  using TCofferFramesBase::GetInteger64;
  using TCofferFramesBase::GetInteger8;
  using TCofferFramesBase::GetIntegerU;
  using TCofferFramesBase::GetIntegerU16;
  using TCofferFramesBase::GetIntegerU32;
  using TCofferFramesBase::GetIntegerU64;
  using TCofferFramesBase::GetIntegerU8;
  using TCofferFramesBase::GetStream;
  using TCofferFramesBase::GetText;
  using TCofferFramesBase::GetTextInformation;
  using TCofferFramesBase::GetTextInformationLan;
  using TCofferFramesBase::GetUFID;
  using TCofferFramesBase::GetUFIDBytes;
  using TCofferFramesBase::GetURL;
  using TCofferFramesBase::GetUserDefinedURLLink;
  using TCofferFramesBase::SetBytes;
  using TCofferFramesBase::SetComment;
  using TCofferFramesBase::SetDateTime;
  using TCofferFramesBase::SetFileTime;
  using TCofferFramesBase::SetFloat32;
  using TCofferFramesBase::SetFloat64;
  using TCofferFramesBase::SetGEOB;
  using TCofferFramesBase::SetGEOBFromFile;
  using TCofferFramesBase::SetGEOBStream;
  using TCofferFramesBase::SetGUID;
  using TCofferFramesBase::SetInteger16;
  using TCofferFramesBase::SetInteger32;
  using TCofferFramesBase::SetInteger64;
  using TCofferFramesBase::SetInteger8;
  using TCofferFramesBase::SetIntegerU16;
  using TCofferFramesBase::SetIntegerU32;
  using TCofferFramesBase::SetIntegerU64;
  using TCofferFramesBase::SetIntegerU8;
  using TCofferFramesBase::SetStream;
  using TCofferFramesBase::SetText;
  using TCofferFramesBase::SetTextANSI;
  using TCofferFramesBase::SetTextInformation;
  using TCofferFramesBase::SetTextInformationLan;
  using TCofferFramesBase::SetTextInformationLanUTF8;
  using TCofferFramesBase::SetTextInformationUTF8;
  using TCofferFramesBase::SetTextUTF8;
  using TCofferFramesBase::SetTXXX;
  using TCofferFramesBase::SetUFID;
  using TCofferFramesBase::SetURL;
  using TCofferFramesBase::SetUserDefinedURLLink;
  using TCofferFramesBase::SetUserDefinedURLLinkUTF8;

  // ---- Text family --------------------------------------------------------------------
  // SetText stores UTF-16 (every code unit kept), SetTextUTF8 UTF-8 (a lone surrogate becomes
  // U+FFFD), SetTextANSI one byte a character in the system's ANSI code page (Windows-1252
  // outside Windows; '?' for what it lacks). GetText reads any of them, and reads single-byte
  // text as ISO-8859-1: the characters Windows-1252 puts at 0x80..0x9F (the euro sign among
  // them) do not come back from SetTextANSI. A payload of several strings reads as one text,
  // joined by CR LF.

  TCofferFrame* SetText(const String& Text) noexcept;
  TCofferFrame* SetTextUTF8(const String& Text) noexcept;
  TCofferFrame* SetTextANSI(const String& Text) noexcept;
  String GetText();
  // The text GetText answers, handed to Piece a block at a time (never splitting a
  // character), so that a text of any size can be written out without being held whole.
  // An error raised by Piece reaches the caller.
  void GetTextInPieces(const std::function<void(std::u16string_view)>& Piece);
  // The strings of a text-family value or of an embedded file's header, in the order stored,
  // handed to Piece a block at a time (never splitting a character) with the number of the
  // part they belong to. Text and URL: 0 the text (as GetText answers it); text with
  // description and user-defined URL: 0 the description, 1 the text or URL; the forms with a
  // language (and comments): 0 the language code's non-zero bytes, 1 the description, 2 the
  // text; UFID: 0 the owner, 1 the identifier as GetUFID answers it; embedded file: 0 the
  // MIME type, 1 the file name, 2 the description. Every part of the type comes at least
  // once, an empty one (or one the payload lacks) as an empty piece. Answers the payload
  // offset after the strings, where an embedded file's object starts; -1 for any other type,
  // whose value is not text (Piece is not called). An error raised by Piece reaches the
  // caller.
  int64_t GetTextPartsInPieces(const std::function<void(int Part, std::u16string_view)>& Piece);
  // The parts GetTextPartsInPieces hands out, each cut to its first MaxLength code units and
  // with its whole length: memory by the bound whatever the value's size. PartsEnd gets the
  // offset GetTextPartsInPieces answers.
  std::vector<TTextExcerpt> GetTextExcerpts(int64_t MaxLength, int64_t* PartsEnd = nullptr);
  TCofferFrame* SetURL(const String& URL) noexcept;
  String GetURL();
  TCofferFrame* SetTextInformation(const String& Description, const String& Text) noexcept;
  TCofferFrame* SetTextInformationUTF8(const String& Description, const String& Text) noexcept;
  String GetTextInformation(String& Description);
  TCofferFrame* SetTextInformationLan(const String& Description, const TLanguageID& LanguageID,
                                      const String& Text) noexcept;
  TCofferFrame* SetTextInformationLanUTF8(const String& Description, const TLanguageID& LanguageID,
                                          const String& Text) noexcept;
  String GetTextInformationLan(TLanguageID& LanguageID, String& Description);
  TCofferFrame* SetComment(const String& Comment, const TLanguageID& LanguageID,
                           const String& Description) noexcept;
  String GetComment(TLanguageID& LanguageID, String& Description);
  TCofferFrame* SetUserDefinedURLLink(const String& URL, const String& Description) noexcept;
  TCofferFrame* SetUserDefinedURLLinkUTF8(const String& URL, const String& Description) noexcept;
  String GetUserDefinedURLLink(String& Description);
  TCofferFrame* SetTXXX(const String& Description, const String& Text) noexcept;
  TCofferFrame* SetUFID(const String& OwnerIdentifier, const String& Identifier) noexcept;
  TBytes GetUFIDBytes(String& OwnerIdentifier);
  String GetUFID(String& OwnerIdentifier);

  // ---- Numbers, dates, identifiers -------------------------------------------------------
  TCofferFrame* SetInteger8(int8_t Value) noexcept;
  TCofferFrame* SetIntegerU8(uint8_t Value) noexcept;
  TCofferFrame* SetInteger16(int16_t Value) noexcept;
  TCofferFrame* SetIntegerU16(uint16_t Value) noexcept;
  TCofferFrame* SetInteger32(int32_t Value) noexcept;
  TCofferFrame* SetIntegerU32(uint32_t Value) noexcept;
  TCofferFrame* SetInteger64(int64_t Value) noexcept;
  TCofferFrame* SetIntegerU64(uint64_t Value) noexcept;
  TCofferFrame* SetFloat32(float Value) noexcept;
  TCofferFrame* SetFloat64(double Value) noexcept;
  // Stores the text "YYYY-MM-DDTHH:MM:SS.mmm" (rounded to the millisecond, no time zone: see
  // TDateTime); nullptr for a value outside the years 1 to 9999.
  TCofferFrame* SetDateTime(TDateTime DateTime) noexcept;
  TCofferFrame* SetFileTime(uint32_t FileTimeLow, uint32_t FileTimeHigh) noexcept;
  TCofferFrame* SetGUID(const TGUID& GUID) noexcept;
  int8_t GetInteger8();
  uint8_t GetIntegerU8();
  int16_t GetInteger16();
  uint16_t GetIntegerU16();
  int32_t GetInteger32();
  uint32_t GetIntegerU32();
  int64_t GetInteger64();
  uint64_t GetIntegerU64();
  int64_t GetInteger();    // by payload size 1, 2, 4 or 8, sign-extended; else 0
  uint64_t GetIntegerU();  // by payload size, zero-extended; else 0
  float GetFloat32();
  double GetFloat64();
  double GetFloat();  // by payload size 4 or 8; else 0
  // Components that are missing or out of range read as 2000-01-01 00:00:00.000 would have
  // them: an empty payload answers 2000-01-01.
  TDateTime GetDateTime();
  // False for an empty payload, leaving the outputs unchanged.
  bool GetFileTime(uint32_t& FileTimeLow, uint32_t& FileTimeHigh);
  TGUID GetGUID();

  // ---- Bytes, streams, encapsulated objects ------------------------------------------------
  TCofferFrame* SetBytes(const TBytes& Bytes) noexcept;
  TCofferFrame* SetBytes(const void* Data, uint64_t DataSize) noexcept;
  TBytes GetBytes();
  // The payload becomes a window over the whole of DataStream; the frame frees DataStream
  // when destroyed if OwnStream.
  TCofferFrame* SetStream(TStream* DataStream, bool OwnStream) noexcept;
  // The payload becomes a window over the whole file (opened read-only). An open error
  // raises; the frame then keeps a usable empty payload.
  TCofferFrame* SetStreamVirtualFromFile(const String& FileName);
  // A new window over the whole payload (nullptr when empty). It reads the payload while the
  // frame exists and holds that payload; once the frame is gone or a setter, transform or
  // Deflash replaced the payload, every access raises coffer::Exception.
  std::unique_ptr<TStream> GetStream();
  // Bytes of the payload as it is stored now (compressed or encrypted form included); not
  // Size, which is what the record said when the frame was read. 0 without a payload.
  int64_t StoredSize() const noexcept;

  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription,
                        const TBytes& EncapsulatedObject) noexcept;
  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription, TStream& EncapsulatedObject) noexcept;
  // nullptr (frame unchanged) when the file does not exist.
  TCofferFrame* SetGEOB(const String& MIMEType, const String& EncapsulatedObjectFilenameDescription,
                        const String& ContentDescription,
                        const String& EncapsulatedObjectFileName) noexcept;
  // Raises when the file cannot be opened.
  TCofferFrame* SetGEOBFromFile(const String& FileName, const String& MIMEType,
                                const String& EncapsulatedObjectFilenameDescription,
                                const String& ContentDescription);
  // Header only; the object stays in the caller's stream, which is written after the
  // header when the container is saved. The caller keeps it alive until then.
  TCofferFrame* SetGEOBStream(const String& MIMEType,
                              const String& EncapsulatedObjectFilenameDescription,
                              const String& ContentDescription,
                              TStream* EncapsulatedObject) noexcept;
  TBytes GetGEOB(String& MIMEType, String& EncapsulatedObjectFilenameDescription,
                 String& ContentDescription);
  std::unique_ptr<TStream> GetGEOBStream(String& MIMEType,
                                         String& EncapsulatedObjectFilenameDescription,
                                         String& ContentDescription);
  // Writes the object to FileName through a TFileReplacement (coffer/platform/replace.h):
  // the file is replaced only by the whole object. nullptr when there is no object, when it
  // cannot be read or written (an existing file then stays as it was), and when FileName is
  // the file the payload is read from.
  TCofferFrame* GetGEOBToFile(const String& FileName, String& MIMEType,
                              String& EncapsulatedObjectFilenameDescription,
                              String& ContentDescription);

  // ---- Compression and deflash ------------------------------------------------------------
  bool Compress();
  // Compresses only where the record gets shorter by it (its data length field included);
  // otherwise the frame stays as it was: kNotSmaller, or kFailed where Compress fails.
  TCompressResult CompressIfSmaller();
  bool DeCompress();
  // DeCompress inflates in memory up to the container's MaxInflateSize (without a container
  // kDefaultMaxInflateSize): a payload that inflates past it raises coffer::Exception and
  // the frame stays as it was. Other failures (not zlib data, damaged, truncated) give false.
  // Appends the inflated payload to UnCompressedStream; the frame is unchanged. This streams
  // without a limit, except into the frame's own payload, which is inflated aside in memory
  // first and so within the limit.
  bool DeCompressToStream(TStream& UnCompressedStream);
  // DeCompress within Budget bytes instead of the whole limit, less what it inflated on
  // success: one budget passed to several calls bounds what they inflate together, as
  // DeCompressAllFrames does. Past it the frame stays as it was and coffer::Exception raises.
  bool DeCompress(int64_t& Budget);
  // Replaces a virtual payload by an in-memory copy; true if a copy was made.
  bool Deflash();

  // ---- Encryption -----------------------------------------------------------------------
  // Without an argument the container's Crypt is used. Results are the crypting class's.
  // The payload is bound to the frame's path and frame type (EncryptBound): with AES-256-GCM
  // a payload made under another path or type, or one whose frame or an ancestor was renamed
  // or moved since, fails to decrypt (kCryptFinalFailed). Decrypt it before renaming.

  TCofferCryptResult Encrypt();
  TCofferCryptResult Decrypt();
  TCofferCryptResult EncryptFromStream(TStream* InputStream);
  TCofferCryptResult DecryptToStream(TStream* OutputStream);
  TCofferCryptResult Encrypt(TCofferCryptBase* Crypt);
  TCofferCryptResult Decrypt(TCofferCryptBase* Crypt);
  TCofferCryptResult EncryptFromStream(TCofferCryptBase* Crypt, TStream* InputStream);
  TCofferCryptResult DecryptToStream(TCofferCryptBase* Crypt, TStream* OutputStream);

  // Replaces the payload by an empty in-memory stream (the setters' first step).
  void ResetPayloadToMemory();

 private:
  friend class TCofferFramesBase;
  friend class TCoffer;

  friend struct detail::FrameAccess;

  // A frame from the container's storage (only lists make them).
  static void* operator new(std::size_t Size, detail::FrameArena* Arena);
  static void operator delete(void* Block, detail::FrameArena* Arena);

  // The streams under a window that the caller handed over or that the frame opened, kept
  // with the list's rarely used parts (few frames have any).
  TStream* SourceFile() const;    // file behind a file-backed window; owned
  TStream* SourceStream() const;  // stream under a virtual window
  bool OwnsSourceStream() const;  // the frame frees SourceStream()
  void FreeSourceStreams();       // closes the file and frees an owned source stream
  // The by-reference object stream belonged to the payload just replaced.
  void ForgetGEOBReference() noexcept;
  // Assign's copy of the frame's fields and payload, without its sub-frames.
  bool CopyOwnParts(const TCofferFrame& Source);
};

}  // namespace coffer
