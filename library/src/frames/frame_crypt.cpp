// SPDX-License-Identifier: MIT
// Frame encryption with a crypting object: the container's current one, or one the caller
// passes. The new payload is complete before the old one is freed; on any failure the frame
// stays as it was. Every payload is bound to its frame (FrameCryptBinding), on both sides.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptBase.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "coffer/platform/error.h"
#include "coffer/platform/temporary.h"
#include "coffer/platform/text.h"
#include "src/base/parallel.h"
#include "src/frames/frame_binding.h"
#include "src/frames/frame_crypt_output.h"
#include "src/storage/frame_access.h"
#include "src/storage/parallel_frames.h"
#include "src/storage/payload_io.h"

namespace coffer {

TBytes FrameCryptBinding(const TCofferFrame& Frame) {
  const std::string path = UTF16ToUTF8(FramePath(Frame));
  if (path.size() > UINT32_MAX) throw Exception("Frame path too long to bind its encryption to.");
  const auto length = static_cast<uint32_t>(path.size());
  TBytes binding;
  binding.reserve(4 + path.size() + 1);
  for (int i = 0; i < 4; ++i) binding.push_back(static_cast<uint8_t>(length >> (8 * i)));
  binding.insert(binding.end(), path.begin(), path.end());
  binding.push_back(Frame.FrameType);
  return binding;
}

namespace {

constexpr const char* kCryptNotAssigned = "Crypting class object not assigned.";
constexpr const char* kCryptGUIDMismatch =
    "Crypting class object GUID not equal to frame crypting GUID.";

void RequireCrypt(const TCofferCryptBase* crypt) {
  if (crypt == nullptr) throw Exception(kCryptNotAssigned);
}

// A frame outside any container has no crypting object to fall back on: it is treated like
// a container whose Crypt is not assigned.
TCofferCryptBase* ContainerCrypt(const TCofferFrame& frame) {
  return frame.Root != nullptr ? frame.Root->Crypt.get() : nullptr;
}

using detail::CryptOutputFor;

// The crypting object's output becomes the frame's payload (a window goes, its source stays).
void InstallCrypted(TCofferFrame& frame, std::unique_ptr<TStream> output) {
  if (dynamic_cast<TTemporaryFileStream*>(output.get()) != nullptr) {
    const int64_t size = output->GetSize();
    std::unique_ptr<TTemporaryFileStream> file(
        static_cast<TTemporaryFileStream*>(output.release()));
    payload::TakeTemporaryFile(frame, std::move(file), size, detail::FrameAccess::FileSlot(frame));
    return;
  }
  output->Seek(0, soBeginning);
  frame.Stream = std::unique_ptr<TMemoryStream>(static_cast<TMemoryStream*>(output.release()));
}

// The payload a crypting object made replaces the frame's.
void CommitEncrypted(TCofferFrame& frame, const TCofferCryptBase& crypt,
                     std::unique_ptr<TStream> encrypted) {
  InstallCrypted(frame, std::move(encrypted));
  frame.EncryptionMethod = crypt.EncryptionID;
  frame.EncryptionIDGUID = crypt.EncryptionIDGUID;
  frame.Encrypted = true;
}

void CommitDecrypted(TCofferFrame& frame, std::unique_ptr<TStream> decrypted) {
  InstallCrypted(frame, std::move(decrypted));
  frame.Encrypted = false;
  frame.EncryptionMethod = 0;  // EncryptionIDGUID keeps naming the method last used
}

// What a worker made of one frame: the crypting result and, for 0, the new payload.
struct CryptedPayload {
  TCofferCryptResult result = kCryptEmptyInput;
  std::unique_ptr<TStream> output;
};

// EncryptFrames and DecryptFrames. Several frames at once where every crypting object can
// be cloned, each task with clones of its own; otherwise frame by frame with the objects
// themselves.
void CryptFrames(const std::vector<TCofferFrame*>& frames,
                 const TCofferFramesBase::TCryptOf& cryptOf, int threadsWanted, bool encrypt,
                 const std::function<void(size_t, TCofferCryptResult)>& onResult) {
  const auto report = [&onResult](size_t i, TCofferCryptResult result) {
    if (onResult) onResult(i, result);
  };
  const unsigned threads = detail::TransformThreadCount(threadsWanted);
  if (threads <= 1 || frames.size() < 2) {
    for (size_t i = 0; i < frames.size(); ++i) {
      TCofferCryptBase* crypt = cryptOf(*frames[i]);
      report(i, encrypt ? frames[i]->Encrypt(crypt) : frames[i]->Decrypt(crypt));
    }
    return;
  }

  // The objects, asked for in order; what the asking raises comes after the frames before.
  std::vector<TCofferCryptBase*> crypts;
  crypts.reserve(frames.size());
  std::exception_ptr askError;
  try {
    for (TCofferFrame* frame : frames) {
      TCofferCryptBase* crypt = cryptOf(*frame);
      RequireCrypt(crypt);
      crypts.push_back(crypt);
    }
  } catch (...) {
    askError = std::current_exception();
  }
  const size_t count = crypts.size();
  std::vector<TCofferCryptBase*> distinct;
  bool cloneable = count > 1;
  for (TCofferCryptBase* crypt : crypts) {
    if (!cloneable) break;
    if (std::find(distinct.begin(), distinct.end(), crypt) != distinct.end()) continue;
    distinct.push_back(crypt);
    cloneable = crypt->Clone() != nullptr;
  }
  if (!cloneable) {
    for (size_t i = 0; i < count; ++i) {
      report(i, encrypt ? frames[i]->Encrypt(crypts[i]) : frames[i]->Decrypt(crypts[i]));
    }
    if (askError) std::rethrow_exception(askError);
    return;
  }

  std::mutex cloning;  // Clone() is asked from one thread at a time
  const std::vector<TCofferFrame*> reached(frames.begin(), frames.begin() + count);
  const std::vector<size_t> runs = detail::RunsOfFrames(reached);
  const auto prepareRun = [&](size_t run) {
    std::vector<std::unique_ptr<TCofferCryptBase>> clones(distinct.size());
    return detail::PrepareRun<CryptedPayload>(runs[run], runs[run + 1], [&](size_t i) {
      const size_t which = static_cast<size_t>(
          std::find(distinct.begin(), distinct.end(), crypts[i]) - distinct.begin());
      if (clones[which] == nullptr) {
        std::lock_guard lock(cloning);
        clones[which] = distinct[which]->Clone();
      }
      const TCofferFrame& frame = *frames[i];
      CryptedPayload made;
      if (frame.Stream.IsEmpty()) return made;  // the object answers an empty input so
      const std::unique_ptr<TStream> reader = frame.Stream.OpenReader();
      made.output = CryptOutputFor(frame.StoredSize());
      // Only the names and kinds of the frame and its ancestors are read here; the calling
      // thread meanwhile changes nothing but payloads and encryption fields.
      const TBytes binding = FrameCryptBinding(frame);
      made.result = encrypt ? clones[which]->EncryptBound(reader.get(), made.output.get(), binding)
                            : clones[which]->DecryptBound(reader.get(), made.output.get(), binding);
      return made;
    });
  };
  detail::OrderedPipeline<detail::RunResult<CryptedPayload>> pipeline(
      threads, runs.size() - 1, 2 * static_cast<size_t>(threads), prepareRun);
  for (size_t run = 0; run + 1 < runs.size(); ++run) {
    detail::RunResult<CryptedPayload> result = pipeline.Take();
    for (size_t k = 0; k < result.items.size(); ++k) {
      const size_t i = runs[run] + k;
      CryptedPayload& made = result.items[k];
      if (made.result == kCryptOK) {
        if (encrypt) {
          CommitEncrypted(*frames[i], *crypts[i], std::move(made.output));
        } else {
          CommitDecrypted(*frames[i], std::move(made.output));
        }
      }
      report(i, made.result);
    }
    if (result.error) std::rethrow_exception(result.error);
  }
  if (askError) std::rethrow_exception(askError);
}

// The container's object for a frame, checked as Encrypt() and Decrypt() check it.
TCofferCryptBase* ContainerCryptFor(const TCofferFrame& frame, bool decrypting) {
  TCofferCryptBase* crypt = ContainerCrypt(frame);
  RequireCrypt(crypt);
  if (decrypting && crypt->EncryptionIDGUID != frame.EncryptionIDGUID) {
    throw Exception(kCryptGUIDMismatch);
  }
  return crypt;
}

// EncryptAllFrames and DecryptAllFrames: the frames not yet (or still) encrypted, each with
// the object cryptOf answers.
void CryptAllFrames(TCofferFramesBase& list, const TCofferFramesBase::TCryptOf& cryptOf,
                    bool encrypt) {
  const auto wanted = [encrypt](const TCofferFrame& f) { return f.Encrypted != encrypt; };
  const unsigned threads = detail::TransformThreadsOf(list);
  if (threads <= 1) {
    ForEachFrame(list, [&](TCofferFrame& frame) {
      if (!wanted(frame)) return;
      if (encrypt) {
        frame.Encrypt(cryptOf(frame));
      } else {
        frame.Decrypt(cryptOf(frame));
      }
    });
    return;
  }
  CryptFrames(detail::FramesToTransform(list, wanted), cryptOf, static_cast<int>(threads), encrypt,
              {});
}

}  // namespace

TCofferCryptResult TCofferFrame::Encrypt() {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  return Encrypt(crypt);
}

TCofferCryptResult TCofferFrame::Decrypt() {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  if (crypt->EncryptionIDGUID != EncryptionIDGUID) throw Exception(kCryptGUIDMismatch);
  return Decrypt(crypt);
}

TCofferCryptResult TCofferFrame::EncryptFromStream(TStream* InputStream) {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  return EncryptFromStream(crypt, InputStream);
}

TCofferCryptResult TCofferFrame::DecryptToStream(TStream* OutputStream) {
  TCofferCryptBase* crypt = ContainerCrypt(*this);
  RequireCrypt(crypt);
  if (crypt->EncryptionIDGUID != EncryptionIDGUID) throw Exception(kCryptGUIDMismatch);
  return DecryptToStream(crypt, OutputStream);
}

TCofferCryptResult TCofferFrame::Encrypt(TCofferCryptBase* Crypt) {
  RequireCrypt(Crypt);
  return EncryptFromStream(Crypt, Stream.get());
}

TCofferCryptResult TCofferFrame::EncryptFromStream(TCofferCryptBase* Crypt, TStream* InputStream) {
  RequireCrypt(Crypt);
  std::unique_ptr<TStream> encrypted =
      CryptOutputFor(InputStream != nullptr ? InputStream->GetSize() : 0);
  const TCofferCryptResult result =
      Crypt->EncryptBound(InputStream, encrypted.get(), FrameCryptBinding(*this));
  if (result != 0) return result;
  CommitEncrypted(*this, *Crypt, std::move(encrypted));
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::Decrypt(TCofferCryptBase* Crypt) {
  RequireCrypt(Crypt);
  std::unique_ptr<TStream> decrypted = CryptOutputFor(StoredSize());
  const TCofferCryptResult result =
      Crypt->DecryptBound(Stream.get(), decrypted.get(), FrameCryptBinding(*this));
  if (result != 0) return result;
  CommitDecrypted(*this, std::move(decrypted));
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::DecryptToStream(TCofferCryptBase* Crypt, TStream* OutputStream) {
  RequireCrypt(Crypt);
  return Crypt->DecryptBound(Stream.get(), OutputStream, FrameCryptBinding(*this));
}

void TCofferFramesBase::EncryptAllFrames() {
  CryptAllFrames(
      *this, [](const TCofferFrame& frame) { return ContainerCryptFor(frame, false); }, true);
}

void TCofferFramesBase::DecryptAllFrames() {
  CryptAllFrames(
      *this, [](const TCofferFrame& frame) { return ContainerCryptFor(frame, true); }, false);
}

void TCofferFramesBase::EncryptAllFrames(TCofferCryptBase* Crypt) {
  CryptAllFrames(
      *this, [Crypt](const TCofferFrame&) { return Crypt; }, true);
}

void TCofferFramesBase::DecryptAllFrames(TCofferCryptBase* Crypt) {
  CryptAllFrames(
      *this, [Crypt](const TCofferFrame&) { return Crypt; }, false);
}

void TCofferFramesBase::EncryptFrames(
    const std::vector<TCofferFrame*>& Frames, const TCryptOf& CryptOf, int Threads,
    const std::function<void(size_t Index, TCofferCryptResult Result)>& OnResult) {
  CryptFrames(Frames, CryptOf, Threads, true, OnResult);
}

void TCofferFramesBase::DecryptFrames(
    const std::vector<TCofferFrame*>& Frames, const TCryptOf& CryptOf, int Threads,
    const std::function<void(size_t Index, TCofferCryptResult Result)>& OnResult) {
  CryptFrames(Frames, CryptOf, Threads, false, OnResult);
}

void TCoffer::AssignCryptingClass(std::unique_ptr<TCofferCryptBase> Crypting) {
  // The container owns the new object from now on; the previous one is freed.
  Crypt = std::move(Crypting);
}

}  // namespace coffer
