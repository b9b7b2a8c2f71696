// Arbitrary text parsed by our reader and by nlohmann's: never crash, and agree on every text
// where their rules agree. Ours differs on purpose: it repairs bad UTF-8 and unpaired
// surrogate escapes instead of refusing them, refuses nesting beyond its bound and numbers
// beyond a double's range, and reads a NUL byte as a byte (nlohmann ends the text there).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ls/core/json_reader.hpp"
#include "ls/core/utf8.hpp"

namespace {

int depthOf(const ls::json::Json& j) {
  int deepest = 0;
  if (j.is_structured()) {
    for (const auto& e : j) deepest = std::max(deepest, depthOf(e));
    return deepest + 1;
  }
  return 0;
}

bool hasSurrogateEscape(std::string_view text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] == '\\' && text[i + 1] == 'u' && (text[i + 2] == 'd' || text[i + 2] == 'D')) return true;
  }
  return false;
}

bool hasHugeNumber(const ls::json::Json& j) {
  if (j.is_number_float()) return !std::isfinite(j.get<double>()) || j.get<double>() == 0;
  if (j.is_structured()) {
    for (const auto& e : j) {
      if (hasHugeNumber(e)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const ls::json::Json ours = ls::json::parse(text, &error);
  const ls::json::Json theirs = ls::json::Json::parse(text, nullptr, false);
  if (!ours.is_discarded()) {
    // What we accept is JSON, once repaired.
    if (ls::utf8::validPrefix(text) == text.size() && !hasSurrogateEscape(text) && theirs.is_discarded())
      std::abort();
    if (!theirs.is_discarded() && ours != theirs) std::abort();
    if (depthOf(ours) > ls::json::kMaxDepth) std::abort();
  } else if (!theirs.is_discarded() && depthOf(theirs) <= ls::json::kMaxDepth && !hasHugeNumber(theirs) &&
             text.find('\0') == std::string_view::npos) {
    std::abort();
  }
  return 0;
}
