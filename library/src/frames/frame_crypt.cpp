// SPDX-License-Identifier: MIT
// Frame encryption with a crypting object: the container's current one, or one the caller
// passes. The new payload is complete before the old one is freed; on any failure the frame
// stays as it was.
#include <memory>
#include <mutex>
#include <vector>

#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptBase.h"
#include "coffer/CofferFrames.h"
#include "coffer/FrameTree.h"
#include "src/base/parallel.h"
#include "src/storage/parallel_frames.h"

namespace coffer {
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

// The payload a crypting object made replaces the frame's.
void CommitEncrypted(TCofferFrame& frame, const TCofferCryptBase& crypt,
                     std::unique_ptr<TMemoryStream> encrypted) {
  frame.Stream = std::move(encrypted);  // a window goes, its source stays
  frame.EncryptionMethod = crypt.EncryptionID;
  frame.EncryptionIDGUID = crypt.EncryptionIDGUID;
  frame.Encrypted = true;
}

void CommitDecrypted(TCofferFrame& frame, std::unique_ptr<TMemoryStream> decrypted) {
  frame.Stream = std::move(decrypted);
  frame.Encrypted = false;
  frame.EncryptionMethod = 0;  // EncryptionIDGUID keeps naming the method last used
}

// What a worker made of one frame: the crypting result and, for 0, the new payload.
struct CryptedPayload {
  TCofferCryptResult result = kCryptEmptyInput;
  std::unique_ptr<TMemoryStream> output;
};

// EncryptAllFrames and DecryptAllFrames over the frames `wanted` picks, with crypt for each
// (fromContainer: the frame's container's object, checked as Encrypt() and Decrypt() do).
// Several frames at once where the object can be cloned, each task with a clone of its own;
// otherwise frame by frame with the object itself.
void CryptAllFrames(TCofferFramesBase& list, TCofferCryptBase* given, bool fromContainer,
                    bool encrypt) {
  const auto wanted = [encrypt](const TCofferFrame& f) { return f.Encrypted != encrypt; };
  const auto serial = [&](TCofferFrame& frame) {
    if (!wanted(frame)) return;
    if (fromContainer) {
      if (encrypt) {
        frame.Encrypt();
      } else {
        frame.Decrypt();
      }
    } else if (encrypt) {
      frame.Encrypt(given);
    } else {
      frame.Decrypt(given);
    }
  };
  const unsigned threads = detail::TransformThreadsOf(list);
  std::vector<TCofferFrame*> frames;
  TCofferCryptBase* crypt = given;
  if (threads > 1) {
    frames = detail::FramesToTransform(list, wanted);
    if (fromContainer && !frames.empty()) crypt = ContainerCrypt(*frames.front());
    for (const TCofferFrame* frame : frames) {
      if (fromContainer && ContainerCrypt(*frame) != crypt) crypt = nullptr;
    }
  }
  std::unique_ptr<TCofferCryptBase> probe;
  if (crypt != nullptr && !frames.empty()) probe = crypt->Clone();
  if (probe == nullptr) {  // one thread, nothing to do, no object or one that cannot be cloned
    ForEachFrame(list, serial);
    return;
  }
  probe.reset();

  std::mutex cloning;  // Clone() is asked from one thread at a time
  const std::vector<size_t> runs = detail::RunsOfFrames(frames);
  const auto prepareRun = [&](size_t run) {
    std::unique_ptr<TCofferCryptBase> clone;
    {
      std::lock_guard lock(cloning);
      clone = crypt->Clone();
    }
    return detail::PrepareRun<CryptedPayload>(runs[run], runs[run + 1], [&](size_t i) {
      const TCofferFrame& frame = *frames[i];
      if (!encrypt && fromContainer && crypt->EncryptionIDGUID != frame.EncryptionIDGUID) {
        throw Exception(kCryptGUIDMismatch);
      }
      CryptedPayload made;
      if (frame.Stream.IsEmpty()) return made;  // the object answers an empty input so
      const std::unique_ptr<TStream> reader = frame.Stream.OpenReader();
      made.output = std::make_unique<TMemoryStream>();
      made.result = encrypt ? clone->Encrypt(reader.get(), made.output.get())
                            : clone->Decrypt(reader.get(), made.output.get());
      return made;
    });
  };
  detail::OrderedPipeline<detail::RunResult<CryptedPayload>> pipeline(
      threads, runs.size() - 1, 2 * static_cast<size_t>(threads), prepareRun);
  for (size_t run = 0; run + 1 < runs.size(); ++run) {
    detail::RunResult<CryptedPayload> result = pipeline.Take();
    for (size_t k = 0; k < result.items.size(); ++k) {
      CryptedPayload& made = result.items[k];
      if (made.result != kCryptOK) continue;
      TCofferFrame& frame = *frames[runs[run] + k];
      if (encrypt) {
        CommitEncrypted(frame, *crypt, std::move(made.output));
      } else {
        CommitDecrypted(frame, std::move(made.output));
      }
    }
    if (result.error) std::rethrow_exception(result.error);
  }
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
  auto encrypted = std::make_unique<TMemoryStream>();
  const TCofferCryptResult result = Crypt->Encrypt(InputStream, encrypted.get());
  if (result != 0) return result;
  CommitEncrypted(*this, *Crypt, std::move(encrypted));
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::Decrypt(TCofferCryptBase* Crypt) {
  RequireCrypt(Crypt);
  auto decrypted = std::make_unique<TMemoryStream>();
  const TCofferCryptResult result = Crypt->Decrypt(Stream.get(), decrypted.get());
  if (result != 0) return result;
  CommitDecrypted(*this, std::move(decrypted));
  return kCryptOK;
}

TCofferCryptResult TCofferFrame::DecryptToStream(TCofferCryptBase* Crypt, TStream* OutputStream) {
  RequireCrypt(Crypt);
  return Crypt->Decrypt(Stream.get(), OutputStream);
}

void TCofferFramesBase::EncryptAllFrames() { CryptAllFrames(*this, nullptr, true, true); }

void TCofferFramesBase::DecryptAllFrames() { CryptAllFrames(*this, nullptr, true, false); }

void TCofferFramesBase::EncryptAllFrames(TCofferCryptBase* Crypt) {
  CryptAllFrames(*this, Crypt, false, true);
}

void TCofferFramesBase::DecryptAllFrames(TCofferCryptBase* Crypt) {
  CryptAllFrames(*this, Crypt, false, false);
}

void TCoffer::AssignCryptingClass(std::unique_ptr<TCofferCryptBase> Crypting) {
  // The container owns the new object from now on; the previous one is freed.
  Crypt = std::move(Crypting);
}

}  // namespace coffer
