// The server's own pages: their files, who may see the operator's data, and the routes.
//
// Sections: files, requests, access, routes.
//
// The JSON endpoints are in pages_api.cpp; both share pages_impl.hpp.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <zlib.h>

#include "embedded_files.hpp"
#include "ls/server/pages.hpp"
#include "ls/server/static_files.hpp"
#include "pages_impl.hpp"
#include "run_hash.hpp"

namespace ls::server {

namespace detail {

// --- files ---------------------------------------------------------------------------------------

PageFiles::PageFiles() {
  for (size_t i = 0; i < kEmbeddedFileCount; ++i) {
    const EmbeddedFile& e = kEmbeddedFiles[i];
    File f;
    f.body = std::make_shared<const std::string>(reinterpret_cast<const char*>(e.data), e.size);
    f.gzip = std::make_shared<const std::string>(reinterpret_cast<const char*>(e.gzip), e.gzipSize);
    f.etag = StaticFiles::etagOf(*f.body);
    bytes_ += e.size;
    gzipBytes_ += e.gzipSize;
    files_.emplace(e.name, std::move(f));
  }
}

GetReply PageFiles::serve(std::string_view name, const GetRequest& request) const {
  const auto it = files_.find(name);
  if (it == files_.end()) return jsonError(404, "no such file");
  const File& f = it->second;
  const bool gzip = request.header && StaticFiles::accepts(request.header("Accept-Encoding"), "gzip");
  // One validator per form: a cache holding the compressed bytes must not take the plain ones.
  const std::string etag = gzip ? f.etag.substr(0, f.etag.size() - 1) + "-gz\"" : f.etag;
  GetReply r;
  r.headers = {{"Cache-Control", "no-cache"},
               {"ETag", etag},
               {"Vary", "Accept-Encoding"},
               {"X-Content-Type-Options", "nosniff"}};
  if (name.ends_with(".html")) {
    // Our own scripts and styles only, no frames, no referrer (the operator's token stays on
    // this origin).
    r.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; base-uri 'none'; "
        "form-action 'none'");
    r.headers.emplace_back("Referrer-Policy", "no-referrer");
    r.headers.emplace_back("X-Frame-Options", "DENY");
  }
  const std::string type(StaticFiles::contentType(name));
  const std::string_view ifNoneMatch = request.header ? request.header("If-None-Match") : std::string_view{};
  if (!ifNoneMatch.empty() && ifNoneMatch.find(etag) != std::string_view::npos) {
    r.reply = Reply{304, "", type, "not modified"};
    return r;
  }
  if (gzip) r.headers.emplace_back("Content-Encoding", "gzip");
  r.reply = Reply{200, "", type, gzip ? "page gzip" : "page", gzip ? f.gzip : f.body};
  return r;
}

// --- requests ------------------------------------------------------------------------------------

GetReply jsonReply(int status, std::string body, std::string note) {
  GetReply r;
  r.reply = Reply{status, std::move(body), "application/json", std::move(note)};
  r.headers = {{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}};
  return r;
}

GetReply jsonError(int status, std::string_view why) {
  return jsonReply(status, "{\"error\":" + jsonString(why) + "}", std::string(why));
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += ch;
    } else if (static_cast<unsigned char>(ch) < 0x20) {
      out += ' ';
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::optional<std::string> gzipped(std::string_view bytes) {
  z_stream z{};
  // 15 window bits, plus 16: a gzip wrapper, as Content-Encoding: gzip means.
  // Level 4: a run's frames pack to within 5 % of level 6 in a third of the time.
  if (deflateInit2(&z, 4, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(bytes.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

bool takesGzip(const GetRequest& request) {
  return request.header && StaticFiles::accepts(request.header("Accept-Encoding"), "gzip");
}

void packJson(GetReply& r, bool gzip) {
  r.headers.emplace_back("Vary", "Accept-Encoding");
  // Below a kilobyte the header costs as much as it saves.
  if (!gzip || r.reply.bytes().size() < 1024) return;
  auto packed = gzipped(r.reply.bytes());
  if (!packed) return;
  r.reply.shared = std::make_shared<const std::string>(std::move(*packed));
  r.reply.body.clear();
  r.headers.emplace_back("Content-Encoding", "gzip");
}

std::optional<std::string_view> Query::raw(std::string_view name) const {
  std::string_view q = text;
  while (!q.empty()) {
    const size_t amp = q.find('&');
    const std::string_view pair = q.substr(0, amp);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::optional<int64_t> Query::integer(std::string_view name, int64_t lo, int64_t hi, int64_t fallback,
                                      std::string& error) const {
  const auto v = raw(name);
  if (!v) return fallback;
  int64_t n = 0;
  const auto [p, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
  if (v->empty() || ec != std::errc() || p != v->data() + v->size() || n < lo || n > hi) {
    error = std::string(name) + " expects an integer in " + std::to_string(lo) + ".." + std::to_string(hi);
    return std::nullopt;
  }
  return n;
}

// --- access --------------------------------------------------------------------------------------

namespace {

/// Compares without leaving the length of a matching prefix in the time taken.
bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::optional<GetReply> PagesImpl::refusedOperator(const GetRequest& request) const {
  if (const auto ip = parseIpAddress(request.clientAddress)) {
    for (const IpRange& r : options.operatorAddresses)
      if (r.contains(*ip)) return std::nullopt;
  }
  if (!options.operatorToken.empty() && request.header) {
    std::string_view auth = request.header("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    if (auth.size() > kBearer.size() && strncasecmp(auth.data(), kBearer.data(), kBearer.size()) == 0 &&
        sameSecret(auth.substr(kBearer.size()), options.operatorToken))
      return std::nullopt;
  }
  if (options.operatorToken.empty()) return jsonError(403, "operator pages: not from this address");
  GetReply r = jsonError(401, "operator pages: a token is needed");
  r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"longshot operator\"");
  return r;
}

std::string PagesImpl::uploaderLabel(std::string_view key) const {
  static constexpr char kHex[] = "0123456789abcdef";
  const auto digest = hashRun(salt + std::string(key));
  if (!digest) return "uploader";
  std::string out = "u-";
  for (size_t i = 0; i < 4; ++i) {
    out += kHex[(*digest)[i] >> 4];
    out += kHex[(*digest)[i] & 15];
  }
  return out;
}

PagesImpl::PagesImpl(Service& s, std::unique_ptr<PageStore> st, PagesOptions o)
    : service(s), store(std::move(st)), options(std::move(o)), limiter(options.rate), runCache(16u << 20) {
  std::random_device random;
  for (int i = 0; i < 4; ++i) salt += std::to_string(random());
}

GetReply PagesImpl::busy(std::string_view why) {
  GetReply r = jsonError(503, why);
  r.headers.emplace_back("Retry-After", "1");
  r.shed = true;
  return r;
}

void PagesImpl::throughStore(std::function<std::optional<GetReply>()> work, GetReplyFn reply) {
  if (options.readsAtOnce <= 0) return reply(busy("busy: page reads are off"));
  bool full = false;
  {
    std::lock_guard lock(pendingMutex);
    if (running < options.readsAtOnce) {
      ++running;
    } else if (pending.size() < kMaxPendingReads) {
      // A short queue takes a burst (a page asks for three things at once); beyond it the
      // client is told to come back rather than kept waiting behind the others.
      pending.push_back({std::move(work), std::move(reply), std::chrono::steady_clock::now()});
      return;
    } else {
      full = true;
    }
  }
  if (full) return reply(busy("busy: too many page reads at once"));
  startRead(std::move(work), std::move(reply));
}

void PagesImpl::startRead(std::function<std::optional<GetReply>()> work, GetReplyFn reply) {
  // The pool answers with a Reply; the page's own fields ride along beside it.
  auto fields = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  service.read(
      [work = std::move(work), fields]() -> std::optional<Reply> {
        auto r = work();
        if (!r) return std::nullopt;
        *fields = std::move(r->headers);
        return std::move(r->reply);
      },
      [] { return jsonError(503, "the store is busy or unavailable").reply; },
      [this, fields, reply = std::move(reply)](Reply r) {
        GetReply out;
        out.reply = std::move(r);
        if (out.reply.status == 503) {
          // The store's own failures are logged where they happen; this is the page told so.
          out.shed = true;
          out.headers = {{"Cache-Control", "no-store"}, {"Retry-After", "1"}};
        } else {
          out.headers = std::move(*fields);
        }
        reply(std::move(out));
        readDone();
      });
}

void PagesImpl::readDone() {
  const auto patience = std::chrono::milliseconds(service.options().readDeadlineMs);
  for (;;) {
    PendingRead next;
    {
      std::lock_guard lock(pendingMutex);
      if (pending.empty()) {
        --running;
        return;
      }
      next = std::move(pending.front());
      pending.pop_front();
    }
    // One that waited as long as a read may take is answered at once, as a read would be.
    if (std::chrono::steady_clock::now() - next.since > patience) {
      next.reply(busy("the store is busy or unavailable"));
      continue;
    }
    return startRead(std::move(next.work), std::move(next.reply));
  }
}

}  // namespace detail

// --- routes --------------------------------------------------------------------------------------

using namespace detail;

std::vector<IpRange> loopbackRanges() {
  return {*parseIpRange("127.0.0.0/8"), *parseIpRange("::1")};
}

bool addPages(HttpServer& server, Service& service, std::string_view storeLocation, const StoreOptions& store,
              PagesOptions options, std::string* error) {
  if (!options.enabled) return true;
  auto pageStore = openPageStore(storeLocation, store, error);
  if (!pageStore) return false;
  auto pages = std::make_shared<PagesImpl>(service, std::move(pageStore), std::move(options));
  for (const std::string_view folder : {std::string_view("/runs"), std::string_view("/stats")}) {
    const bool operatorPage = folder == "/stats";
    server.addAsyncGetRoute(std::string(folder),
                            [pages, folder, operatorPage](const GetRequest& request, GetReplyFn reply) {
                              std::string_view path = request.path;
                              path.remove_prefix(folder.size());
                              if (path.empty()) {
                                GetReply r = jsonReply(301, "", "to the folder");
                                r.reply.contentType = "text/plain";
                                r.headers.emplace_back("Location", std::string(folder.substr(1)) + "/");
                                return reply(std::move(r));
                              }
                              if (path.front() != '/') return reply(jsonError(404, "no such page"));
                              path.remove_prefix(1);
                              if (path.starts_with("api/")) {
                                path.remove_prefix(4);
                                if (operatorPage) {
                                  if (auto refused = pages->refusedOperator(request))
                                    return reply(std::move(*refused));
                                  return pages->operatorApi(path, request, std::move(reply));
                                }
                                return pages->publicApi(path, request, std::move(reply));
                              }
                              if (path.empty()) path = operatorPage ? "stats.html" : "runs.html";
                              return reply(pages->files.serve(path, request));
                            });
  }
  return true;
}

}  // namespace ls::server
