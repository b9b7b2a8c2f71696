// Request handling of the game server.
//
// Sections: reply cache, replies, SaveDataRunner, GetDataRunner, GetFile, construction.
//
// Status codes: a body that does not decode to a request record is HTTP 400 with an empty
// body (nothing a client can show); every decoded request gets HTTP 200 and an encoded reply
// record whose ErrorCode carries the outcome, because that is what the client reads.
#include "ls/server/service.hpp"

#include <filesystem>
#include <fstream>
#include <list>
#include <mutex>
#include <unordered_map>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/wire/records.hpp"

namespace ls::server {
namespace {

// --- reply cache -----------------------------------------------------------------------------

/// Encoded GetDataRunner replies by run id, least recently used dropped first once the byte
/// budget is spent. Encoding a 200 KB run costs far more than the lookup of its id.
class ReplyCache {
 public:
  explicit ReplyCache(size_t budget) : budget_(budget) {}

  std::shared_ptr<const std::string> find(int64_t id) {
    std::lock_guard lock(mutex_);
    auto it = index_.find(id);
    if (it == index_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return it->second->second;
  }

  void insert(int64_t id, std::shared_ptr<const std::string> body) {
    if (body->size() > budget_) return;
    std::lock_guard lock(mutex_);
    if (index_.count(id)) return;
    used_ += body->size();
    order_.emplace_front(id, std::move(body));
    index_[id] = order_.begin();
    while (used_ > budget_ && !order_.empty()) {
      used_ -= order_.back().second->size();
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }

 private:
  using Entry = std::pair<int64_t, std::shared_ptr<const std::string>>;
  std::mutex mutex_;
  size_t budget_;
  size_t used_ = 0;
  std::list<Entry> order_;
  std::unordered_map<int64_t, std::list<Entry>::iterator> index_;
};

std::string_view contentTypeFor(std::string_view name) {
  if (name.ends_with(".json")) return "application/json";
  if (name.ends_with(".txt") || name.ends_with(".csv")) return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

Reply badRequest(std::string why) {
  return Reply{400, "", "text/plain", "bad request: " + std::move(why)};
}

}  // namespace

bool isPlainFileName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name.front() == '.') return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  return name.find("..") == std::string_view::npos;
}

struct Service::Impl {
  std::shared_ptr<RunStore> store;
  wire::Aes aes;
  ServiceOptions options;
  std::string seedRun;
  std::string seedReply;  // encoded once
  ReplyCache cache;

  Impl(std::shared_ptr<RunStore> s, const wire::Aes& a, std::string seed, ServiceOptions o)
      : store(std::move(s)),
        aes(a),
        options(std::move(o)),
        seedRun(std::move(seed)),
        cache(options.replyCacheBytes) {}

  // --- replies ---

  template <class Record>
  Reply encoded(const Record& record, std::string note) const {
    return Reply{200, aes.Encrypt(ls::json::toText(record), true), "text/plain", std::move(note)};
  }

  Reply status(longshot::ERROR_CODE code, std::optional<std::string> message, std::string note) const {
    longshot::ExDataBase r;
    r.ErrorCode = code;
    r.ErrorMessage = std::move(message);
    return encoded(r, std::move(note));
  }

  std::string runReply(const std::string& runText) const {
    longshot::GetDataDataRunnerResponse r;
    r.data = runText;
    return aes.Encrypt(ls::json::toText(r), true);
  }

  /// Decodes the form body and reads it as request record T.
  template <class T>
  std::optional<T> decode(std::string_view formBody, Reply& failure) const {
    auto json = wire::decodeRequestBody(aes, formBody, options.maxRequestJson);
    if (!json.ok()) {
      failure = badRequest(json.error);
      return std::nullopt;
    }
    auto read = ls::json::fromText<T>(*json.value);
    if (!read.ok()) {
      failure = badRequest("not a request record: " + read.error);
      return std::nullopt;
    }
    if (!read.record) {
      failure = badRequest("request record is null");
      return std::nullopt;
    }
    return std::move(read.record);
  }

  // --- SaveDataRunner ---

  Reply saveDataRunner(std::string_view formBody) {
    Reply failure;
    auto req = decode<longshot::SaveDataRunnerRequest>(formBody, failure);
    if (!req) return failure;
    if (req->GameVersion < kMinGameVersion) {
      return status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    }
    if (!req->data) {
      return status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey), "rejected: no data");
    }
    RunCheck check = validateRun(*req->data, options.runLimits);
    if (!check.ok) {
      return status(longshot::ERROR_CODE::DISPLAY_MESSAGE, std::string(kRunRejectedKey),
                    "rejected: " + check.reason);
    }
    // A repeated upload (typically the client retrying after a lost reply) is already
    // stored, so it is acknowledged like the first one.
    switch (store->save(check.canonical, req->GID)) {
      case SaveOutcome::Stored:
        return status(longshot::ERROR_CODE::OK, std::nullopt, "stored");
      case SaveOutcome::Duplicate:
        return status(longshot::ERROR_CODE::OK, std::nullopt, "duplicate");
      case SaveOutcome::Error:
        break;
    }
    return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
  }

  // --- GetDataRunner ---

  Reply getDataRunner(std::string_view formBody) {
    Reply failure;
    auto req = decode<longshot::RequestBase>(formBody, failure);
    if (!req) return failure;
    if (req->GameVersion < kMinGameVersion) {
      return status(longshot::ERROR_CODE::GAME_VERSION_INVALID, std::nullopt, "old client");
    }
    auto picked = store->pickRandomRecentId(req->GID, options.recentRuns);
    if (!picked.ok) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    if (!picked.value) return Reply{200, seedReply, "text/plain", "seed run"};

    const int64_t id = *picked.value;
    if (auto hit = cache.find(id)) return Reply{200, *hit, "text/plain", "run " + std::to_string(id)};
    auto text = store->load(id);
    if (!text.ok) return status(longshot::ERROR_CODE::UNKNOW_ERROR, "store unavailable", "store error");
    if (!text.value) return Reply{200, seedReply, "text/plain", "seed run"};  // removed since the pick
    auto body = std::make_shared<const std::string>(runReply(*text.value));
    cache.insert(id, body);
    return Reply{200, *body, "text/plain", "run " + std::to_string(id)};
  }

  // --- GetFile ---

  Reply getFile(std::string_view name) const {
    namespace fs = std::filesystem;
    if (!isPlainFileName(name)) return Reply{400, "", "text/plain", "bad file name"};
    if (options.configDir.empty()) return Reply{404, "", "text/plain", "no configuration folder"};
    std::error_code ec;
    const fs::path dir = fs::canonical(options.configDir, ec);
    if (ec) return Reply{404, "", "text/plain", "no configuration folder"};
    const fs::path path = fs::canonical(dir / fs::path(std::string(name)), ec);
    // A link inside the folder may still point elsewhere: serve only what resolves inside.
    if (ec || path.parent_path() != dir || !fs::is_regular_file(path, ec)) {
      return Reply{404, "", "text/plain", "no such file"};
    }
    const auto size = fs::file_size(path, ec);
    if (ec) return Reply{404, "", "text/plain", "no such file"};
    if (size > options.maxConfigFileBytes) {
      log::error("config file " + path.string() + " exceeds the size served");
      return Reply{500, "", "text/plain", "file too large"};
    }
    std::ifstream in(path, std::ios::binary);
    std::string body(static_cast<size_t>(size), '\0');
    if (!in.read(body.data(), static_cast<std::streamsize>(size))) {
      return Reply{500, "", "text/plain", "read error"};
    }
    return Reply{200, std::move(body), std::string(contentTypeFor(name)), "file"};
  }
};

// --- construction ----------------------------------------------------------------------------

std::unique_ptr<Service> Service::create(std::shared_ptr<RunStore> store, const wire::Aes& aes,
                                         const std::string& seedRun, ServiceOptions options,
                                         std::string* error) {
  if (!store) {
    if (error) *error = "no run store";
    return nullptr;
  }
  RunCheck seed = validateRun(seedRun, options.runLimits);
  if (!seed.ok) {
    if (error) *error = "the seed run is not a valid run: " + seed.reason;
    return nullptr;
  }
  if (options.recentRuns < 1) options.recentRuns = 1;
  auto impl = std::make_unique<Impl>(std::move(store), aes, std::move(seed.canonical), std::move(options));
  impl->seedReply = impl->runReply(impl->seedRun);
  return std::unique_ptr<Service>(new Service(std::move(impl)));
}

Service::Service(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Service::~Service() = default;

Reply Service::call(std::string_view function, std::string_view formBody) {
  if (function == "SaveDataRunner") return impl_->saveDataRunner(formBody);
  if (function == "GetDataRunner") return impl_->getDataRunner(formBody);
  return Reply{404, "", "text/plain", "unknown function"};
}

Reply Service::getFile(std::string_view fileName) const {
  return impl_->getFile(fileName);
}
const ServiceOptions& Service::options() const {
  return impl_->options;
}
RunStore& Service::store() {
  return *impl_->store;
}

}  // namespace ls::server
