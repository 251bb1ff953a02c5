// SPDX-License-Identifier: MIT
// The file system as one object: every file the library opens, creates or replaces goes
// through one, so that a program can watch its file operations and a test can make any of
// them fail.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "coffer/CofferExport.h"
#include "coffer/platform/files.h"
#include "coffer/platform/replace.h"
#include "coffer/platform/stream.h"

namespace coffer {

// Failures raise Exception with the step, the file and the system's reason, as TFileStream
// and TFileReplacement do.
class COFFER_EXPORT TFileSystem {
 public:
  TFileSystem() = default;
  virtual ~TFileSystem() = default;
  TFileSystem(const TFileSystem&) = delete;
  TFileSystem& operator=(const TFileSystem&) = delete;

  // An existing file opened with a file-open word (see TFileStream), waiting up to
  // waitMilliseconds for a conflicting open to go away.
  virtual std::unique_ptr<TFileStream> Open(const String& fileName, uint16_t mode,
                                            int64_t waitMilliseconds = 0);
  // A new file, or an existing one truncated, for reading and writing.
  virtual std::unique_ptr<TFileStream> Create(const String& fileName);
  // An atomic replacement of target (see TFileReplacement for the arguments and guarantees).
  virtual std::unique_ptr<TFileReplacement> Replace(const String& target, bool mayReplace = true,
                                                    const String& holder = String(),
                                                    bool regularFilesOnly = false);
  // Puts what was written to file on the disk.
  virtual void Flush(TFileStream& file);
  // Renames oldName to newName, replacing it in one step when it exists.
  virtual void Rename(const String& oldName, const String& newName);
  virtual void Remove(const String& fileName);
  // What stands at the name, links followed (never raises but std::bad_alloc).
  virtual TFileKind Stat(const String& fileName);
};

// The system's own file system, shared by all.
COFFER_EXPORT std::shared_ptr<TFileSystem> PlatformFileSystem();

// What a call to a file system, or to a stream or replacement it made, does.
enum class TFileCall {
  Open,
  Create,
  Replace,
  Read,
  Write,
  Flush,
  Close,
  Rename,
  FlushFolder,
  Remove,
  Stat
};

// For tests of failure handling: a file system that passes every call on to another one and
// makes a chosen call fail as the system would, with an I/O error. Calls are counted from 1
// across all kinds: opening, creating and starting a replacement, each read and write of a
// stream they made, a replacement's Commit steps (flush, close, rename, then flushing the
// folder) and the file system's own Flush, Rename, Remove and Stat. It must outlive the
// streams it made. Not for concurrent use.
class COFFER_EXPORT TFaultyFileSystem : public TFileSystem {
 public:
  // How the chosen call fails: raising, or (for a read of more than one byte) returning
  // half the bytes asked for, as a read that a signal interrupts may.
  enum class TFault { kFail, kShortRead };

  explicit TFaultyFileSystem(std::shared_ptr<TFileSystem> inner = PlatformFileSystem());

  // Makes call number nth (counted from now, from 1) fail; 0 fails nothing. A short read
  // chosen for a call that is not a read fails that call.
  void FailCall(int64_t nth, TFault fault = TFault::kFail);
  // The same, counting the calls of one kind only.
  void FailCall(TFileCall kind, int64_t nth, TFault fault = TFault::kFail);
  // The calls made since the last FailCall, in order.
  const std::vector<TFileCall>& Calls() const { return FCalls; }
  // Whether the chosen call came.
  bool Injected() const { return FInjected; }

  std::unique_ptr<TFileStream> Open(const String& fileName, uint16_t mode,
                                    int64_t waitMilliseconds = 0) override;
  std::unique_ptr<TFileStream> Create(const String& fileName) override;
  std::unique_ptr<TFileReplacement> Replace(const String& target, bool mayReplace = true,
                                            const String& holder = String(),
                                            bool regularFilesOnly = false) override;
  void Flush(TFileStream& file) override;
  void Rename(const String& oldName, const String& newName) override;
  void Remove(const String& fileName) override;
  TFileKind Stat(const String& fileName) override;

  // Counts a call of kind; true when it is the one to fail (shortRead then tells a short
  // read from a failure). For the streams this file system makes.
  bool Fails(TFileCall kind, bool* shortRead = nullptr);
  // The exception an injected failure raises.
  [[noreturn]] static void Raise(const char* step, const String& fileName);

 private:
  std::shared_ptr<TFileSystem> FInner;
  std::vector<TFileCall> FCalls;
  int64_t FFailAt = 0;
  int64_t FCounted = 0;
  std::optional<TFileCall> FOnly;
  TFault FFault = TFault::kFail;
  bool FInjected = false;
};

}  // namespace coffer
