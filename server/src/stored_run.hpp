#pragma once
// The stored form of a run's text: the wire codec's LZ4 block (see wire::wrap), about a third
// of the text. Both backends keep it in a table of its own, apart from the summaries that
// hand-outs and the run list read.
#include <optional>
#include <string>
#include <string_view>

namespace ls::server::detail {

std::string storedForm(std::string_view runText);

/// The text of a run from its stored form; nothing (and one log line) when it does not read.
std::optional<std::string> runFromStored(std::string_view stored);

}  // namespace ls::server::detail
