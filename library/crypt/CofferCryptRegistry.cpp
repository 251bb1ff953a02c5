// SPDX-License-Identifier: MIT
#include "coffer/CofferCryptRegistry.h"

#include <mutex>

#include "coffer/CofferClassCryptAES256GCM.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"

namespace coffer {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<TCofferCryptClassInfo> classes;

  // The library's own classes are listed here rather than by registrars in their files: a
  // static library drops object files nothing refers to, registrars included.
  Registry() {
    classes.push_back({"aes", "AES-256-GCM", kCofferCryptAES256GCMGUID, true,
                       [] { return std::make_unique<TCofferCryptAES256GCM>(); }});
    classes.push_back({"des", "DES", kCofferCryptIndyDESGUID, false,
                       [] { return std::make_unique<TCofferCryptIndyDES>(); }});
    classes.push_back({"xor", "XOR", kCofferCryptXORGUID, false,
                       [] { return std::make_unique<TCofferCryptXOR>(); }});
  }
};

// Built on first use, so registrars in other files' static initialisers find it ready;
// never destroyed, so look-ups from static destructors still work.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

template <class Match>
std::optional<TCofferCryptClassInfo> Find(Match&& match) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const TCofferCryptClassInfo& info : registry.classes) {
    if (match(info)) return info;
  }
  return std::nullopt;
}

std::unique_ptr<TCofferCryptBase> CreateFrom(const std::optional<TCofferCryptClassInfo>& info) {
  return info ? info->Create() : nullptr;
}

}  // namespace

bool RegisterCryptClass(TCofferCryptClassInfo info) {
  if (info.Name.empty() || !info.Create) return false;
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  for (const TCofferCryptClassInfo& known : registry.classes) {
    if (known.Name == info.Name || known.GUID == info.GUID) return false;
  }
  registry.classes.push_back(std::move(info));
  return true;
}

std::vector<TCofferCryptClassInfo> CryptClasses() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.mutex);
  return registry.classes;
}

std::optional<TCofferCryptClassInfo> FindCryptClass(std::string_view name) {
  return Find([&](const TCofferCryptClassInfo& info) { return info.Name == name; });
}

std::optional<TCofferCryptClassInfo> FindCryptClass(const TGUID& guid) {
  return Find([&](const TCofferCryptClassInfo& info) { return info.GUID == guid; });
}

std::unique_ptr<TCofferCryptBase> CreateCryptClass(std::string_view name) {
  return CreateFrom(FindCryptClass(name));
}

std::unique_ptr<TCofferCryptBase> CreateCryptClass(const TGUID& guid) {
  return CreateFrom(FindCryptClass(guid));
}

TCofferCryptRegistrar::TCofferCryptRegistrar(TCofferCryptClassInfo info)
    : FRegistered(RegisterCryptClass(std::move(info))) {}

}  // namespace coffer
