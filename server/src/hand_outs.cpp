// The service's doors for the server's pages: reads on its store threads, and the spread of
// its hand-outs over uploaders.
#include <algorithm>
#include <map>

#include "service_impl.hpp"

namespace ls::server {

void Service::read(std::function<std::optional<Reply>()> work, std::function<Reply()> fallback,
                   std::function<void(Reply)> done) {
  impl_->viaStore(true, std::move(work), std::move(fallback), std::move(done));
}

std::vector<HandOutSpread> Service::handOutSpread() {
  std::vector<HandOutSpread> out;
  const auto all = impl_->candidatesNow();
  if (!all) return out;
  for (const auto& [version, runs] : *all) {
    HandOutSpread spread;
    spread.gameVersion = version;
    spread.candidates = static_cast<int64_t>(runs.size());
    std::map<std::string, HandOutSpread::Uploader> byKey;
    for (const RunMeta& run : runs) {
      // As the candidates count them: a run without a recorded uploader counts by its GID.
      const std::string key = run.uploader.empty() ? "gid " + std::to_string(run.gid) : run.uploader;
      auto& u = byKey[key];
      u.key = key;
      ++u.candidates;
      u.handOuts += impl_->handOuts.of(run.id);
    }
    for (auto& [key, u] : byKey) spread.uploaders.push_back(std::move(u));
    std::sort(spread.uploaders.begin(), spread.uploaders.end(), [](const auto& a, const auto& b) {
      return a.candidates != b.candidates ? a.candidates > b.candidates : a.key < b.key;
    });
    out.push_back(std::move(spread));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.gameVersion > b.gameVersion; });
  return out;
}

}  // namespace ls::server
