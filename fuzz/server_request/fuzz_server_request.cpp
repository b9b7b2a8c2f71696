// Fuzzes what a peer can send to the game server. The first byte picks the path:
//   0  raw form body to SaveDataRunner     1  raw form body to GetDataRunner
//   2  JSON request, properly encoded, to SaveDataRunner (reaches the record reader)
//   3  replay text inside a valid upload (reaches run validation and storage)
//   4  raw form body to LogEvents          5  JSON request, properly encoded, to LogEvents
//   6  JSON request, encoded, to ListRuns  7  JSON request, encoded, to GetRun
// The store is in memory so that runs stay fast; the invariants are those of the service:
// no crash, a 200/400/404 status, and an empty body with every 400.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ls/core/json.hpp"
#include "ls/core/log.hpp"
#include "ls/server/sample_runs.hpp"
#include "ls/server/service.hpp"
#include "ls/wire/records.hpp"

namespace {

class MemoryStore final : public ls::server::RunStore {
 public:
  void saveAsync(const ls::server::RunUpload& u, SaveDone done) override {
    const int64_t id = store(u);
    done(id < 0 ? ls::server::SaveOutcome::Duplicate : ls::server::SaveOutcome::Stored, id < 0 ? 0 : id);
  }
  void drainAsync() override {}
  int readers() const override { return 1; }
  ls::server::WriteHealth writeHealth() override { return {}; }
  ls::server::Lookup<std::vector<ls::server::RunMeta>> recent(int limit) override {
    std::lock_guard lock(m_);
    std::vector<ls::server::RunMeta> out;
    for (size_t i = runs_.size(); i-- > 0 && static_cast<int>(out.size()) < limit;)
      out.push_back({static_cast<int64_t>(i), runs_[i].second, ""});
    return {true, out};
  }
  ls::server::Lookup<std::string> load(int64_t id) override {
    std::lock_guard lock(m_);
    if (id < 0 || static_cast<size_t>(id) >= runs_.size()) return {true, std::nullopt};
    return {true, runs_[static_cast<size_t>(id)].first};
  }
  ls::server::Lookup<std::vector<ls::server::RunSummary>> list(int32_t gameVersion, int64_t beforeId,
                                                               int limit) override {
    std::lock_guard lock(m_);
    std::vector<ls::server::RunSummary> out;
    for (size_t i = runs_.size(); i-- > 0 && static_cast<int>(out.size()) < limit;)
      if ((beforeId <= 0 || static_cast<int64_t>(i) < beforeId) &&
          gameVersion == ls::server::kUnversionedGameVersion)
        out.push_back({static_cast<int64_t>(i), runs_[i].second, "", gameVersion});
    return {true, out};
  }
  ls::server::Lookup<ls::server::StoredRun> find(int64_t id) override {
    std::lock_guard lock(m_);
    if (id < 0 || static_cast<size_t>(id) >= runs_.size()) return {true, std::nullopt};
    const auto& r = runs_[static_cast<size_t>(id)];
    return {true, ls::server::StoredRun{{id, r.second, ""}, r.first}};
  }
  int64_t count() override {
    std::lock_guard lock(m_);
    return static_cast<int64_t>(runs_.size());
  }
  int64_t prune(const ls::server::Retention&, int64_t, int) override { return 0; }

 private:
  /// The new run's id, -1 for a duplicate.
  int64_t store(const ls::server::RunUpload& u) {
    std::lock_guard lock(m_);
    for (const auto& r : runs_)
      if (r.first == u.text) return -1;
    if (runs_.size() > 64) runs_.erase(runs_.begin());  // keep the store small across runs
    runs_.emplace_back(std::string(u.text), u.gid);
    return static_cast<int64_t>(runs_.size() - 1);
  }

  std::mutex m_;
  std::vector<std::pair<std::string, int64_t>> runs_;
};

/// Keeps nothing: what is checked here is what reaches a store.
class NoEvents final : public ls::server::EventStore {
 public:
  void saveAsync(ls::server::EventBatch batch, SaveDone done) override {
    for (const auto& e : batch.events)
      if (e.name.empty() || e.session.empty() || e.seq < 1) std::abort();  // the checks let it through
    done(ls::server::SaveOutcome::Stored, static_cast<int64_t>(batch.events.size()));
  }
  void drainAsync() override {}
  ls::server::Lookup<std::map<std::string, int64_t>> countByName() override { return {true, {}}; }
  int64_t count() override { return 0; }
  int64_t prune(const ls::server::EventRetention&, int64_t, int) override { return 0; }
};

ls::server::Service& service() {
  static auto s = [] {
    ls::server::ServiceOptions o;
    o.replyCacheBytes = 1 << 20;
    o.events = std::make_shared<NoEvents>();
    o.eventRate.perMinute = 0;
    o.uploadRate.perMinute = 0;  // every input would otherwise soon be refused for its rate
    o.queryRate.perMinute = 0;
    o.verifier = ls::server::acceptingVerifier();
    return ls::server::Service::create(std::make_shared<MemoryStore>(), ls::wire::Aes(),
                                       ls::server::sampleRun(1, 3), o);
  }();
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ls::log::setSink([](ls::log::Level, std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const ls::wire::Aes aes;
  ls::server::Reply r;
  switch (data[0] % 8) {
    case 0:
      r = service().call("SaveDataRunner", input);
      break;
    case 1:
      r = service().call("GetDataRunner", input);
      break;
    case 2:
      r = service().call("SaveDataRunner", ls::wire::encodeRequestBody(aes, input));
      break;
    case 3: {
      longshot::SaveDataRunnerRequest req;
      req.data = std::string(input);
      r = service().call("SaveDataRunner", ls::wire::encodeRequestBody(aes, ls::json::toText(req)));
      break;
    }
    case 4:
      r = service().call("LogEvents", input);
      break;
    case 5:
      r = service().call("LogEvents", ls::wire::encodeRequestBody(aes, input));
      break;
    case 6:
      r = service().call("ListRuns", ls::wire::encodeRequestBody(aes, input));
      break;
    default:
      r = service().call("GetRun", ls::wire::encodeRequestBody(aes, input));
      break;
  }
  if (r.status != 200 && r.status != 400 && r.status != 404) std::abort();
  if (r.status == 400 && !r.body.empty()) std::abort();
  return 0;
}
