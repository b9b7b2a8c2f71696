#include "ls/server/run_store.hpp"

#include <cstdlib>
#include <future>

#include "ls/core/log.hpp"
#include "stores.hpp"

namespace ls::server {

std::string_view toString(SaveOutcome outcome) {
  switch (outcome) {
    case SaveOutcome::Stored:
      return "stored";
    case SaveOutcome::Duplicate:
      return "duplicate";
    case SaveOutcome::Error:
      return "error";
  }
  return "error";
}

SaveOutcome RunStore::save(const RunUpload& upload) {
  std::promise<SaveOutcome> result;
  auto outcome = result.get_future();
  saveAsync(upload, [&result](SaveOutcome o, int64_t) { result.set_value(o); });
  return outcome.get();
}

SaveOutcome RunStore::save(std::string_view runText, int64_t gid) {
  RunUpload upload;
  upload.text = runText;
  upload.gid = gid;
  upload.verdict = kShownVerdict;
  return save(upload);
}

// A store that keeps no verdicts (the test stores): nothing waits for one, none is kept.
Lookup<std::vector<UnverifiedRun>> RunStore::unverified(int64_t, int) {
  return {true, std::vector<UnverifiedRun>{}};
}
bool RunStore::setVerdicts(const std::vector<VerdictUpdate>&) {
  return false;
}
Lookup<std::vector<VerdictCount>> RunStore::verdictCounts() {
  return {true, std::vector<VerdictCount>{}};
}

std::string defaultStorePath() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
    return std::string(xdg) + "/longshot/runs.sqlite";
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    return std::string(home) + "/.local/share/longshot/runs.sqlite";
  }
  return "runs.sqlite";
}

int probeRunStore(std::string_view location, std::string* error) {
  std::string why;
  int version = detail::atLocation(
      location, -1, why, [&](const std::string& url) { return detail::probePgStore(url, &why); },
      [&](const std::string& path) { return detail::probeSqliteStore(path, &why); });
  if (version > kSchemaVersion) {
    why = "the store has schema version " + std::to_string(version) + ", newer than this server's " +
          std::to_string(kSchemaVersion);
    version = -1;
  }
  if (version < 0 && error) *error = why;
  return version;
}

std::unique_ptr<RunStore> openRunStore(std::string_view location, const StoreOptions& options,
                                       std::string* error) {
  std::string why;
  std::unique_ptr<RunStore> store = detail::atLocation(
      location, std::unique_ptr<RunStore>(), why,
      [&](const std::string& url) { return detail::openPgStore(url, options, &why); },
      [&](const std::string& path) { return detail::openSqliteStore(path, options, &why); });
  if (!store) {
    log::error("run store: cannot open " + redactLocation(location) + ": " + why);
    if (error) *error = why;
  }
  return store;
}

}  // namespace ls::server
