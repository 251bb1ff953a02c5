// SPDX-License-Identifier: MIT
// Work over many frames on several threads, handed back in order: workers prepare items
// (read, transform into a buffer of their own), the calling thread takes the results one by
// one in item order and commits them. Internal to the library.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace coffer::detail {

// The number of threads a transform uses for a requested count: 0 or less means one per core.
unsigned TransformThreadCount(int requested);

// Splits count items of the given sizes into runs of consecutive items, so that small items
// cost one task per run rather than one each: a run ends once it holds maxBytes or maxItems.
// Answers the first item of each run, and count at the end.
std::vector<size_t> SplitIntoRuns(const std::vector<int64_t>& sizes, int64_t maxBytes,
                                  size_t maxItems);
// Runs of one item each, for items large enough to be a task on their own.
std::vector<size_t> RunsOfOne(size_t count);

// Runs prepare(i) for i = 0..count-1 on worker threads, at most `window` items ahead of the
// one the caller takes next (so memory stays bounded), and hands the results to Take() in
// order. What prepare raises is raised by Take() for that item. Destroying the pipeline
// stops the workers and drops results not taken.
template <class Result>
class OrderedPipeline {
 public:
  using Prepare = std::function<Result(size_t)>;

  OrderedPipeline(unsigned threads, size_t count, size_t window, Prepare prepare)
      : FCount(count),
        FWindow(window < 1 ? 1 : window),
        FPrepare(std::move(prepare)),
        FSlots(FWindow) {
    FWorkers.reserve(threads);
    for (unsigned t = 0; t < threads; ++t) FWorkers.emplace_back([this] { Work(); });
  }
  ~OrderedPipeline() {
    {
      std::lock_guard lock(FMutex);
      FStop = true;
    }
    FChanged.notify_all();
    for (std::thread& worker : FWorkers) worker.join();
  }
  OrderedPipeline(const OrderedPipeline&) = delete;
  OrderedPipeline& operator=(const OrderedPipeline&) = delete;

  // The index Take() answers next.
  size_t NextIndex() const { return FTaken; }

  // The result of the next item in order, once prepared.
  Result Take() {
    std::unique_lock lock(FMutex);
    Slot& slot = FSlots[FTaken % FWindow];
    FChanged.wait(lock, [&] { return slot.ready; });
    Slot taken = std::move(slot);
    slot = Slot{};
    ++FTaken;
    lock.unlock();
    FChanged.notify_all();
    if (taken.error) std::rethrow_exception(taken.error);
    return std::move(*taken.value);
  }

  // Drops every result prepared beyond the items taken (waiting for running work to end)
  // and holds the workers until Resume(): the caller then works alone.
  void Pause() {
    std::vector<Slot> dropped;
    {
      std::unique_lock lock(FMutex);
      FPaused = true;
      ++FGeneration;
      FChanged.wait(lock, [&] { return FRunning == 0; });
      for (Slot& slot : FSlots) dropped.push_back(std::exchange(slot, Slot{}));
      FNext = FTaken;
    }
  }
  // Lets the workers go on, from the item after those taken.
  void Resume() {
    {
      std::lock_guard lock(FMutex);
      FPaused = false;
    }
    FChanged.notify_all();
  }

 private:
  struct Slot {
    bool ready = false;
    std::optional<Result> value;
    std::exception_ptr error;
  };

  void Work() {
    std::unique_lock lock(FMutex);
    for (;;) {
      FChanged.wait(
          lock, [&] { return FStop || (!FPaused && FNext < FCount && FNext < FTaken + FWindow); });
      if (FStop) return;
      const size_t index = FNext++;
      const uint64_t generation = FGeneration;
      ++FRunning;
      lock.unlock();
      Slot done;
      done.ready = true;
      try {
        done.value.emplace(FPrepare(index));
      } catch (...) {
        done.error = std::current_exception();
      }
      lock.lock();
      --FRunning;
      if (generation == FGeneration && !FStop) {
        FSlots[index % FWindow] = std::move(done);
      } else {
        // Dropped outside the lock: a result may release what it holds.
        lock.unlock();
        done = Slot{};
        lock.lock();
      }
      FChanged.notify_all();
    }
  }

  const size_t FCount;
  const size_t FWindow;
  const Prepare FPrepare;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<Slot> FSlots;  // item i at i % FWindow
  size_t FNext = 0;          // the next item a worker starts
  size_t FTaken = 0;         // the next item Take() answers
  size_t FRunning = 0;       // items being prepared
  uint64_t FGeneration = 0;  // bumped by Pause(): older work is dropped
  bool FPaused = false;
  bool FStop = false;
  std::vector<std::thread> FWorkers;
};

// The results of one run of items: one per item prepared, and what stopped the run early
// (the item after the last result raised it).
template <class Item>
struct RunResult {
  std::vector<Item> items;
  std::exception_ptr error;
};

// Prepares the items [first, end) of a run in order, stopping at the first that raises.
template <class Item, class PrepareOne>
RunResult<Item> PrepareRun(size_t first, size_t end, PrepareOne&& prepareOne) {
  RunResult<Item> run;
  run.items.reserve(end - first);
  try {
    for (size_t i = first; i < end; ++i) run.items.push_back(prepareOne(i));
  } catch (...) {
    run.error = std::current_exception();
  }
  return run;
}

// Runs the items in runs on `threads` threads (see OrderedPipeline): prepareOne(i) on the
// workers, commitOne(i, item) on the calling thread in item order. What prepareOne raised
// for an item is raised in its place: the items before it are committed, none after it.
template <class Item, class PrepareOne, class CommitOne>
void RunInOrder(unsigned threads, const std::vector<size_t>& runs, PrepareOne prepareOne,
                CommitOne commitOne) {
  const size_t runCount = runs.size() - 1;
  OrderedPipeline<RunResult<Item>> pipeline(
      threads, runCount, 2 * static_cast<size_t>(threads),
      [&](size_t run) { return PrepareRun<Item>(runs[run], runs[run + 1], prepareOne); });
  for (size_t run = 0; run < runCount; ++run) {
    RunResult<Item> result = pipeline.Take();
    for (size_t k = 0; k < result.items.size(); ++k) commitOne(runs[run] + k, result.items[k]);
    if (result.error) std::rethrow_exception(result.error);
  }
}

}  // namespace coffer::detail
