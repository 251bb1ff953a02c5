// SPDX-License-Identifier: MIT
// The platform's file system, and one that fails a chosen call for tests.
#include "coffer/platform/file_system.h"

#include "coffer/platform/text.h"
#include "platform/windows_api.h"

#ifndef _WIN32
#include <errno.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <system_error>
#include <utility>

namespace coffer {
namespace {

// Carries out file operations on the platform, and offers a wrapper file system that makes one
// chosen call fail so that error handling can be tested. The wrapper hands each operation to an
// inner file system after asking Fails, which logs the call, counts it and says whether its turn
// has come. Streams and replacements it opens are wrapped too and refer back to it, so their
// reads, writes and commit steps share the same count. It must therefore outlive them. FailCall
// arms the fault and starts a new count.
std::string LastSystemText() {
#ifdef _WIN32
  return std::system_category().message(static_cast<int>(GetLastError()));
#else
  return std::system_category().message(errno);
#endif
}

// The reason comes from the thread's last error, so call this straight after the step that failed.
[[noreturn]] void RaiseSystem(const char* step, const String& fileName) {
  throw Exception(std::string(step) + " " + QuotedFileName(fileName) + ". ", LastSystemText());
}

}  // namespace

// ---- The platform's ----------------------------------------------------------------------------

std::unique_ptr<TFileStream> TFileSystem::Open(const String& fileName, uint16_t mode,
                                               int64_t waitMilliseconds) {
  return std::make_unique<TFileStream>(fileName, mode, waitMilliseconds);
}

std::unique_ptr<TFileStream> TFileSystem::Create(const String& fileName) {
  return std::make_unique<TFileStream>(fileName, fmCreate);
}

std::unique_ptr<TFileReplacement> TFileSystem::Replace(const String& target, bool mayReplace,
                                                       const String& holder,
                                                       bool regularFilesOnly) {
  return std::make_unique<TFileReplacement>(target, mayReplace, holder, regularFilesOnly);
}

void TFileSystem::Flush(TFileStream& file) {
  // NativeHandle is virtual: a wrapped stream answers with the handle of its inner stream, so
  // flushing works on it too.
  const intptr_t handle = file.NativeHandle();
#ifdef _WIN32
  const bool flushed = FlushFileBuffers(reinterpret_cast<HANDLE>(handle)) != 0;
#else
  int rc;
  // A signal can interrupt fsync before it is done; that is not a failure, so the call is
  // repeated.
  do {
    rc = ::fsync(static_cast<int>(handle));
  } while (rc != 0 && errno == EINTR);
  const bool flushed = rc == 0;
#endif
  if (!flushed) RaiseSystem("Cannot flush file", file.FileName());
}

void TFileSystem::Rename(const String& oldName, const String& newName) {
  if (!RenameFile(oldName, newName)) RaiseSystem("Cannot rename file", oldName);
}

void TFileSystem::Remove(const String& fileName) {
  if (!RemoveFile(fileName)) RaiseSystem("Cannot delete file", fileName);
}

TFileKind TFileSystem::Stat(const String& fileName) { return FileKindOf(fileName); }

std::shared_ptr<TFileSystem> PlatformFileSystem() {
  // Built on the first call and shared from then on; C++ makes this initialisation safe when
  // several threads arrive at once.
  static const std::shared_ptr<TFileSystem> platform = std::make_shared<TFileSystem>();
  return platform;
}

// ---- The faulty one ----------------------------------------------------------------------------

namespace {

// A file stream that asks its file system before each read and write.
class TFaultyStream : public TFileStream {
 public:
  // The base is given handle -1 because the inner stream owns the real one. Bases are initialised
  // before members, so the file name is read before inner is moved away.
  TFaultyStream(std::unique_ptr<TFileStream> inner, TFaultyFileSystem& files)
      : TFileStream(-1, inner->FileName()), FInner(std::move(inner)), FFiles(files) {}

  int64_t Read(void* buffer, int64_t count) override {
    bool shortRead = false;
    // Requests for no bytes are neither logged nor counted, so they cannot use up the fault.
    if (count > 0 && FFiles.Fails(TFileCall::Read, &shortRead)) {
      // Raise throws, so going on means a short read: a request for 7 bytes asks the inner stream
      // for 3, and a request for 1 still asks for 1.
      if (!shortRead) TFaultyFileSystem::Raise("Cannot read from file", FileName());
      // Short, never empty: an empty read is the end of the file.
      return FInner->Read(buffer, count > 1 ? count / 2 : count);
    }
    return FInner->Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    // No shortRead is passed, so a write whose turn has come throws even when the fault is
    // kShortRead.
    if (count > 0 && FFiles.Fails(TFileCall::Write)) {
      TFaultyFileSystem::Raise("Cannot write to file", FileName());
    }
    return FInner->Write(buffer, count);
  }
  // Seeking and sizing go straight through and are not counted.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return FInner->Seek(offset, origin); }
  int64_t GetSize() override { return FInner->GetSize(); }
  void SetSize(int64_t newSize) override { FInner->SetSize(newSize); }
  intptr_t NativeHandle() const override { return FInner->NativeHandle(); }

 private:
  std::unique_ptr<TFileStream> FInner;
  TFaultyFileSystem& FFiles;
};

// A replacement whose writes and Commit steps can fail. A failed step discards the inner
// replacement, as a failure of the real step does: the target stays, the temporary goes.
class TFaultyReplacement : public TFileReplacement {
 public:
  // The base copies both names and the in-place flag from inner before the member initialiser
  // moves it.
  TFaultyReplacement(std::unique_ptr<TFileReplacement> inner, TFaultyFileSystem& files)
      : TFileReplacement(inner->FileName(), inner->TargetName(), inner->InPlace()),
        FInner(std::move(inner)),
        FFiles(files) {}

  int64_t Read(void* buffer, int64_t count) override {
    Require();
    // Unlike TFaultyStream, this read has no short form: the fault throws. The inner replacement
    // is kept, so the caller can still go on or give up.
    if (count > 0 && FFiles.Fails(TFileCall::Read)) {
      TFaultyFileSystem::Raise("Cannot read from file", FileName());
    }
    return FInner->Read(buffer, count);
  }
  int64_t Write(const void* buffer, int64_t count) override {
    Require();
    if (count > 0 && FFiles.Fails(TFileCall::Write)) {
      TFaultyFileSystem::Raise("Cannot write to file", FileName());
    }
    return FInner->Write(buffer, count);
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    Require();
    return FInner->Seek(offset, origin);
  }
  int64_t GetSize() override {
    Require();
    return FInner->GetSize();
  }
  void SetSize(int64_t newSize) override {
    Require();
    FInner->SetSize(newSize);
  }
  // After a failed commit step there is no inner replacement, and -1 says so without throwing.
  intptr_t NativeHandle() const override { return FInner ? FInner->NativeHandle() : -1; }

  void Commit() override {
    // A repeat after success does nothing, while a repeat after a failed step gets past this line
    // and throws in Require.
    if (Replaced()) return;
    Require();
    // The steps in the order the real Commit takes them; a device is only closed.
    if (!InPlace()) Step(TFileCall::Flush, "Cannot flush file");
    // For an ordinary target the calls counted are Flush, Close, Rename and FlushFolder; for one
    // written in place, Close alone.
    Step(TFileCall::Close, "Cannot close file");
    if (!InPlace()) Step(TFileCall::Rename, "Cannot replace file");
    // The inner Commit does all the real work at once, so a fault in any step above leaves the
    // target untouched.
    FInner->Commit();
    SetReplaced();
    // This fault comes after SetReplaced because the new content is already in place: the caller
    // gets an exception, yet Replaced stays true.
    if (!InPlace() && FFiles.Fails(TFileCall::FlushFolder)) {
      TFaultyFileSystem::Raise("Cannot flush the folder of file", TargetName());
    }
  }

 private:
  void Require() const {
    if (!FInner) throw Exception("Cannot write file " + QuotedFileName(TargetName()) + ".");
  }
  void Step(TFileCall kind, const char* what) {
    if (!FFiles.Fails(kind)) return;
    // Dropped before the throw, so later reads, writes, seeks and commits are stopped by Require.
    FInner.reset();
    TFaultyFileSystem::Raise(what, TargetName());
  }

  std::unique_ptr<TFileReplacement> FInner;
  TFaultyFileSystem& FFiles;
};

}  // namespace

// A null inner means the shared platform file system, so FInner can be used without a check.
TFaultyFileSystem::TFaultyFileSystem(std::shared_ptr<TFileSystem> inner)
    : FInner(inner ? std::move(inner) : PlatformFileSystem()) {}

// Arms one fault and forgets the earlier log and count. Counting starts at 1, so nth = 1 fails the
// next call, while 0 fails none.
void TFaultyFileSystem::FailCall(int64_t nth, TFault fault) {
  FCalls.clear();
  FFailAt = nth;
  FCounted = 0;
  FOnly.reset();
  FFault = fault;
  FInjected = false;
}

void TFaultyFileSystem::FailCall(TFileCall kind, int64_t nth, TFault fault) {
  // This must come first, since the other overload clears FOnly.
  FailCall(nth, fault);
  FOnly = kind;
}

// Every call is logged, but only those of the chosen kind are counted. With
// FailCall(TFileCall::Write, 2), the calls Open, Write, Read, Write leave the count at 0, 1, 1, 2
// and the last one fails. A third write makes it 3 and passes, so one arming gives one fault.
bool TFaultyFileSystem::Fails(TFileCall kind, bool* shortRead) {
  FCalls.push_back(kind);
  if (FOnly && *FOnly != kind) return false;
  if (++FCounted != FFailAt) return false;
  FInjected = true;
  if (shortRead != nullptr) *shortRead = FFault == TFault::kShortRead;
  return true;
}

// The reason is the fixed text for EIO, because no system call has failed and the last error would
// mean nothing.
void TFaultyFileSystem::Raise(const char* step, const String& fileName) {
  throw Exception(std::string(step) + " " + QuotedFileName(fileName) + ". ",
                  std::generic_category().message(EIO));
}

std::unique_ptr<TFileStream> TFaultyFileSystem::Open(const String& fileName, uint16_t mode,
                                                     int64_t waitMilliseconds) {
  if (Fails(TFileCall::Open)) Raise("Cannot open file", fileName);
  return std::make_unique<TFaultyStream>(FInner->Open(fileName, mode, waitMilliseconds), *this);
}

std::unique_ptr<TFileStream> TFaultyFileSystem::Create(const String& fileName) {
  // The fault comes before the inner call, so an existing file is not emptied by a create that is
  // meant to fail.
  if (Fails(TFileCall::Create)) Raise("Cannot create file", fileName);
  return std::make_unique<TFaultyStream>(FInner->Create(fileName), *this);
}

std::unique_ptr<TFileReplacement> TFaultyFileSystem::Replace(const String& target, bool mayReplace,
                                                             const String& holder,
                                                             bool regularFilesOnly) {
  if (Fails(TFileCall::Replace)) Raise("Cannot create file", target);
  return std::make_unique<TFaultyReplacement>(
      FInner->Replace(target, mayReplace, holder, regularFilesOnly), *this);
}

void TFaultyFileSystem::Flush(TFileStream& file) {
  // Shares its kind with the flush step of a replacement's Commit, so both advance the same count;
  // Rename does likewise.
  if (Fails(TFileCall::Flush)) Raise("Cannot flush file", file.FileName());
  FInner->Flush(file);
}

void TFaultyFileSystem::Rename(const String& oldName, const String& newName) {
  if (Fails(TFileCall::Rename)) Raise("Cannot rename file", oldName);
  FInner->Rename(oldName, newName);
}

void TFaultyFileSystem::Remove(const String& fileName) {
  if (Fails(TFileCall::Remove)) Raise("Cannot delete file", fileName);
  FInner->Remove(fileName);
}

TFileKind TFaultyFileSystem::Stat(const String& fileName) {
  // A failed stat answers as one of a file that cannot be looked at: nothing there.
  if (Fails(TFileCall::Stat)) return TFileKind::kMissing;
  return FInner->Stat(fileName);
}

}  // namespace coffer
