// Arbitrary text read as the records a server reads: never crash, and a record that reads
// writes a text that reads back to the same text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ls/core/json_reader.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

namespace {
template <class T>
void check(std::string_view text) {
  auto r = ls::json::fromText<T>(text);
  if (!r.ok() || !r.record) return;
  const std::string once = ls::json::toText(*r.record);
  auto again = ls::json::fromText<T>(once);
  if (!again.ok() || !again.record || ls::json::toText(*again.record) != once) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check<longshot::SaveDataRunnerRequest>(text);
  check<longshot::ReplayData>(text);
  check<longshot::GetDataDataRunnerResponse>(text);
  return 0;
}
