// SPDX-License-Identifier: MIT
// Shared declarations of the coffer tool: the parsed command line, the failures that end a
// command with an exit status, and the helpers that load, check and save containers.
#pragma once

#include <coffer/Coffer.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "inspect.h"

namespace coffer::cli {

// Exit statuses of the tool.
inline constexpr int kExitOK = 0;
inline constexpr int kExitMismatch = 1;   // verify found a mismatch
inline constexpr int kExitUsage = 2;      // bad command line; the usage goes to stderr
inline constexpr int kExitContainer = 3;  // the container could not be read or written
inline constexpr int kExitFailure = 4;    // anything else

// Ends the command with an exit status and a one-line message on stderr.
class CommandError : public std::runtime_error {
 public:
  CommandError(int exitCode, const std::string& message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const { return exitCode_; }

 private:
  int exitCode_;
};

// A command line that parsed but makes no sense; main prints the command's usage after it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Fail(const std::string& message);
// The system's words of a file error ("No such file or directory"), else the whole message.
std::string ReasonOf(const Exception& e);

// Everything any command may take; each command reads the fields it declared.
struct Options {
  std::string file;
  std::string path;                // one PATH (ls, cat, get, extract, set, rm)
  std::vector<std::string> paths;  // PATH... (compress, decompress, encrypt, decrypt)
  int64_t group = 0;
  bool json = false;
  bool recursive = false;
  bool full = false;   // dump: texts whole, not their beginning
  std::string output;  // extract -o
  bool force = false;  // extract, new: replace an existing file
  bool acceptDamage = false;
  double waitSeconds = 0;  // edits: how long to wait for another process editing the file
  int64_t maxInflate = kDefaultMaxInflateSize;  // get, decompress: in-memory inflation limit
  int threads = 0;  // compress, decompress, encrypt, decrypt, verify (-j); 0: one per core

  // new
  std::string id = "EXMP";
  int formatVersion = 3;
  bool utf8Names = false;
  bool crc = false;  // new: container CRC; set: frame CRC

  // set: exactly one value option; multi-argument options hold their arguments in order
  std::optional<std::string> text, textUtf8, textAnsi, url, datetime, guid, bytesFrom, geob;
  std::optional<std::string> intValue;  // with intKind
  std::string intKind;                  // "int8" ... "uint64"
  std::optional<std::string> floatValue;
  int floatBits = 64;
  std::optional<std::string> mime, description;
  std::vector<std::string> info, comment, wxxx, ufid;
  int valueOptionCount = 0;

  // encrypt, decrypt
  std::optional<std::string> method;  // a registered crypting class: "aes", "des", ...
  std::string keyFile;
};

// ---- Containers ---------------------------------------------------------------------------

// FILE or OUT naming standard input or standard output.
inline constexpr const char* kStandardStream = "-";

// A usage error for FILE '-' in an edit (exit status 2).
void RefuseStandardStream(const std::string& file);

// Opens FILE ('-': standard input) for reading commands with the container CRC validated; exit
// status 3 with the library's message when that fails. Payloads stay in the file and are read when
// asked for, so that a container of any size costs memory by its frame count. The container CRC
// setting is carried over to the next save. Without scanCRC the container CRC is not read at open:
// TCoffer::Verify with frame CRCs checks it in the same pass as the frames. The file is opened
// as a reader (kReaderOpenMode): on POSIX it holds no editor off, and an edit saved meanwhile
// leaves it reading the file as it was.
std::unique_ptr<TCoffer> OpenContainer(const std::string& file, bool scanCRC = true,
                                       double waitSeconds = 0);

// Opens FILE for an edit: payloads stay in the file until the save copies them, and the file
// is locked against other editors (this tool, the library, the automation server) from here
// until the save has put the new file in place, so that no edit's update is ever lost. Waits
// up to waitSeconds for another editor, then fails with exit status 3 ("in use by another
// process").
std::unique_ptr<TCoffer> OpenForEditing(const std::string& file, double waitSeconds);

// Saves through SaveToFile (the old file is replaced only by a complete new one); a container
// without frames is written as its header alone. Exit status 3 on failure.
void SaveContainer(TCoffer& coffer, const std::string& file);

// Saves a container to FILE that must not exist (through a symbolic link that leads nowhere
// yet: to the file it names): false, with nothing written, when a file stands there by the
// time the new one is complete. Exit status 3 on any other failure.
bool SaveNewContainer(TCoffer& coffer, const std::string& file);

// Writes the header of a container without frames to a temporary file and renames it over
// FILE ('-': to standard output); an opened source of the container is let go only once the
// new file is in place.
void WriteHeaderOnly(TCoffer& coffer, const std::string& file);

// Edits refuse a damaged container unless told to accept the damage: saving would drop the
// unreadable rest and give damaged payloads fresh CRCs.
void RequireIntact(TCoffer& coffer, const Options& options);

// ---- Frames and paths ---------------------------------------------------------------------

// Splits a "->" path; a usage error for an empty or invalid part or one too deep to read back.
std::vector<String> SplitPath(const std::string& path);
// The frame at PATH in the grouping context, or an exit-4 failure naming the path.
TCofferFrame& FindFrameOrFail(TCoffer& coffer, const std::string& path, int64_t group);

// ---- Output -------------------------------------------------------------------------------

// Writes bytes to stdout; raises a failure when stdout cannot take them.
void WriteStdout(const void* data, size_t size);
void WriteStdout(const std::string& text);
// The stream's bytes from its start, one block at a time.
void WriteStdout(TStream& data);

// Command output straight to stdout.
class StdoutOutput : public Output {
 public:
  void Write(std::string_view text) override { WriteStdout(text.data(), text.size()); }
};

// Standard output as a write-only stream, for library calls that write to a stream.
class StdoutStream : public TStream {
 public:
  int64_t Read(void*, int64_t) override { return 0; }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  const char* ClassName() const override { return "StdoutStream"; }

 private:
  int64_t written_ = 0;
};

// Calls use with the stream's bytes from its start, one block at a time.
void ForEachBlock(TStream& data, const std::function<void(const char* bytes, size_t size)>& use);

// Writes the stream's bytes to a new file, never replacing an existing one unless force;
// the file appears complete or not at all.
void WriteNewFile(const std::string& fileName, TStream& data, bool force);
// The same with the bytes that write puts into the file's stream.
void WriteNewFile(const std::string& fileName, bool force,
                  const std::function<void(TStream& out)>& write);

// Decompresses a frame's payload in place, within what is left of budget (the container's
// MaxInflateSize for the whole command), and takes what it inflated off budget; a failure or
// a payload past the budget ends the command naming the path, and the frame stays as it was.
// Ends the command for a payload of path that inflating refused (error), naming the limit.
[[noreturn]] void FailInflating(const TCofferFrame& frame, const std::string& path,
                                const Exception& error);
void DecompressOrFail(TCofferFrame& frame, const std::string& path, int64_t& budget);

// ---- Commands -----------------------------------------------------------------------------

int CmdInfo(const Options& options);
int CmdLs(const Options& options);
int CmdDump(const Options& options);
int CmdCat(const Options& options);
int CmdGet(const Options& options);
int CmdExtract(const Options& options);
int CmdVerify(const Options& options);
int CmdNew(const Options& options);
int CmdSet(const Options& options);
int CmdRm(const Options& options);
int CmdCompress(const Options& options);
int CmdDecompress(const Options& options);
int CmdEncrypt(const Options& options);
int CmdDecrypt(const Options& options);

}  // namespace coffer::cli
