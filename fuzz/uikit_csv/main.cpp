// The localization table's CSV reader, replacing and merging: bad files leave the table intact.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ls/core/log.hpp"
#include "ls/uikit/localization.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    ls::log::setSink([](ls::log::Level, std::string_view) {});
    return true;
  }();
  (void)quiet;
  namespace loc = ls::ui::localization;
  loc::clear();
  loc::load("KEY,English\nhello,Hello\n", false);
  std::string_view text(reinterpret_cast<const char*>(data), size);
  loc::load(text, (size & 1) != 0);
  if (loc::get("hello").empty()) __builtin_trap();  // a failed load must not lose the table
  for (const auto& l : loc::languages()) (void)loc::setLanguage(l);
  return 0;
}
