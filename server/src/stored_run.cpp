#include "stored_run.hpp"

#include <span>

#include "ls/wire/codec.hpp"
#include "store_log.hpp"

namespace ls::server::detail {

std::string storedForm(std::string_view runText) {
  const wire::Bytes wrapped =
      wire::wrap(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(runText.data()), runText.size()));
  return std::string(wrapped.begin(), wrapped.end());
}

std::optional<std::string> runFromStored(std::string_view stored) {
  // A run is at most a few MiB of text: a larger claim is corruption, not a reason to allocate.
  constexpr size_t kMaxRunText = 8u << 20;
  auto text = wire::unwrap(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(stored.data()), stored.size()), kMaxRunText);
  if (!text.ok()) {
    storeError("unwrap", "run store: a stored run does not read (" + text.error + "); it is left out");
    return std::nullopt;
  }
  return std::string(text.value->begin(), text.value->end());
}

}  // namespace ls::server::detail
