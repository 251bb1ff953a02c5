// SPDX-License-Identifier: MIT
// Container benchmarks. Every coffer figure is measured next to a baseline in the same run,
// and the run ends with one line per comparison:
//   <name>: coffer <t> vs <baseline name> <t> = <ratio>x   (baseline time / coffer time)
//
// Run: build/bench/bench/coffer_bench [--benchmark_filter=...]
// Files go to $COFFER_BENCH_DIR (default: the system's temporary folder).
#include <benchmark/benchmark.h>
#include <coffer/Coffer.h>
#include <fcntl.h>
#include <malloc.h>
#include <openssl/evp.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#ifdef COFFER_USE_ISAL
#include <isa-l.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kBigFrames = 64;
constexpr int64_t kBigFrameSize = 4 << 20;  // 64 x 4 MiB = 256 MiB
constexpr int kSmallFrames = 1000000;
constexpr int kSmallPayload = 16;

std::string BenchDir() {
  const char* dir = std::getenv("COFFER_BENCH_DIR");
  return dir ? dir : fs::temp_directory_path().string();
}
std::string PathOf(const char* name) { return BenchDir() + "/coffer-bench-" + name; }
coffer::String U16(const std::string& s) { return coffer::FromUtf8(s); }

std::vector<uint8_t> Pattern(size_t n, uint32_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// The 64 x 4 MiB container, built once.
coffer::TCoffer& BigContainer() {
  static coffer::TCoffer* box = [] {
    auto* b = new coffer::TCoffer(u"BNCH");
    for (int i = 0; i < kBigFrames; ++i)
      b->SetBytes(U16("frame" + std::to_string(i)), Pattern(kBigFrameSize, i));
    return b;
  }();
  return *box;
}
const std::vector<uint8_t>& BigBytes() {
  static std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> all;
    all.reserve(kBigFrames * kBigFrameSize);
    for (int i = 0; i < kBigFrames; ++i) {
      auto p = Pattern(kBigFrameSize, i);
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }();
  return bytes;
}

void EnsureBigFile(bool crc) {
  static std::map<bool, bool> done;
  if (done[crc]) return;
  coffer::TCoffer& box = BigContainer();
  box.CRC.WriteCRC = crc;
  if (box.SaveToFile(U16(PathOf(crc ? "big-crc.cofr" : "big.cofr")), false, true) != 0)
    std::abort();
  done[crc] = true;
}

void WriteFileOnce(const std::string& path, const void* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

// ---- 64 x 4 MiB: save and load against one plain write / read ----------------------

void BM_SaveBig_Coffer(benchmark::State& state) {
  coffer::TCoffer& box = BigContainer();
  box.CRC.WriteCRC = false;
  for (auto _ : state)
    if (box.SaveToFile(U16(PathOf("save.cofr")), false, true) != 0) state.SkipWithError("save");
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}
void BM_SaveBig_PlainWrite(benchmark::State& state) {
  const auto& bytes = BigBytes();
  for (auto _ : state) WriteFileOnce(PathOf("save.raw"), bytes.data(), bytes.size());
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

// The same bytes made as durable as a save makes them: written to a temporary name, flushed,
// renamed over the target and the folder flushed.
void BM_SaveBig_DurableWrite(benchmark::State& state) {
  const auto& bytes = BigBytes();
  const std::string target = PathOf("save.raw"), temporary = PathOf("save.raw.tmp");
  for (auto _ : state) {
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fflush(f) != 0 || fsync(fileno(f)) != 0 || std::fclose(f) != 0 ||
        std::rename(temporary.c_str(), target.c_str()) != 0)
      std::abort();
    const int dir = open(BenchDir().c_str(), O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) std::abort();
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}

void LoadBig(benchmark::State& state, bool crcFile, bool validate) {
  EnsureBigFile(crcFile);
  const auto path = U16(PathOf(crcFile ? "big-crc.cofr" : "big.cofr"));
  for (auto _ : state) {
    coffer::TCoffer box(u"BNCH");
    if (validate) box.CRC.CRCStatusScan = coffer::cfcrcssValidate;
    if (box.LoadFromFile(path, true) != 0 || box.FrameCount() != kBigFrames)
      state.SkipWithError("load");
  }
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}
void BM_LoadBig_Coffer(benchmark::State& state) { LoadBig(state, false, false); }
void BM_LoadBig_PlainRead(benchmark::State& state) {
  EnsureBigFile(false);
  const std::string path = PathOf("big.cofr");
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> all(fs::file_size(path));
    if (!f || std::fread(all.data(), 1, all.size(), f) != all.size()) state.SkipWithError("read");
    std::fclose(f);
    benchmark::DoNotOptimize(all.data());
  }
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}
void BM_OpenBig_Coffer(benchmark::State& state) {
  EnsureBigFile(false);
  const auto path = U16(PathOf("big.cofr"));
  for (auto _ : state) {
    coffer::TCoffer box(u"BNCH");
    if (box.OpenFile(path, true) != 0 || box.FrameCount() != kBigFrames)
      state.SkipWithError("open");
  }
}

// ---- CRC-32 ----------------------------------------------------------------------------

coffer::TMemoryStream& CRCStream() {
  static coffer::TMemoryStream* s = [] {
    auto* m = new coffer::TMemoryStream;
    const auto& bytes = BigBytes();
    m->WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    return m;
  }();
  return *s;
}
void BM_CRC_StreamCRC32(benchmark::State& state) {
  coffer::TMemoryStream& s = CRCStream();
  for (auto _ : state) {
    s.SetPosition(0);
    uint32_t crc = 0;
    coffer::StreamCRC32(s, crc);
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * s.GetSize());
}
void BM_CRC_Fastest(benchmark::State& state) {
  const auto& bytes = BigBytes();
  for (auto _ : state) {
#ifdef COFFER_USE_ISAL
    uint32_t crc = crc32_gzip_refl(0, bytes.data(), bytes.size());
#else
    uint32_t crc = static_cast<uint32_t>(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())));
#endif
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
void BM_SaveBigCRC_Coffer(benchmark::State& state) {
  coffer::TCoffer& box = BigContainer();
  box.CRC.WriteCRC = true;
  for (auto _ : state)
    if (box.SaveToFile(U16(PathOf("save-crc.cofr")), false, true) != 0) state.SkipWithError("save");
  box.CRC.WriteCRC = false;
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}
void BM_LoadBigCRC_Coffer(benchmark::State& state) { LoadBig(state, true, true); }
void BM_LoadBigNoCRC_Coffer(benchmark::State& state) { LoadBig(state, true, false); }

// The 64 x 4 MiB container with a container CRC and a CRC on every frame, written once.
std::string FrameCRCFile() {
  static const std::string path = [] {
    coffer::TCoffer& box = BigContainer();
    box.CRC.WriteCRC = true;
    for (coffer::TCofferFrame* f : box.GetFrames()) f->CRCWrite = true;
    const std::string p = PathOf("big-framecrc.cofr");
    if (box.SaveToFile(U16(p), false, true) != 0) std::abort();
    for (coffer::TCofferFrame* f : box.GetFrames()) f->CRCWrite = false;
    box.CRC.WriteCRC = false;
    return p;
  }();
  return path;
}
// Every CRC of an opened container in one read of the file.
void BM_CheckCRCs_OnePass(benchmark::State& state) {
  const auto path = U16(FrameCRCFile());
  for (auto _ : state) {
    coffer::TCoffer box(u"BNCH");
    if (box.OpenFile(path, true) != 0 || !box.CheckCRCs().Valid()) state.SkipWithError("check");
  }
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}
// The same answers from the open-time container check and each frame's own check.
void BM_CheckCRCs_TwoPass(benchmark::State& state) {
  const auto path = U16(FrameCRCFile());
  for (auto _ : state) {
    coffer::TCoffer box(u"BNCH");
    box.CRC.CRCStatusScan = coffer::cfcrcssValidate;
    bool valid = box.OpenFile(path, true) == 0 && box.CRC.CRCStatus() == coffer::cfcrcsValid;
    for (coffer::TCofferFrame* f : box.GetFrames()) valid = valid && f->CRC32Valid();
    if (!valid) state.SkipWithError("check");
  }
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}

// ---- What a save reads and walks ------------------------------------------------------

// The opened 64 x 4 MiB file with every CRC, saved to another file: each frame's payload is
// read from the source and its CRC written before it.
void BM_SaveOpenedFrameCRC_Coffer(benchmark::State& state) {
  const auto path = U16(FrameCRCFile());
  coffer::TCoffer box(u"BNCH");
  if (box.OpenFile(path, true) != 0) state.SkipWithError("open");
  for (auto _ : state)
    if (box.SaveToFile(U16(PathOf("save-opened.cofr")), false, true) != 0)
      state.SkipWithError("save");
  state.SetBytesProcessed(state.iterations() * kBigFrames * kBigFrameSize);
}

// A chain of depth frames, each with a small payload: a save that measured each record's
// subtree again would grow with the square of the depth.
void SaveChain(benchmark::State& state, int depth) {
  coffer::TCoffer box(u"BNCH");
  coffer::TCofferFramesBase* list = &box;
  for (int i = 0; i < depth; ++i) {
    coffer::TCofferFrame* frame = list->AddFrame(u"d");
    frame->SetBytes(&i, sizeof i);
    list = frame;
  }
  // Into memory: a file's own costs (creating, syncing, renaming) would hide the walk.
  for (auto _ : state) {
    coffer::TMemoryStream out;
    if (box.SaveToStream(out) != 0) state.SkipWithError("save");
  }
}
void BM_SaveChain10k_Coffer(benchmark::State& state) { SaveChain(state, 10000); }
void BM_SaveChain20k_Coffer(benchmark::State& state) { SaveChain(state, 20000); }

// ---- 1,000,000 small frames against SQLite -----------------------------------------------

std::string SmallName(int i) {
  char name[9];
  std::snprintf(name, sizeof name, "n%07d", i);
  return name;
}
coffer::TCoffer& SmallContainer() {
  static coffer::TCoffer* box = [] {
    auto* b = new coffer::TCoffer(u"BNCH");
    uint8_t payload[kSmallPayload];
    for (int i = 0; i < kSmallFrames; ++i) {
      std::memset(payload, i & 0xFF, sizeof payload);
      std::memcpy(payload, &i, sizeof i);
      b->AddFrame(U16(SmallName(i)))->SetBytes(payload, sizeof payload);
    }
    return b;
  }();
  return *box;
}
void BM_SaveSmall_Coffer(benchmark::State& state) {
  coffer::TCoffer& box = SmallContainer();
  for (auto _ : state)
    if (box.SaveToFile(U16(PathOf("small.cofr")), false, true) != 0) state.SkipWithError("save");
}
void EnsureSmallCoffer() {
  if (!fs::exists(PathOf("small.cofr")))
    SmallContainer().SaveToFile(U16(PathOf("small.cofr")), false, true);
}
// One load of the 1M-frame file, as every small-load benchmark makes it.
bool LoadSmallCoffer() {
  coffer::TCoffer box(u"BNCH");
  return box.LoadFromFile(U16(PathOf("small.cofr")), true) == 0 && box.FrameCount() == kSmallFrames;
}
void BM_LoadSmall_Coffer(benchmark::State& state) {
  EnsureSmallCoffer();
  for (auto _ : state)
    if (!LoadSmallCoffer()) state.SkipWithError("load");
}
// The same load once more, after the first has warmed the allocator and the file cache.
// Second runs: what the first left behind (memory the allocator keeps, pages in the cache)
// helps each side, so warm is compared with warm.
void BM_LoadSmallWarm_Coffer(benchmark::State& state) { BM_LoadSmall_Coffer(state); }

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::abort();
  }
}
void SQLiteWrite(const std::string& path) {
  fs::remove(path);
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  Check(sqlite3_exec(db, "CREATE TABLE items(name TEXT, value BLOB)", nullptr, nullptr, nullptr),
        db);
  Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "INSERT INTO items VALUES(?, ?)", -1, &st, nullptr), db);
  uint8_t payload[kSmallPayload];
  for (int i = 0; i < kSmallFrames; ++i) {
    std::memset(payload, i & 0xFF, sizeof payload);
    std::memcpy(payload, &i, sizeof i);
    std::string name = SmallName(i);
    sqlite3_bind_text(st, 1, name.c_str(), 8, SQLITE_TRANSIENT);
    sqlite3_bind_blob(st, 2, payload, sizeof payload, SQLITE_TRANSIENT);
    Check(sqlite3_step(st), db);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
  sqlite3_close(db);
}
void BM_SaveSmall_SQLite(benchmark::State& state) {
  for (auto _ : state) SQLiteWrite(PathOf("small.sqlite"));
}
void EnsureSmallSQLite() {
  if (!fs::exists(PathOf("small.sqlite"))) SQLiteWrite(PathOf("small.sqlite"));
}
// Every row of the 1M-row table into memory, as every small-load benchmark selects it.
bool SelectSmallSQLite() {
  sqlite3* db = nullptr;
  Check(sqlite3_open(PathOf("small.sqlite").c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT name, value FROM items", -1, &st, nullptr), db);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> rows;
  rows.reserve(kSmallFrames);
  while (sqlite3_step(st) == SQLITE_ROW) {
    auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st, 1));
    rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                      std::vector<uint8_t>(blob, blob + sqlite3_column_bytes(st, 1)));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows.size() == kSmallFrames;
}
void BM_LoadSmall_SQLite(benchmark::State& state) {
  EnsureSmallSQLite();
  for (auto _ : state)
    if (!SelectSmallSQLite()) state.SkipWithError("rows");
}
void BM_LoadSmallWarm_SQLite(benchmark::State& state) { BM_LoadSmall_SQLite(state); }

// ---- Memory held by a load -----------------------------------------------------------------

// Memory in use: the allocator's blocks (heap and the large ones it maps on its own) plus
// whatever the process mapped besides the allocator (the frame storage maps its large
// chunks itself): the growth of the data segment less the allocator's own growth.
struct MemoryUse {
  int64_t blocks;     // allocator blocks in use
  int64_t allocator;  // memory the allocator holds from the system
  int64_t data;       // the process's data segment and private mappings
};
MemoryUse MemoryNow() {
  const struct mallinfo2 info = mallinfo2();
  long pages[7] = {};
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    for (long& field : pages)
      if (std::fscanf(statm, "%ld", &field) != 1) break;
    std::fclose(statm);
  }
  return {static_cast<int64_t>(info.uordblks + info.hblkhd),
          static_cast<int64_t>(info.arena + info.hblkhd), pages[5] * sysconf(_SC_PAGESIZE)};
}
size_t HeldSince(const MemoryUse& before) {
  const MemoryUse now = MemoryNow();
  const int64_t besides = (now.data - before.data) - (now.allocator - before.allocator);
  return static_cast<size_t>(std::max<int64_t>(now.blocks - before.blocks + besides, 0));
}
void MemoryOf(benchmark::State& state, const char* file, bool open, int64_t frames,
              int64_t payloadBytes) {
  for (auto _ : state) {
    const MemoryUse before = MemoryNow();
    auto* box = new coffer::TCoffer(u"BNCH");
    int rc =
        open ? box->OpenFile(U16(PathOf(file)), true) : box->LoadFromFile(U16(PathOf(file)), true);
    size_t held = HeldSince(before);
    if (rc != 0) state.SkipWithError("load");
    delete box;
    double budget = open ? 400.0 * frames : payloadBytes * 1.10 + 400.0 * frames;
    state.counters["held_bytes"] = static_cast<double>(held);
    state.counters["budget_bytes"] = budget;
    state.counters["held_per_frame"] = open || payloadBytes == 0
                                           ? static_cast<double>(held) / frames
                                           : (static_cast<double>(held) - payloadBytes) / frames;
  }
}
void BM_Memory_LoadSmall(benchmark::State& state) {
  if (!fs::exists(PathOf("small.cofr")))
    SmallContainer().SaveToFile(U16(PathOf("small.cofr")), false, true);
  MemoryOf(state, "small.cofr", false, kSmallFrames, int64_t{kSmallFrames} * kSmallPayload);
}
void BM_Memory_OpenSmall(benchmark::State& state) {
  if (!fs::exists(PathOf("small.cofr")))
    SmallContainer().SaveToFile(U16(PathOf("small.cofr")), false, true);
  MemoryOf(state, "small.cofr", true, kSmallFrames, 0);
}
void BM_Memory_LoadBig(benchmark::State& state) {
  EnsureBigFile(false);
  MemoryOf(state, "big.cofr", false, kBigFrames, int64_t{kBigFrames} * kBigFrameSize);
}

}  // namespace

BENCHMARK(BM_SaveBig_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveBig_PlainWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveBig_DurableWrite)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadBig_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadBig_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_OpenBig_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CRC_StreamCRC32)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CRC_Fastest)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SaveBigCRC_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadBigCRC_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_LoadBigNoCRC_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_CheckCRCs_OnePass)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_CheckCRCs_TwoPass)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SaveOpenedFrameCRC_Coffer)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_SaveChain10k_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SaveChain20k_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_SaveSmall_Coffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveSmall_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSmall_Coffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSmall_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSmallWarm_Coffer)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSmallWarm_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Memory_LoadSmall)->Iterations(1);
BENCHMARK(BM_Memory_OpenSmall)->Iterations(1);
BENCHMARK(BM_Memory_LoadBig)->Iterations(1);

namespace {

// ---- payload compression: the frame transforms beside zlib's one-shot calls -------------
constexpr size_t kCodecSize = 32 << 20;

// Text-like bytes that deflate to about a third: words drawn from a small vocabulary.
const std::vector<uint8_t>& CodecPlain() {
  static std::vector<uint8_t> plain = [] {
    static const char* words[] = {"frame ",  "container ", "payload ", "stream ", "record ",
                                  "coffer ", "value ",     "name ",    "42 ",     "-> "};
    std::vector<uint8_t> v;
    v.reserve(kCodecSize);
    uint32_t x = 12345;
    while (v.size() < kCodecSize) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      const char* w = words[x % 10];
      v.insert(v.end(), w, w + std::strlen(w));
      if (x % 7 == 0) v.push_back(static_cast<uint8_t>('0' + (x >> 8) % 10));
    }
    v.resize(kCodecSize);
    return v;
  }();
  return plain;
}
const std::vector<uint8_t>& CodecPacked() {
  static std::vector<uint8_t> packed = [] {
    const auto& plain = CodecPlain();
    uLongf n = compressBound(plain.size());
    std::vector<uint8_t> v(n);
    compress2(v.data(), &n, plain.data(), plain.size(), 9);
    v.resize(n);
    return v;
  }();
  return packed;
}

void BM_Decompress_Coffer(benchmark::State& state) {
  coffer::TCoffer frames(u"BNCH");
  coffer::TCofferFrame* f = frames.SetBytes(u"packed", CodecPacked());
  f->Compressed = true;
  coffer::TMemoryStream out;  // both sides write into memory that is already theirs
  for (auto _ : state) {
    out.Seek(0, coffer::soBeginning);
    if (!f->DeCompressToStream(out) || out.GetSize() != static_cast<int64_t>(kCodecSize))
      state.SkipWithError("decompress failed");
  }
}
void BM_Decompress_Zlib(benchmark::State& state) {
  const auto& packed = CodecPacked();
  std::vector<uint8_t> out(kCodecSize);
  for (auto _ : state) {
    uLongf n = out.size();
    if (uncompress(out.data(), &n, packed.data(), packed.size()) != Z_OK)
      state.SkipWithError("zlib");
    benchmark::DoNotOptimize(out.data());
  }
}
void BM_Compress_Coffer(benchmark::State& state) {
  coffer::TCoffer frames(u"BNCH");
  for (auto _ : state) {
    state.PauseTiming();
    coffer::TCofferFrame* f = frames.SetBytes(u"plain", CodecPlain());
    state.ResumeTiming();
    if (!f->Compress()) state.SkipWithError("compress failed");
  }
}
void BM_Compress_Zlib(benchmark::State& state) {
  const auto& plain = CodecPlain();
  for (auto _ : state) {
    std::vector<uint8_t> out(compressBound(plain.size()));
    uLongf n = out.size();
    if (compress2(out.data(), &n, plain.data(), plain.size(), 9) != Z_OK)
      state.SkipWithError("zlib");
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Decompress_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Decompress_Zlib)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Compress_Coffer)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Compress_Zlib)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- 1M small frames: in a fresh process and after large buffers ------------------------
// What the process did before must not change what a load of small frames costs. "Fresh" is
// one load in a process started for it (this program again, with --load-small-once), timed
// there; "after large buffers" comes after this process built, saved, loaded and freed the
// 64 x 4 MiB container and wrote a 256 MiB file, as an application handling large data does.

// One load (coffer) or select (sqlite) in this process: its time, the CPU time it took and
// its page faults (the machine may be busy: these two do not count time spent waiting).
struct LoadCost {
  double ms = -1, cpuMs = 0, faults = 0;
};
LoadCost MeasureOneSmallLoad(const std::string& which) {
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = which == "coffer" ? LoadSmallCoffer() : which == "sqlite" && SelectSmallSQLite();
  const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
  getrusage(RUSAGE_SELF, &after);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  LoadCost cost;
  cost.ms = ok ? took.count() : -1;
  cost.cpuMs = ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime);
  cost.faults = static_cast<double>(after.ru_minflt - before.ru_minflt);
  return cost;
}
// Times an iteration by its load alone; the counters are per load.
void Report(benchmark::State& state, const LoadCost& cost) {
  if (cost.ms < 0) {
    state.SkipWithError("load");
    return;
  }
  state.SetIterationTime(cost.ms / 1e3);
  state.counters["cpu_ms"].value += cost.cpuMs;
  state.counters["faults"].value += cost.faults;
  state.counters["cpu_ms"].flags = state.counters["faults"].flags =
      benchmark::Counter::kAvgIterations;
}
void LoadSmallFresh(benchmark::State& state, const char* which) {
  EnsureSmallCoffer();
  EnsureSmallSQLite();
  const std::string command =
      "'" + fs::read_symlink("/proc/self/exe").string() + "' --load-small-once " + which;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    LoadCost cost;
    if (child == nullptr ||
        std::fscanf(child, "%lf %lf %lf", &cost.ms, &cost.cpuMs, &cost.faults) != 3)
      cost.ms = -1;
    if (child != nullptr && pclose(child) != 0) cost.ms = -1;
    Report(state, cost);
  }
}
void BM_LoadSmallFresh_Coffer(benchmark::State& state) { LoadSmallFresh(state, "coffer"); }
void BM_LoadSmallFresh_SQLite(benchmark::State& state) { LoadSmallFresh(state, "sqlite"); }

// What an application handling large data leaves behind: big buffers made and freed, a big
// file written.
void WorkWithLargeBuffers() {
  EnsureBigFile(false);  // builds the container (kept) and saves it
  {
    coffer::TCoffer box(u"BNCH");
    if (box.LoadFromFile(U16(PathOf("big.cofr")), true) != 0) std::abort();
  }
  const auto& bytes = BigBytes();
  WriteFileOnce(PathOf("save.raw"), bytes.data(), bytes.size());
}
void LoadSmallAfterBig(benchmark::State& state, const char* which) {
  EnsureSmallCoffer();
  EnsureSmallSQLite();
  WorkWithLargeBuffers();
  for (auto _ : state) Report(state, MeasureOneSmallLoad(which));
}
void BM_LoadSmallAfterBig_Coffer(benchmark::State& state) { LoadSmallAfterBig(state, "coffer"); }
void BM_LoadSmallAfterBig_SQLite(benchmark::State& state) { LoadSmallAfterBig(state, "sqlite"); }
BENCHMARK(BM_LoadSmallFresh_Coffer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LoadSmallFresh_SQLite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_LoadSmallAfterBig_Coffer)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
BENCHMARK(BM_LoadSmallAfterBig_SQLite)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseManualTime();
// ---- the transforms over all frames: on every core beside one thread ------------------
// Text-like frames (see CodecPlain), each its own slice of the text.
std::vector<uint8_t> TextFrame(size_t size, size_t index) {
  const auto& plain = CodecPlain();
  const size_t start = (index * 7919 * 64) % (plain.size() - size);
  return {plain.begin() + static_cast<std::ptrdiff_t>(start),
          plain.begin() + static_cast<std::ptrdiff_t>(start + size)};
}

enum class Transform { kCompress, kDecompress, kCheckCRCs };

// One transform of count frames of size bytes with threads (0: one per core); the frames are
// made again, untimed, before each run. Decompressing and checking take so little beside
// what the system spends handing a process fresh memory that the first run in a process
// measures that: both sides run once untimed first, and each figure is the mean of three
// runs on memory the process has held before, as in an application that keeps working.
void RunTransform(benchmark::State& state, Transform transform, int count, size_t size,
                  int threads) {
  static std::map<std::pair<int, size_t>, std::vector<std::vector<uint8_t>>> packed;
  auto& packedFrames = packed[{count, size}];
  if (transform == Transform::kDecompress && packedFrames.empty()) {
    for (int i = 0; i < count; ++i) {
      const auto plain = TextFrame(size, static_cast<size_t>(i));
      uLongf n = compressBound(plain.size());
      std::vector<uint8_t> v(n);
      compress2(v.data(), &n, plain.data(), plain.size(), 9);
      v.resize(n);
      packedFrames.push_back(std::move(v));
    }
  }
  const auto build = [&] {
    auto box = std::make_unique<coffer::TCoffer>(u"BNCH");
    box->TransformThreads = threads;
    for (int i = 0; i < count; ++i) {
      coffer::TCofferFrame* f = box->AddFrame(u"F");
      if (transform == Transform::kDecompress) {
        // As the library compresses a frame: with the data length field.
        f->SetBytes(packedFrames[static_cast<size_t>(i)]);
        f->Compressed = true;
        f->DataLengthIndicator = true;
        f->DataLengthIndicatorValue = static_cast<int64_t>(size);
      } else {
        f->SetBytes(TextFrame(size, static_cast<size_t>(i)));
      }
      if (transform == Transform::kCheckCRCs) {
        f->CRCPresent = true;
        f->CRC32Value = f->CalculateCRC32();
      }
    }
    return box;
  };
  const auto run = [&](coffer::TCoffer& box) {
    switch (transform) {
      case Transform::kCompress:
        box.CompressAllFrames();
        break;
      case Transform::kDecompress:
        box.DeCompressAllFrames();
        break;
      case Transform::kCheckCRCs:
        if (!box.CheckCRCs().Mismatches.empty()) state.SkipWithError("CRC mismatch");
        break;
    }
  };
  if (transform != Transform::kCompress) run(*build());
  for (auto _ : state) {
    state.PauseTiming();
    auto box = build();
    state.ResumeTiming();
    run(*box);
    state.PauseTiming();
    box.reset();
    state.ResumeTiming();
  }
}

#define COFFER_PARALLEL_BENCH(name, transform, count, size, runs)                         \
  void BM_Parallel##name##_Coffer(benchmark::State& state) {                              \
    RunTransform(state, Transform::transform, count, size, 0);                            \
  }                                                                                       \
  void BM_Parallel##name##_Serial(benchmark::State& state) {                              \
    RunTransform(state, Transform::transform, count, size, 1);                            \
  }                                                                                       \
  BENCHMARK(BM_Parallel##name##_Coffer)->Unit(benchmark::kMillisecond)->Iterations(runs); \
  BENCHMARK(BM_Parallel##name##_Serial)->Unit(benchmark::kMillisecond)->Iterations(runs);
COFFER_PARALLEL_BENCH(Compress4MiB, kCompress, 64, 4 << 20, 1)
COFFER_PARALLEL_BENCH(Decompress4MiB, kDecompress, 64, 4 << 20, 3)
COFFER_PARALLEL_BENCH(CheckCRCs4MiB, kCheckCRCs, 64, 4 << 20, 3)
COFFER_PARALLEL_BENCH(Compress2KiB, kCompress, 100000, 2048, 1)
COFFER_PARALLEL_BENCH(Decompress2KiB, kDecompress, 100000, 2048, 3)
COFFER_PARALLEL_BENCH(CheckCRCs2KiB, kCheckCRCs, 100000, 2048, 3)
#undef COFFER_PARALLEL_BENCH
// What the CRC check cannot beat: reading the same 64 x 4 MiB from memory, on one thread and
// on one per core, each thread scanning whole frames with the C library's vectorised memchr
// (for a byte that is not there). A CRC that runs at memory speed on one core gains from more
// threads only what the memory gives them.
void ReadMemory(benchmark::State& state, unsigned threads) {
  static const std::vector<std::vector<uint8_t>> frames(64, std::vector<uint8_t>(4 << 20, 0x5A));
  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  const auto scanFrames = [](size_t first, size_t step) {
    size_t found = 0;
    for (size_t i = first; i < frames.size(); i += step)
      found += std::memchr(frames[i].data(), 0xA5, frames[i].size()) != nullptr;
    return found;
  };
  for (auto _ : state) {
    std::vector<size_t> found(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t)
      workers.emplace_back([&, t] { found[t] = scanFrames(t, threads); });
    found[0] = scanFrames(0, threads);
    for (std::thread& w : workers) w.join();
    benchmark::DoNotOptimize(found);
  }
}
void BM_ReadMemory4MiB_AllCores(benchmark::State& state) { ReadMemory(state, 0); }
void BM_ReadMemory4MiB_OneCore(benchmark::State& state) { ReadMemory(state, 1); }
BENCHMARK(BM_ReadMemory4MiB_AllCores)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ReadMemory4MiB_OneCore)->Unit(benchmark::kMillisecond)->Iterations(5);
// ---- AES-256-GCM: the crypting class beside libcrypto's EVP calls ------------------------
// Both sides encrypt and then decrypt the same large payload into memory they already hold;
// the class's key derivation happens once, before the timing, as in a session of many frames.
constexpr size_t kAesSize = 64 << 20;
constexpr int kAesBlock = 16 << 10;  // what the raw side feeds EVP at a time

void BM_AES256GCM_Coffer(benchmark::State& state) {
  coffer::TCofferCryptAES256GCM aes;
  aes.SetKey(u"benchmark key");
  const std::vector<uint8_t> bytes = Pattern(kAesSize, 7);
  coffer::TMemoryStream plain, sealed, opened;
  plain.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  try {
    if (aes.Encrypt(&plain, &sealed) != coffer::kCryptOK) state.SkipWithError("encrypt failed");
  } catch (const coffer::Exception&) {
    state.SkipWithError("no crypto library");
  }
  for (auto _ : state) {
    if (aes.Encrypt(&plain, &sealed) != coffer::kCryptOK ||
        aes.Decrypt(&sealed, &opened) != coffer::kCryptOK)
      state.SkipWithError("AES failed");
  }
  if (opened.GetSize() != static_cast<int64_t>(kAesSize) ||
      std::memcmp(opened.Memory(), bytes.data(), kAesSize) != 0)
    state.SkipWithError("round trip differs");
}

void BM_AES256GCM_Raw(benchmark::State& state) {
  const std::vector<uint8_t> plain = Pattern(kAesSize, 7);
  std::vector<uint8_t> sealed(kAesSize), opened(kAesSize);
  unsigned char key[32] = {1, 2, 3}, iv[12] = {4, 5, 6}, tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  for (auto _ : state) {
    int n = 0;
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1;
    for (size_t at = 0; ok && at < kAesSize; at += kAesBlock)
      ok = EVP_EncryptUpdate(ctx, &sealed[at], &n, &plain[at], kAesBlock) == 1;
    ok = ok && EVP_EncryptFinal_ex(ctx, tag, &n) == 1 &&
         EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag) == 1;
    ok = ok && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, iv) == 1;
    for (size_t at = 0; ok && at < kAesSize; at += kAesBlock)
      ok = EVP_DecryptUpdate(ctx, &opened[at], &n, &sealed[at], kAesBlock) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag) == 1 &&
         EVP_DecryptFinal_ex(ctx, tag, &n) == 1;
    if (!ok) state.SkipWithError("EVP failed");
    benchmark::DoNotOptimize(opened.data());
  }
  EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_AES256GCM_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_AES256GCM_Raw)->Unit(benchmark::kMillisecond)->MinTime(1);

// ---- 10,000 lookups by name among 1,000,000 siblings against SQLite's indexed select -------

constexpr int kLookups = 10000;

// The names looked up: a fixed random draw over the small container's rows.
const std::vector<int>& LookupRows() {
  static const std::vector<int> rows = [] {
    std::vector<int> v(kLookups);
    uint32_t x = 2463534242u;
    for (int& row : v) {
      x ^= x << 13, x ^= x >> 17, x ^= x << 5;
      row = static_cast<int>(x % kSmallFrames);
    }
    return v;
  }();
  return rows;
}

// The index is built by the first lookups (not timed); the figure is the steady state.
void BM_Lookup1M_Coffer(benchmark::State& state) {
  coffer::TCoffer& box = SmallContainer();
  std::vector<coffer::String> names;
  for (int row : LookupRows()) names.push_back(U16(SmallName(row)));
  if (box.FindFrame(u"absent") != nullptr) state.SkipWithError("absent name found");
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const coffer::String& name : names) {
      const coffer::TCofferFrame* f = box.FindFrame(name);
      if (f == nullptr) {
        state.SkipWithError("lookup");
        break;
      }
      bytes += f->StoredSize();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// The same rows with an index on name, each looked up by a prepared, indexed select that
// reads its value.
void BM_Lookup1M_SQLite(benchmark::State& state) {
  const std::string path = PathOf("lookup.sqlite");
  if (!fs::exists(path)) {
    SQLiteWrite(path);
    sqlite3* db = nullptr;
    Check(sqlite3_open(path.c_str(), &db), db);
    Check(sqlite3_exec(db, "CREATE INDEX items_name ON items(name)", nullptr, nullptr, nullptr),
          db);
    sqlite3_close(db);
  }
  sqlite3* db = nullptr;
  Check(sqlite3_open(path.c_str(), &db), db);
  sqlite3_stmt* st = nullptr;
  Check(sqlite3_prepare_v2(db, "SELECT value FROM items WHERE name = ?", -1, &st, nullptr), db);
  std::vector<std::string> names;
  for (int row : LookupRows()) names.push_back(SmallName(row));
  for (auto _ : state) {
    int64_t bytes = 0;
    for (const std::string& name : names) {
      sqlite3_bind_text(st, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_STATIC);
      if (sqlite3_step(st) != SQLITE_ROW) {
        state.SkipWithError("select");
        break;
      }
      bytes += sqlite3_column_bytes(st, 0);
      sqlite3_reset(st);
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
BENCHMARK(BM_Lookup1M_Coffer)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_Lookup1M_SQLite)->Unit(benchmark::kMillisecond)->MinTime(1);

// Keeps each benchmark's real time per iteration (in ms) for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  std::map<std::string, std::map<std::string, double>> counters;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      // "BM_X/min_time:2.000" -> "BM_X"
      const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
      for (const auto& [key, counter] : r.counters) counters[name][key] = counter.value;
      ms[name] = r.GetAdjustedRealTime() * (r.time_unit == benchmark::kMillisecond   ? 1.0
                                            : r.time_unit == benchmark::kMicrosecond ? 1e-3
                                            : r.time_unit == benchmark::kNanosecond  ? 1e-6
                                                                                     : 1e3);
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

void Compare(const SummaryReporter& r, const char* name, const char* coffer, const char* base,
             const char* baseName, const char* goal) {
  auto c = r.ms.find(coffer), b = r.ms.find(base);
  if (c == r.ms.end() || b == r.ms.end()) return;
  std::printf("%s: coffer %.2f ms vs %s %.2f ms = %.3fx  (goal: %s)\n", name, c->second, baseName,
              b->second, b->second / c->second, goal);
}

}  // namespace

int main(int argc, char** argv) {
  // bench/ls_vs_sqlite.sh wants the two 1M-row files only, left in place.
  if (argc == 2 && std::strcmp(argv[1], "--write-small-files") == 0) {
    if (SmallContainer().SaveToFile(U16(PathOf("small.cofr")), false, true) != 0) return 1;
    SQLiteWrite(PathOf("small.sqlite"));
    std::printf("%s\n%s\n", PathOf("small.cofr").c_str(), PathOf("small.sqlite").c_str());
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--load-small-once") == 0) {
    const LoadCost cost = MeasureOneSmallLoad(argv[2]);
    std::printf("%.3f %.3f %.0f\n", cost.ms, cost.cpuMs, cost.faults);
    return cost.ms < 0 ? 1 : 0;
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n");
  // A save flushes the file and its folder: the durable write is the like-for-like baseline,
  // the plain one shows what durability costs.
  if (auto c = reporter.ms.find("BM_SaveBig_Coffer"), p = reporter.ms.find("BM_SaveBig_PlainWrite"),
      d = reporter.ms.find("BM_SaveBig_DurableWrite");
      c != reporter.ms.end() && p != reporter.ms.end() && d != reporter.ms.end()) {
    std::printf(
        "save 64x4MiB: coffer %.2f ms vs write+fsync+rename+fsync folder %.2f ms = %.3fx  "
        "(goal: >= 0.8x); vs plain write %.2f ms = %.3fx\n",
        c->second, d->second, d->second / c->second, p->second, p->second / c->second);
  }
  Compare(reporter, "load 64x4MiB", "BM_LoadBig_Coffer", "BM_LoadBig_PlainRead", "plain read",
          ">= 0.8x");
  Compare(reporter, "open 64x4MiB", "BM_OpenBig_Coffer", "BM_LoadBig_Coffer", "load",
          ">= 50x (open <= 2% of load)");
  Compare(reporter, "StreamCRC32 256MiB", "BM_CRC_StreamCRC32", "BM_CRC_Fastest",
#ifdef COFFER_USE_ISAL
          "ISA-L crc32_gzip_refl",
#else
          "zlib crc32",
#endif
          ">= 0.9x");
  Compare(reporter, "save with container CRC", "BM_SaveBigCRC_Coffer", "BM_SaveBig_Coffer",
          "save without CRC", ">= 0.9x");
  Compare(reporter, "load with CRC validation", "BM_LoadBigCRC_Coffer", "BM_LoadBigNoCRC_Coffer",
          "load without validation", ">= 0.8x");
  Compare(reporter, "check every CRC", "BM_CheckCRCs_OnePass", "BM_CheckCRCs_TwoPass",
          "open-time check + per-frame checks", ">= 1.5x");
  Compare(reporter, "save opened 64x4MiB with every CRC", "BM_SaveOpenedFrameCRC_Coffer",
          "BM_SaveBig_PlainWrite", "plain write", ">= 0.5x (each payload read once)");
  Compare(reporter, "save 20000-deep chain", "BM_SaveChain20k_Coffer", "BM_SaveChain10k_Coffer",
          "10000-deep chain", ">= 0.4x (linear: 0.5x)");
  Compare(reporter, "save 1M x 16B frames", "BM_SaveSmall_Coffer", "BM_SaveSmall_SQLite",
          "SQLite insert", ">= 3x");
  Compare(reporter, "load 1M x 16B frames", "BM_LoadSmall_Coffer", "BM_LoadSmall_SQLite",
          "SQLite select", ">= 1.5x");
  Compare(reporter, "load 1M x 16B frames, second run", "BM_LoadSmallWarm_Coffer",
          "BM_LoadSmallWarm_SQLite", "SQLite select, second run", ">= 1.5x");
  Compare(reporter, "load 1M x 16B frames, fresh process", "BM_LoadSmallFresh_Coffer",
          "BM_LoadSmallFresh_SQLite", "SQLite select", ">= 1.5x");
  Compare(reporter, "load 1M x 16B frames, after large buffers", "BM_LoadSmallAfterBig_Coffer",
          "BM_LoadSmallAfterBig_SQLite", "SQLite select", ">= 1.5x");
  Compare(reporter, "load 1M x 16B frames, after large buffers vs fresh process",
          "BM_LoadSmallAfterBig_Coffer", "BM_LoadSmallFresh_Coffer", "fresh process",
          ">= 0.83x (within 1.2x)");
  Compare(reporter, "10000 lookups by name among 1M siblings", "BM_Lookup1M_Coffer",
          "BM_Lookup1M_SQLite", "SQLite indexed select", ">= 10x");
  Compare(reporter, "decompress 32MiB text", "BM_Decompress_Coffer", "BM_Decompress_Zlib",
          "zlib uncompress", ">= 1x");
  Compare(reporter, "compress 32MiB text", "BM_Compress_Coffer", "BM_Compress_Zlib",
          "zlib compress2 level 9", ">= 0.9x");
  const char* const parallelGoal4MiB = ">= 1.8x on 2 cores";
  const char* const parallelGoal2KiB = ">= 1.6x on 2 cores";
  Compare(reporter, "parallel compress 64x4MiB", "BM_ParallelCompress4MiB_Coffer",
          "BM_ParallelCompress4MiB_Serial", "serial", parallelGoal4MiB);
  Compare(reporter, "parallel decompress 64x4MiB", "BM_ParallelDecompress4MiB_Coffer",
          "BM_ParallelDecompress4MiB_Serial", "serial", parallelGoal4MiB);
  Compare(reporter, "parallel CRC check 64x4MiB", "BM_ParallelCheckCRCs4MiB_Coffer",
          "BM_ParallelCheckCRCs4MiB_Serial", "serial", parallelGoal4MiB);
  {
    // Not coffer's: the ceiling of the CRC check line above, from the same run.
    auto all = reporter.ms.find("BM_ReadMemory4MiB_AllCores");
    auto one = reporter.ms.find("BM_ReadMemory4MiB_OneCore");
    if (all != reporter.ms.end() && one != reporter.ms.end()) {
      std::printf(
          "memory read 64x4MiB, the most a CRC check gains from threads: all cores %.2f ms vs one "
          "thread %.2f ms = %.3fx\n",
          all->second, one->second, one->second / all->second);
    }
  }
  Compare(reporter, "parallel compress 100000x2KiB", "BM_ParallelCompress2KiB_Coffer",
          "BM_ParallelCompress2KiB_Serial", "serial", parallelGoal2KiB);
  Compare(reporter, "parallel decompress 100000x2KiB", "BM_ParallelDecompress2KiB_Coffer",
          "BM_ParallelDecompress2KiB_Serial", "serial", parallelGoal2KiB);
  Compare(reporter, "parallel CRC check 100000x2KiB", "BM_ParallelCheckCRCs2KiB_Coffer",
          "BM_ParallelCheckCRCs2KiB_Serial", "serial", parallelGoal2KiB);
  {
    auto c = reporter.ms.find("BM_AES256GCM_Coffer"), b = reporter.ms.find("BM_AES256GCM_Raw");
    if (c != reporter.ms.end() && b != reporter.ms.end()) {
      // Megabytes of payload through encrypt and decrypt, per second.
      const double mb = 2.0 * kAesSize / 1e6;
      std::printf(
          "aes-256-gcm encrypt+decrypt 64MiB: coffer %.0f MB/s vs raw libcrypto %.0f MB/s = "
          "%.3fx  (goal: >= 0.9x)\n",
          mb / (c->second / 1e3), mb / (b->second / 1e3), b->second / c->second);
    }
  }
  for (const char* name : {"BM_Memory_LoadSmall", "BM_Memory_OpenSmall", "BM_Memory_LoadBig"}) {
    auto it = reporter.counters.find(name);
    if (it == reporter.counters.end()) continue;
    auto& c = it->second;
    std::printf(
        "%s: held %.0f bytes, budget %.0f bytes (%s), %.1f bytes per frame beyond payload\n", name,
        c["held_bytes"], c["budget_bytes"],
        c["held_bytes"] <= c["budget_bytes"] ? "within" : "OVER", c["held_per_frame"]);
  }
  for (const char* f :
       {"save.cofr", "save.raw", "save-crc.cofr", "big.cofr", "big-crc.cofr", "big-framecrc.cofr",
        "save-opened.cofr", "chain.cofr", "small.cofr", "small.sqlite"})
    fs::remove(PathOf(f));
  benchmark::Shutdown();
  return 0;
}
