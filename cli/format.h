// SPDX-License-Identifier: MIT
// Output formatting of the coffer tool: frame values as text (the "Content" column of ls and
// the typed values of get and dump) and the --json documents of info, ls and dump.
#pragma once

#include <coffer/Coffer.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace coffer::cli {

// Keys keep the order they are written in.
using Json = nlohmann::ordered_json;

std::string Utf8(std::u16string_view text);
// Control characters (C0, DEL and C1) as escapes, so that a file's text cannot drive the
// terminal: text output of ls, dump and verify passes through this.
std::string Printable(std::string_view utf8);
// "1 byte", "2 bytes": a count with its noun, plural taken as noun + "s" unless given.
std::string Counted(int64_t count, const char* noun, const char* plural = nullptr);
// "0x1A2B3C4D".
std::string HexCRC(uint32_t crc);
// The four ID bytes, each as the character with that code.
std::string IDText(const TCFFID& id);
// "compressed,encrypted,crc", or "-" for none.
std::string FlagsText(const TCofferFrame& frame);
// "(compressed)", "(encrypted)", "(compressed, encrypted)", or empty for a plain payload.
std::string StoredFormNote(const TCofferFrame& frame);

// The most UTF-16 code units of each string of a value that ls and dump show, and that any
// command reads of an embedded file's header strings: a longer string shows its beginning
// and its length, so that a value of any size costs a bounded amount of memory.
inline constexpr int64_t kPreviewLength = 256;

// Receives a command's text a piece at a time.
using TextSink = std::function<void(std::string_view)>;

// The "Content" column of ls: the tutorial's formatting by type, texts cut to
// kPreviewLength. A compressed or encrypted payload shows StoredFormNote instead of decoding
// stored bytes.
std::string ContentColumn(TCofferFrame& frame);
// The value dump prints: as ContentColumn, but floats in the shortest text that reads back
// to the same number, date-times as the stored 23-character text, and embedded files with
// their file name, MIME type, size and description.
std::string ValueText(TCofferFrame& frame);
// The same value with its texts whole, written a piece at a time (get, dump --full).
void WriteValueText(TCofferFrame& frame, const TextSink& write);

// "cfftText" ..., "custom" above the last type.
const char* JsonTypeName(uint8_t frameType);
// Writes a frame's JSON object, its value whole but a piece at a time. With openFrames it
// ends in its open "frames" array (its last key), for the caller to fill and close with
// "]}"; else "frames" is null and the object closed.
void WriteFrameJson(TCofferFrame& frame, const std::string& path, bool openFrames,
                    const TextSink& write);
// The version of the --json documents' layout (coffer-dump.schema.json), their first key.
inline constexpr int kJsonSchemaVersion = 1;
// The container's header keys; "frames" is null for the caller to fill.
Json ContainerJson(TCoffer& coffer);
// Serialises a document on one line; text that is not valid UTF-8 never reaches the output.
std::string DumpJson(const Json& document);

}  // namespace coffer::cli
