// SPDX-License-Identifier: MIT
// Commands that change a file: new, set, rm, compress, decompress, encrypt, decrypt. Each
// opens the container locked against other editors, changes it in memory (untouched payloads
// stay in the file) and saves it through SaveContainer, so the old file is replaced only by a
// complete new one, in its own format version, name encoding, sub-format ID and container CRC
// setting.
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli.h"
#include "console.h"
#include "format.h"

namespace coffer::cli {
namespace {

using Setter = std::function<TCofferFrame*(TCofferFrame&)>;

// ---- Value parsing: every malformed value is a usage error, found before anything loads ----

bool ParseDecimal(std::string text, bool allowSign, int64_t& sValue, uint64_t& uValue,
                  bool& negative) {
  negative = false;
  if (!text.empty() && text[0] == '+') text.erase(0, 1);
  if (!text.empty() && text[0] == '-') {
    if (!allowSign) return false;
    negative = true;
  }
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  if (negative) {
    auto [p, ec] = std::from_chars(text.data(), end, sValue);
    return ec == std::errc() && p == end;
  }
  auto [p, ec] = std::from_chars(text.data(), end, uValue);
  return ec == std::errc() && p == end;
}

Setter IntegerSetter(const std::string& kind, const std::string& text) {
  const bool isSigned = kind[0] == 'i';
  const int bits = std::stoi(kind.substr(isSigned ? 3 : 4));
  int64_t s = 0;
  uint64_t u = 0;
  bool negative = false;
  bool ok = ParseDecimal(text, isSigned, s, u, negative);
  if (ok && isSigned) {
    const int64_t max =
        bits == 64 ? std::numeric_limits<int64_t>::max() : (int64_t{1} << (bits - 1)) - 1;
    const int64_t min = bits == 64 ? std::numeric_limits<int64_t>::min() : -max - 1;
    if (!negative) {
      ok = u <= static_cast<uint64_t>(max);
      s = static_cast<int64_t>(u);
    }
    ok = ok && s >= min && s <= max;
  } else if (ok) {
    ok = bits == 64 || u <= (uint64_t{1} << bits) - 1;
  }
  if (!ok) {
    throw UsageError("--" + kind + ": not an integer in the " + kind +
                     " range: " + Printable(text));
  }
  if (kind == "int8") return [s](TCofferFrame& f) { return f.SetInteger8(static_cast<int8_t>(s)); };
  if (kind == "int16") {
    return [s](TCofferFrame& f) { return f.SetInteger16(static_cast<int16_t>(s)); };
  }
  if (kind == "int32") {
    return [s](TCofferFrame& f) { return f.SetInteger32(static_cast<int32_t>(s)); };
  }
  if (kind == "int64") return [s](TCofferFrame& f) { return f.SetInteger64(s); };
  if (kind == "uint8") {
    return [u](TCofferFrame& f) { return f.SetIntegerU8(static_cast<uint8_t>(u)); };
  }
  if (kind == "uint16") {
    return [u](TCofferFrame& f) { return f.SetIntegerU16(static_cast<uint16_t>(u)); };
  }
  if (kind == "uint32") {
    return [u](TCofferFrame& f) { return f.SetIntegerU32(static_cast<uint32_t>(u)); };
  }
  return [u](TCofferFrame& f) { return f.SetIntegerU64(u); };
}

Setter FloatSetter(int bits, const std::string& text) {
  // strtod in the "C" locale: the tool never changes it, so "." is the decimal point.
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  bool ok = !text.empty() && end == text.c_str() + text.size() && errno != ERANGE;
  if (ok && bits == 32 && std::isfinite(value) && std::fabs(value) > FLT_MAX) ok = false;
  if (!ok) {
    throw UsageError("--float" + std::to_string(bits) +
                     ": not a number in range: " + Printable(text));
  }
  if (bits == 32) {
    return [value](TCofferFrame& f) { return f.SetFloat32(static_cast<float>(value)); };
  }
  return [value](TCofferFrame& f) { return f.SetFloat64(value); };
}

TDateTime ParseDateTime(const std::string& text) {
  const std::optional<TCalendarDateTime> date = ParseDateTimeText(text);
  if (!date) {
    throw UsageError("--datetime: expected YYYY-MM-DDTHH:MM:SS.mmm, got " + Printable(text));
  }
  return DateTimeFromCalendar(*date);
}

// Text whose characters must each fit one byte (UFID strings, language codes).
String SingleByteText(const std::string& option, const std::string& text) {
  String value = FromUtf8(text);
  for (char16_t c : value) {
    if (c > 0xFF) throw UsageError(option + ": only characters up to U+00FF can be stored");
  }
  return value;
}

Setter MakeSetter(const Options& o) {
  if (o.valueOptionCount != 1) {
    throw UsageError(o.valueOptionCount == 0 ? "give the value: one value option"
                                             : "give only one value option");
  }
  if ((o.mime || o.description) && !o.geob) {
    throw UsageError("--mime and --description go with --geob");
  }
  if (o.text) return [v = FromUtf8(*o.text)](TCofferFrame& f) { return f.SetText(v); };
  if (o.textUtf8) return [v = FromUtf8(*o.textUtf8)](TCofferFrame& f) { return f.SetTextUTF8(v); };
  if (o.textAnsi) return [v = FromUtf8(*o.textAnsi)](TCofferFrame& f) { return f.SetTextANSI(v); };
  if (o.url) return [v = FromUtf8(*o.url)](TCofferFrame& f) { return f.SetURL(v); };
  if (o.intValue) return IntegerSetter(o.intKind, *o.intValue);
  if (o.floatValue) return FloatSetter(o.floatBits, *o.floatValue);
  if (o.datetime) {
    return [v = ParseDateTime(*o.datetime)](TCofferFrame& f) { return f.SetDateTime(v); };
  }
  if (o.guid) {
    TGUID guid;
    if (!StringToGUID(FromUtf8(*o.guid), guid)) {
      throw UsageError("--guid: not a GUID: " + Printable(*o.guid));
    }
    return [guid](TCofferFrame& f) { return f.SetGUID(guid); };
  }
  if (o.bytesFrom) {
    return [file = *o.bytesFrom](TCofferFrame& f) -> TCofferFrame* {
      if (!FileExists(FromUtf8(file))) Fail("--bytes-from: no such file: " + Printable(file));
      // A window onto the file: the save copies its bytes once, a block at a time, so a
      // file of any size costs no memory.
      f.SetStreamVirtualFromFile(FromUtf8(file));
      f.FrameType = cfftBinary;
      return &f;
    };
  }
  if (o.geob) {
    const String file = FromUtf8(*o.geob);
    const String mime = FromUtf8(o.mime.value_or("application/octet-stream"));
    const String description = FromUtf8(o.description.value_or(""));
    // The file stays open until the save, which copies it after the header a block at a
    // time, as --bytes-from does: a file of any size costs no memory.
    auto source = std::make_shared<std::unique_ptr<TFileStream>>();
    return [file, mime, description, source, shown = *o.geob](TCofferFrame& f) -> TCofferFrame* {
      if (!FileExists(file)) Fail("--geob: no such file: " + Printable(shown));
      *source = std::make_unique<TFileStream>(file, fmOpenRead | fmShareDenyWrite);
      return f.SetGEOBStream(mime, ExtractFileName(file), description, source->get());
    };
  }
  if (!o.info.empty()) {
    return [d = FromUtf8(o.info[0]), t = FromUtf8(o.info[1])](TCofferFrame& f) {
      return f.SetTextInformation(d, t);
    };
  }
  if (!o.comment.empty()) {
    const String code = SingleByteText("--comment LANG", o.comment[0]);
    if (code.size() > 3) throw UsageError("--comment: LANG has at most 3 characters");
    TLanguageID language{};
    for (size_t i = 0; i < code.size(); ++i) language[i] = static_cast<uint8_t>(code[i]);
    return [language, d = FromUtf8(o.comment[1]), t = FromUtf8(o.comment[2])](TCofferFrame& f) {
      return f.SetComment(t, language, d);
    };
  }
  if (!o.wxxx.empty()) {
    return [d = FromUtf8(o.wxxx[0]), url = FromUtf8(o.wxxx[1])](TCofferFrame& f) {
      return f.SetUserDefinedURLLink(url, d);
    };
  }
  const String owner = SingleByteText("--ufid", o.ufid.at(0));
  const String id = SingleByteText("--ufid", o.ufid.at(1));
  return [owner, id](TCofferFrame& f) { return f.SetUFID(owner, id); };
}

// The frame at the path, created with its missing parents. Every step looks up and creates
// in the one grouping context, so that a later lookup of the same path finds the frame.
TCofferFrame& FrameForWriting(TCoffer& coffer, const std::vector<String>& parts, int64_t group) {
  TCofferFramesBase* list = &coffer;
  TCofferFrame* frame = nullptr;
  for (const String& part : parts) {
    const int64_t saved = list->GetGroupingContext();
    list->SetGroupingContext(group);
    frame = list->FrameExistsOrAdd(part);
    list->SetGroupingContext(saved);
    list = frame;
  }
  return *frame;
}

// Frames a transform works on: those named (each once), or every frame at every depth.
std::vector<TCofferFrame*> Targets(TCoffer& coffer, const Options& options) {
  std::vector<TCofferFrame*> frames;
  if (options.paths.empty()) {
    ForEachFrame(coffer, [&frames](TCofferFrame& frame) { frames.push_back(&frame); });
    return frames;
  }
  for (const std::string& path : options.paths) {
    TCofferFrame* frame = &FindFrameOrFail(coffer, path, options.group);
    if (std::find(frames.begin(), frames.end(), frame) == frames.end()) frames.push_back(frame);
  }
  return frames;
}

// "coffer: note: 2 encrypted frames left uncompressed" for a count above 0.
void Note(int64_t count, const char* noun, const char* what) {
  if (count > 0) std::fprintf(stderr, "coffer: note: %s %s\n", Counted(count, noun).c_str(), what);
}

// The key: the bytes of --key-file (one trailing line break dropped), or the text of
// COFFER_KEY, or text asked for without echo when standard input is a terminal. It is never
// printed, not even in messages.
void LoadKey(const Options& options, TCofferKeyRing& keys) {
  if (!options.keyFile.empty()) {
    try {
      keys.SetKeyFromFile(FromUtf8(options.keyFile));
    } catch (const Exception& e) {
      Fail("cannot read the key file " + Printable(options.keyFile) + ": " + ReasonOf(e));
    }
  } else if (const std::optional<std::string> env = EnvironmentVariable("COFFER_KEY")) {
    keys.SetKeyText(FromUtf8(*env));
  } else if (const std::optional<String> typed = ReadHiddenLine("Key: ")) {
    keys.SetKeyText(*typed);
  } else {
    Fail("no key: set COFFER_KEY, pass --key-file FILE or type it at a terminal");
  }
  if (keys.Empty()) Fail("the key is empty");
}

// A text key that a method cannot keep whole is still used as that method reads it, as
// stored files expect; the user hears that other texts would open the same frames.
void WarnIfKeyLossy(const TCofferKeyRing& keys, const TGUID& method) {
  if (keys.KeyKeptBy(method)) return;
  const std::optional<TCofferCryptClassInfo> info = FindCryptClass(method);
  std::fprintf(stderr,
               "coffer: warning: %s takes its key in the ANSI code page, which lacks some "
               "characters of this key: they all count as '?'. Use a key file or aes.\n",
               info ? info->DisplayName.c_str() : "this method");
}

// The container a command edits; a damaged one is refused unless the options accept it.
std::unique_ptr<TCoffer> LoadForEditing(const Options& options) {
  auto coffer = OpenForEditing(options.file, options.waitSeconds);
  RequireIntact(*coffer, options);
  return coffer;
}

// What compressing or decompressing says and does.
struct CompressionChange {
  bool compress;
  const char* encrypted;  // why a named encrypted frame is refused
  const char* failed;     // what went wrong with a frame
  const char* leftAlone;  // the encrypted frames it skipped
};

// Compressing and decompressing leave encrypted frames alone, and refuse a named one:
// nothing records the order of the transforms, so compressed ciphertext could not be
// undone by the usual decrypt-then-decompress, nor a decompression run under a cipher.
int ChangeCompression(const Options& options, const CompressionChange& change) {
  auto coffer = LoadForEditing(options);
  // One limit for everything the command inflates, and the inflated payloads wait for the
  // save in temporary files rather than in memory.
  coffer->MaxInflateSize = options.maxInflate;
  coffer->InflateToTemporaryFiles = true;
  int64_t budget = options.maxInflate;
  const bool named = !options.paths.empty();
  int64_t changed = 0, encrypted = 0, notSmaller = 0;
  // The frames to change, in order, up to a named encrypted one, which ends the command
  // once those before it are done.
  std::vector<TCofferFrame*> due;
  const TCofferFrame* refused = nullptr;
  for (TCofferFrame* frame : Targets(*coffer, options)) {
    if (change.compress ? frame->Compressed || frame->StoredSize() == 0 : !frame->Compressed) {
      continue;
    }
    if (frame->Encrypted) {
      if (named) {
        refused = frame;
        break;
      }
      ++encrypted;
      continue;
    }
    due.push_back(frame);
  }
  const auto pathOf = [&due](size_t i) { return Printable(Utf8(FramePath(*due[i]))); };
  if (change.compress) {
    // Without force, a frame is left as it is when compressing would not make it smaller.
    TCofferFramesBase::CompressFrames(
        due, !options.force, options.threads, [&](size_t i, TCompressResult result) {
          if (result == TCompressResult::kFailed) Fail(pathOf(i) + change.failed);
          ++(result == TCompressResult::kNotSmaller ? notSmaller : changed);
        });
  } else {
    TCofferFramesBase::DeCompressFrames(
        due, budget, options.threads,
        [&](size_t i, bool done) {
          if (!done) Fail(pathOf(i) + change.failed);
          ++changed;
        },
        [&](size_t i, const Exception& e) { FailInflating(*due[i], Utf8(FramePath(*due[i])), e); });
  }
  if (refused != nullptr) Fail(Printable(Utf8(FramePath(*refused))) + change.encrypted);
  Note(encrypted, "encrypted frame", change.leftAlone);
  Note(notSmaller, "frame",
       "left uncompressed, as compressing gains nothing (--force compresses regardless)");
  if (changed > 0) SaveContainer(*coffer, options.file);
  return kExitOK;
}

// A failed encryption or decryption (what) of a frame ends the command.
void RequireCryptOK(const TCofferFrame& frame, const char* what, int result) {
  if (result != kCryptOK) {
    Fail(Printable(Utf8(FramePath(frame))) + ": " + what + " failed: " + CryptResultToText(result));
  }
}

}  // namespace

int CmdNew(const Options& options) {
  if (options.id.empty() || options.id.size() > 4) {
    throw UsageError("--id: give 1 to 4 characters");
  }
  for (char c : options.id) {
    if (c < 0x20 || c > 0x7E) throw UsageError("--id: only printable ASCII characters");
  }
  if (FileExists(FromUtf8(options.file)) && !options.force) {
    Fail(Printable(options.file) + " exists (use --force to replace it)");
  }
  TCoffer coffer(FromUtf8(options.id));
  coffer.MajorVersion = static_cast<uint8_t>(options.formatVersion);
  coffer.FrameNameEncoding = options.utf8Names ? cffneUTF8 : cffneUnicode;
  coffer.CRC.WriteCRC = options.crc;
  WriteHeaderOnly(coffer, options.file);
  return kExitOK;
}

int CmdSet(const Options& options) {
  RefuseStandardStream(options.file);
  const Setter setter = MakeSetter(options);
  const std::vector<String> parts = SplitPath(options.path);
  TCofferKeyRing keys;
  auto apply = [&](TCoffer& coffer) {
    TCofferFrame& frame = FrameForWriting(coffer, parts, options.group);
    // The new value keeps the frame's seal: compressed again, and encrypted again with the
    // frame's own method, for which a key is asked only then.
    if (frame.Encrypted && keys.Empty()) {
      LoadKey(options, keys);
      WarnIfKeyLossy(keys, frame.EncryptionIDGUID);
    }
    std::string problem;
    if (WriteKeepingSeal(frame, setter, &keys, problem) == nullptr)
      Fail(Printable(options.path) + ": " + problem);
    if (options.crc) frame.CRCWrite = true;
  };
  if (!FileExists(FromUtf8(options.file))) {
    // A new file is created only where none stands by the time it is complete: when another
    // process created it meanwhile, this edit goes into that file like any other.
    TCoffer coffer(u"EXMP");
    apply(coffer);
    if (SaveNewContainer(coffer, options.file)) return kExitOK;
  }
  auto coffer = LoadForEditing(options);
  apply(*coffer);
  SaveContainer(*coffer, options.file);
  return kExitOK;
}

int CmdRm(const Options& options) {
  auto coffer = LoadForEditing(options);
  FindFrameOrFail(*coffer, options.path, options.group).Delete();
  SaveContainer(*coffer, options.file);
  return kExitOK;
}

int CmdCompress(const Options& options) {
  return ChangeCompression(options, {true, ": encrypted; compress before encrypting",
                                     ": compression failed", "left uncompressed"});
}

int CmdDecompress(const Options& options) {
  return ChangeCompression(options,
                           {false, ": encrypted; decrypt it first",
                            ": the compressed payload cannot be decompressed", "left compressed"});
}

int CmdEncrypt(const Options& options) {
  TCofferKeyRing keys;
  LoadKey(options, keys);
  auto coffer = LoadForEditing(options);
  const std::string method = options.method.value_or(std::string(kDefaultCryptClassName));
  const std::optional<TCofferCryptClassInfo> info = FindCryptClass(method);
  TCofferCryptBase* crypt = keys.CryptFor(method);
  if (!info || crypt == nullptr) Fail("unknown encryption method " + Printable(method));
  std::vector<TCofferFrame*> due;
  for (TCofferFrame* frame : Targets(*coffer, options)) {
    if (!frame->Encrypted && frame->StoredSize() != 0) due.push_back(frame);
  }
  if (due.empty()) return kExitOK;
  if (!info->Secure) {
    // Said once, whatever the number of frames: weak ciphers are kept for old containers.
    std::fprintf(stderr,
                 "coffer: warning: %s is not secure: it keeps the data from casual "
                 "eyes, not from an attacker\n",
                 info->DisplayName.c_str());
  }
  WarnIfKeyLossy(keys, info->GUID);
  TCofferFramesBase::EncryptFrames(
      due, [crypt](const TCofferFrame&) { return crypt; }, options.threads,
      [&due](size_t i, TCofferCryptResult result) {
        RequireCryptOK(*due[i], "encryption", result);
      });
  SaveContainer(*coffer, options.file);
  return kExitOK;
}

int CmdDecrypt(const Options& options) {
  TCofferKeyRing keys;
  LoadKey(options, keys);
  auto coffer = LoadForEditing(options);
  std::vector<TCofferFrame*> due;
  for (TCofferFrame* frame : Targets(*coffer, options)) {
    if (frame->Encrypted) due.push_back(frame);
  }
  if (due.empty()) return kExitOK;
  // Each frame is decrypted with the method its record names; a --method that differs is
  // refused, naming the frame's method, before anything changes.
  std::map<const TCofferFrame*, TCofferCryptBase*> cryptOf;
  std::vector<TGUID> warned;
  for (TCofferFrame* frame : due) {
    std::string problem;
    TCofferCryptBase* crypt = keys.CryptToRead(*frame, options.method.value_or(""), problem);
    if (crypt == nullptr) Fail(Printable(Utf8(FramePath(*frame))) + ": " + problem);
    if (std::find(warned.begin(), warned.end(), crypt->EncryptionIDGUID) == warned.end()) {
      warned.push_back(crypt->EncryptionIDGUID);
      WarnIfKeyLossy(keys, crypt->EncryptionIDGUID);
    }
    cryptOf[frame] = crypt;
  }
  TCofferFramesBase::DecryptFrames(
      due, [&cryptOf](const TCofferFrame& frame) { return cryptOf.at(&frame); }, options.threads,
      [&due](size_t i, TCofferCryptResult result) {
        RequireCryptOK(*due[i], "decryption", result);
      });
  SaveContainer(*coffer, options.file);
  return kExitOK;
}

}  // namespace coffer::cli
