// The page's files from memory: names, types, precompressed forms, caching.
#include "ls/server/static_files.hpp"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "run_hash.hpp"

namespace ls::server {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "/play";
// The whole page is a few megabytes; a folder far larger is not the page.
constexpr uintmax_t kMaxFileBytes = 256u << 20;
constexpr size_t kMaxFiles = 256;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string StaticFiles::etagOf(std::string_view body) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string tag = "\"";
  if (const auto digest = detail::hashRun(body)) {
    for (size_t i = 0; i < 12; ++i) {
      tag += kHex[(*digest)[i] >> 4];
      tag += kHex[(*digest)[i] & 15];
    }
  } else {
    tag += std::to_string(body.size());
  }
  return tag + "\"";
}

namespace {

GetReply plain(int status, std::string text, std::string note) {
  return GetReply{Reply{status, std::move(text), "text/plain; charset=utf-8", std::move(note)}, {}};
}

}  // namespace

std::shared_ptr<const StaticFiles> StaticFiles::load(const std::string& folder, std::string* error) {
  auto fail = [&](std::string why) {
    if (error) *error = std::move(why);
    return nullptr;
  };
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("cannot read the page's folder " + folder + ": " + ec.message());
  auto files = std::shared_ptr<StaticFiles>(new StaticFiles());
  for (const fs::directory_entry& e : it) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    const uintmax_t size = e.file_size(ec);
    if (ec || size > kMaxFileBytes) return fail("page file " + name + " is unreadable or too large");
    if (files->files_.size() >= kMaxFiles)
      return fail("the page's folder " + folder + " holds too many files");
    std::ifstream in(e.path(), std::ios::binary);
    std::string body(static_cast<size_t>(size), '\0');
    if (!in.read(body.data(), std::streamsize(size))) return fail("cannot read page file " + name);
    File f;
    f.etag = StaticFiles::etagOf(body);
    files->bytes_ += body.size();
    f.body = std::make_shared<const std::string>(std::move(body));
    files->files_.emplace(name, std::move(f));
  }
  if (!files->files_.count("index.html")) return fail("the page's folder " + folder + " has no index.html");
  return files;
}

std::string_view StaticFiles::contentType(std::string_view name) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".data", "application/octet-stream"},
      {".png", "image/png"},
      {".webmanifest", "application/manifest+json"},
      {".json", "application/json"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
  };
  for (const Type& t : kTypes)
    if (name.ends_with(t.ext)) return t.type;
  return "application/octet-stream";
}

bool StaticFiles::versionedName(std::string_view name) {
  const size_t ext = name.rfind('.');
  if (ext == std::string_view::npos || ext == 0) return false;
  const size_t dot = name.rfind('.', ext - 1);
  if (dot == std::string_view::npos) return false;
  const std::string_view digits = name.substr(dot + 1, ext - dot - 1);
  if (digits.size() < 8) return false;
  for (char c : digits)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool StaticFiles::accepts(std::string_view header, std::string_view coding) {
  bool star = false, named = false, namedRefused = false;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string name = lower(trim(item.substr(0, semi)));
    bool refused = false;
    if (semi != std::string_view::npos) {
      std::string_view param = trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        // q=0, q=0.0, q=0.000 refuse; anything else accepts.
        param.remove_prefix(2);
        refused = !param.empty() && param.find_first_not_of("0.") == std::string_view::npos;
      }
    }
    if (name == coding) {
      named = true;
      namedRefused = refused;
    } else if (name == "*") {
      star = !refused;
    }
  }
  return named ? !namedRefused : star;
}

GetReply StaticFiles::serve(const GetRequest& request) const {
  std::string_view path = request.path;
  if (path == kPrefix) {
    GetReply r = plain(301, "the page is at play/\n", "to play/");
    r.headers.emplace_back("Location", "play/");
    return r;
  }
  if (!path.starts_with("/play/")) return plain(404, "not found\n", "not found");
  std::string_view name = path.substr(kPrefix.size() + 1);
  if (name.empty()) name = "index.html";
  // The names are plain: digits, letters, '.', '-', '_' only. Anything else (an encoded slash,
  // "..", a query trick) is not one of the files.
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
          c == '-' || c == '_'))
      return plain(404, "not found\n", "not found");
  const auto it = files_.find(name);
  if (it == files_.end() || name.ends_with(".gz") || name.ends_with(".br"))
    return plain(404, "not found\n", "not found");

  const std::string accept = request.header ? std::string(request.header("Accept-Encoding")) : std::string();
  const File* sent = &it->second;
  std::string encoding;
  for (std::string_view coding : {std::string_view("br"), std::string_view("gzip")}) {
    const auto packed = files_.find(std::string(name) + (coding == "br" ? ".br" : ".gz"));
    if (packed != files_.end() && accepts(accept, coding)) {
      sent = &packed->second;
      encoding = coding;
      break;
    }
  }

  GetReply r;
  const bool versioned = versionedName(name);
  r.headers.emplace_back("Cache-Control", versioned ? "public, max-age=31536000, immutable" : "no-cache");
  r.headers.emplace_back("ETag", sent->etag);
  r.headers.emplace_back("Vary", "Accept-Encoding");
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  const std::string_view ifNoneMatch = request.header ? request.header("If-None-Match") : std::string_view{};
  if (!ifNoneMatch.empty() && ifNoneMatch.find(sent->etag) != std::string_view::npos) {
    r.reply = Reply{304, "", std::string(contentType(name)), "not modified"};
    return r;
  }
  if (!encoding.empty()) r.headers.emplace_back("Content-Encoding", encoding);
  r.reply = Reply{200, "", std::string(contentType(name)), encoding.empty() ? "page" : "page " + encoding,
                  sent->body};
  return r;
}

void addStaticFiles(HttpServer& server, std::shared_ptr<const StaticFiles> files) {
  server.addGetRoute(std::string(kPrefix),
                     [files = std::move(files)](const GetRequest& request) { return files->serve(request); });
}

}  // namespace ls::server
