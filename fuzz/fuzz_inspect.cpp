// SPDX-License-Identifier: MIT
// Runs the coffer tool's reading commands (info, ls, dump, verify; text and JSON) over a
// container loaded from arbitrary bytes, as the tool loads it. Every JSON document the tool
// would print must parse.
#include <inspect.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

namespace {

class Collect : public coffer::cli::Output {
 public:
  void Write(std::string_view text) override { text_.append(text); }
  // The collected text; checked to be one JSON document when json.
  void End(bool json) {
    if (json && !nlohmann::json::accept(text_)) std::abort();
    text_.clear();
  }

 private:
  std::string text_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  coffer::TCoffer box;
  coffer::cli::PrepareToInspect(box);
  if (box.LoadFromMemory(data, static_cast<int64_t>(size)) != 0) return 0;
  Collect out;
  for (bool json : {false, true}) {
    coffer::cli::InspectInfo(box, "fuzz.cofr", json, out);
    out.End(json);
    for (bool recursive : {false, true}) {
      coffer::cli::InspectLs(box, box, "", recursive, json, out);
      out.End(json);
    }
    coffer::cli::InspectDump(box, json, false, out);
    out.End(json);
  }
  (void)coffer::cli::InspectVerify(box, out);
  out.End(false);
  return 0;
}
