// Run numbers, the shared lock and type names for the singleton base.
#include <cxxabi.h>

#include <cstdlib>
#include <memory>

#include "ls/engine/runtime.hpp"
#include "ls/util/singleton.hpp"

namespace longshot::detail {

uint64_t currentSingletonRun() {
  return ls::Runtime::exists() ? ls::Runtime::get().serial() : 0;
}

std::recursive_mutex& singletonLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string readableTypeName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

}  // namespace longshot::detail
