// SPDX-License-Identifier: MIT
// The containers of container objects, and how they keep the containers whose lists they
// share alive without keeping each other alive for ever.
#include <mutex>
#include <unordered_set>

#include "dispatch_base.h"

namespace coffer::com {

namespace {

// Every holder that exists, for finding the ones no container object reaches.
struct THolders {
  std::mutex Lock;
  std::unordered_set<TContainerHolder*> All;
};

THolders& Holders() {
  static THolders* holders = new THolders;  // never destroyed: holders may outlive statics
  return *holders;
}

}  // namespace

TContainerHolder::TContainerHolder() : Coffer(u"EXMP") {
  THolders& holders = Holders();
  std::lock_guard<std::mutex> lock(holders.Lock);
  holders.All.insert(this);
}

TContainerHolder::~TContainerHolder() {
  THolders& holders = Holders();
  std::lock_guard<std::mutex> lock(holders.Lock);
  holders.All.erase(this);
}

void KeepOwnerAlive(const std::shared_ptr<TContainerHolder>& adopter,
                    const std::shared_ptr<TContainerHolder>& owner) {
  if (!adopter || !owner || adopter == owner) return;
  std::lock_guard<std::mutex> lock(Holders().Lock);
  for (const auto& kept : adopter->KeepAlive)
    if (kept == owner) return;
  adopter->KeepAlive.push_back(owner);
}

void ReleaseContainer(std::shared_ptr<TContainerHolder> holder) noexcept {
  if (!holder) return;
  // What the unreachable holders keep is freed after the lock is left: freeing a holder
  // takes the lock.
  std::vector<std::shared_ptr<TContainerHolder>> unreachable;
  try {
    THolders& holders = Holders();
    std::lock_guard<std::mutex> lock(holders.Lock);
    holder->Owned = false;
    std::unordered_set<TContainerHolder*> reached;
    std::vector<TContainerHolder*> pending;
    for (TContainerHolder* h : holders.All)
      if (h->Owned && reached.insert(h).second) pending.push_back(h);
    while (!pending.empty()) {
      TContainerHolder* h = pending.back();
      pending.pop_back();
      for (const auto& kept : h->KeepAlive)
        if (reached.insert(kept.get()).second) pending.push_back(kept.get());
    }
    // They go in no particular order: first each lets go of the lists it shares, while
    // their owners are all still there.
    for (TContainerHolder* h : holders.All)
      if (!reached.count(h)) h->Coffer.StopSharingLists();
    for (TContainerHolder* h : holders.All) {
      if (reached.count(h)) continue;
      for (auto& kept : h->KeepAlive) unreachable.push_back(std::move(kept));
      h->KeepAlive.clear();
    }
  } catch (...) {
    // Out of memory while looking: the holders stay as they are, which only keeps memory.
  }
  // The released container first: it may share a list of one of those it kept.
  holder.reset();
  unreachable.clear();
}

}  // namespace coffer::com
