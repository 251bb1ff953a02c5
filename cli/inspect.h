// SPDX-License-Identifier: MIT
// What the tool's reading commands show of a container (info, ls, dump, verify), apart from
// loading it: the tool and the inspection fuzzer run this same code over any bytes.
#pragma once

#include <coffer/Coffer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace coffer::cli {

// Where a command's text goes, piece by piece as it is produced: a listing of a million
// frames is never held whole in memory.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Write(std::string_view text) = 0;
};

// The settings every reading command loads with: the container CRC is validated, and a
// mismatch is reported rather than refused, so that damage can be shown.
void PrepareToInspect(TCoffer& coffer);

// info: the header, the frame counts and structural warnings. fileName is shown as given.
void InspectInfo(TCoffer& coffer, const std::string& fileName, bool json, Output& out);
// ls: the frames of list (the container or a frame whose path is base), or with recursive
// every frame below it.
void InspectLs(TCoffer& coffer, TCofferFramesBase& list, const std::string& base, bool recursive,
               bool json, Output& out);
// dump: the whole tree with every value; texts cut to their beginning unless full (JSON
// holds them whole).
void InspectDump(TCoffer& coffer, bool json, bool full, Output& out);
// verify: every finding, or a summary of what was checked; the exit status (0 or 1).
int InspectVerify(TCoffer& coffer, Output& out, bool json = false);

}  // namespace coffer::cli
