// SPDX-License-Identifier: MIT
// Replacing a file safely: the new content is written to a temporary file beside the target
// and put in its place in one step, so that the target is at every moment either the old
// file or the complete new one, also across a crash or a power cut.
#pragma once

#include "coffer/CofferExport.h"
#include "coffer/platform/stream.h"

namespace coffer {

// A file stream on the temporary file of a replacement. Write the new content, then Commit.
// Destroying it without a successful Commit removes the temporary file and leaves the
// target as it was.
//
// - A symbolic link at the target is followed: the file it names is replaced and the link
//   stays; a link that leads nowhere yet creates the file it names. (A hard link cannot be
//   kept: the target gets a new file of its own.)
// - The temporary file has a name of its own beside the file it replaces,
//   "<target>.~<12 hex digits>.tmp", created exclusively (a link planted there is never
//   written through) and locked while it is written, so that any number of replacements of
//   one file can run at once: each renames only what it wrote. Such files left behind by a
//   process that was killed are removed by a later replacement of the same target, once no
//   process holds them. Nothing else is ever removed.
// - A character device, a FIFO or a socket at the target is written in place (opened for
//   writing, neither truncated nor flushed; it replaces nothing, so mayReplace does not
//   matter) unless regularFilesOnly; a folder, a block device and, with regularFilesOnly, any
//   other file that is not a regular one are refused.
// - A regular target that another open holds in a sharing mode that denies writing (see
//   TFileStream) is refused as "in use by another process", as Windows refuses to replace it,
//   unless it is the file named by holder: the caller's own open source.
// - The new file gets the permission bits of the file it replaces, and its owner and group
//   where the process may set them; a new target gets the default permissions.
// - Commit flushes the file to the disk, closes it, renames it over the target and flushes
//   the folder, so that the new content survives a power cut once Commit returns.
class COFFER_EXPORT TFileReplacement : public TFileStream {
 public:
  // Raises Exception when the temporary file cannot be created. With mayReplace false, the
  // target must not exist: the constructor and Commit then fail instead of replacing it.
  explicit TFileReplacement(const String& target, bool mayReplace = true,
                            const String& holder = String(), bool regularFilesOnly = false);
  ~TFileReplacement() override;

  const char* ClassName() const override { return "TFileReplacement"; }

  // Puts the new content in place; raises Exception when a step fails. Replaced() then
  // tells whether the target already holds the new content (only a failure to flush the
  // folder comes after the rename); otherwise the target is untouched and the temporary
  // file gone.
  virtual void Commit();
  bool Replaced() const { return FReplaced; }
  // The file that is replaced: the target with symbolic links followed.
  const String& TargetName() const { return FTarget; }
  // True when the target is a device, FIFO or socket written in place.
  bool InPlace() const { return FInPlace; }

 protected:
  // For a replacement that passes its calls on to another one: holds no file of its own.
  TFileReplacement(const String& temporary, const String& target, bool inPlace);
  void SetReplaced() { FReplaced = true; }

 private:
  struct TPrepared {
    String target, temporary;
    intptr_t handle;
    bool inPlace;
  };
  static TPrepared Prepare(const String& target, bool mayReplace, const String& holder,
                           bool regularFilesOnly);
  TFileReplacement(TPrepared prepared, bool mayReplace);
  void Discard() noexcept;

  String FTarget;
  bool FMayReplace;
  bool FInPlace;
  bool FCommitted = false;
  bool FReplaced = false;
};

// The file a replacement of target writes: target with a chain of symbolic links followed, to
// the name the last one gives when nothing stands there yet; target itself when it is no link.
COFFER_EXPORT String ReplacedFileName(const String& target);

}  // namespace coffer
