// Run numbering and type names for the singleton base.
#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "ls/engine/runtime.hpp"
#include "ls/util/singleton.hpp"

namespace longshot::detail {

namespace {
// Lives as long as the runtime that holds it, so its number marks that runtime's life.
class SingletonRun final : public ls::RuntimeModule {
 public:
  explicit SingletonRun(uint64_t id) : id(id) {}
  const uint64_t id;
};
std::atomic<uint64_t> gNextRun{1};
}  // namespace

uint64_t currentSingletonRun() {
  if (!ls::Runtime::exists()) return 0;
  ls::Runtime& rt = ls::Runtime::get();
  if (auto* run = rt.module<SingletonRun>()) return run->id;
  auto run = std::make_shared<SingletonRun>(gNextRun.fetch_add(1));
  const uint64_t id = run->id;
  rt.addModule(std::move(run));
  return id;
}

std::string readableTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace longshot::detail
