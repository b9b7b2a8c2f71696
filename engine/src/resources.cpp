// Resources by path under content/resources/: lookup by extension, the cache, folders and
// asynchronous loads.
#include "ls/engine/resources.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/content.hpp"
#include "runtime_impl.hpp"

namespace fs = std::filesystem;

namespace ls {

// Turns a resource path into a shared, cached object. A path passes a syntax test, then the disk
// is probed once for each known extension, and the loader that fits the found file's ending builds
// the object. The plain load takes the first file found, while a load by kind goes on through the
// files until one passes the kind test; folder and asynchronous loads end in these two. The cache
// belongs to the runtime, whereas the loader table is static and outlives it. Failures are not
// cached, so a repeated load of a bad path probes the disk again.
struct ResourceAccess {
  static void name(Resource& r, std::string name, std::string path) {
    r.name_ = std::move(name);
    r.path_ = std::move(path);
  }
  static void complete(AsyncLoad& op, std::shared_ptr<Resource> r) {
    op.resource_ = std::move(r);
    op.done_ = true;
  }
};

Template::Template(SceneObject* root) : root_(root) {}

// A template may be held longer than the runtime. The runtime frees its objects before it stops
// existing, so by then there is nothing left to destroy.
Template::~Template() {
  if (!Runtime::exists()) return;
  if (SceneObject* r = Ref<SceneObject>(root_).get()) RuntimeAccess::destroyNow(*r);
}

namespace {

struct Loader {
  std::string extension;
  ResourceLoader load;
};

// The table is built at the first call, so loaders can be registered before a runtime exists.
std::vector<Loader>& loaders() {
  static std::vector<Loader> l;
  return l;
}

// Only a file that cannot be opened gives nullopt; an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::shared_ptr<Resource> loadTemplateFile(const std::string& file) {
  auto text = readFile(file);
  if (!text) {
    log::warning("template file " + file + " could not be read");
    return nullptr;
  }
  auto j = json::parse(*text);
  if (j.is_discarded() || !j.is_object() || !j.contains("object")) {
    log::error("template " + file + " is not valid: expected {\"object\": ...}");
    return nullptr;
  }
  ContentContext ctx;
  SceneObject* root = readObject(j["object"], nullptr, ctx);
  if (!root) return nullptr;
  // Takes the root out of any scene's root list, so that clearing a scene does not destroy the
  // template with it.
  RuntimeAccess::detachRoot(*root);
  RuntimeAccess::markTemplate(*root);
  // A failed read can still leave a partly built tree. No Template owns it yet, so it must be
  // destroyed here.
  if (ctx.failed()) {
    log::error("template " + file + ": " + ctx.error());
    RuntimeAccess::destroyNow(*root);
    return nullptr;
  }
  return std::make_shared<Template>(root);
}

// The bytes are passed on as read, without parsing, even for .json.
std::shared_ptr<Resource> loadTextFile(const std::string& file) {
  auto text = readFile(file);
  if (!text) {
    log::warning("resource file " + file + " could not be read");
    return nullptr;
  }
  return std::make_shared<TextAsset>(std::move(*text));
}

// Extensions in lookup order; the first file found for a path wins.
const char* const kBuiltIn[] = {".tpl.json", ".txt", ".csv", ".json", ".bytes"};

fs::path resourceRoot() {
  return fs::path(Runtime::get().options().contentDir) / "resources";
}

std::shared_ptr<Resource> loadByFile(const fs::path& file, const std::string& path) {
  const std::string f = file.string();
  std::shared_ptr<Resource> r;
  auto ends = [&](std::string_view ext) {
    return f.size() >= ext.size() && f.compare(f.size() - ext.size(), ext.size(), ext) == 0;
  };
  // An empty ext means that no kind has matched yet. A registered loader that returns null still
  // sets it, so its file is not tried again as a template or as text.
  std::string ext;
  // Registered kinds first: their extensions are the specific ones (".anim.json" before ".json").
  for (auto& l : loaders())
    if (ends(l.extension)) {
      r = l.load(f);
      ext = l.extension;
      break;
    }
  // Must come before the text kinds: "hero.tpl.json" also ends in ".json".
  if (ext.empty() && ends(".tpl.json")) {
    r = loadTemplateFile(f);
    ext = ".tpl.json";
  }
  if (ext.empty())
    for (const char* e : {".txt", ".csv", ".json", ".bytes"})
      if (ends(e)) {
        r = loadTextFile(f);
        ext = e;
        break;
      }
  if (!r) return nullptr;
  std::string name = file.filename().string();
  // Cuts the whole matched extension: "hero.tpl.json" has 13 characters, ".tpl.json" has 9, which
  // leaves "hero".
  name.resize(name.size() - ext.size());
  ResourceAccess::name(*r, std::move(name), path);
  return r;
}

struct FoundFile {
  fs::path file;
  std::string extension;
};

/// Every file of a resource path, in lookup order: registered kinds, then the built-in ones.
std::vector<FoundFile> findFiles(std::string_view path) {
  std::vector<FoundFile> out;
  const fs::path base = resourceRoot() / std::string(path);
  std::error_code ec;
  auto tryExtension = [&](const std::string& ext) {
    fs::path p = base;
    // Appends the text as it is. Replacing the extension would turn "ui/v1.2" into "ui/v1.txt"
    // instead of "ui/v1.2.txt".
    p += ext;
    if (!fs::is_regular_file(p, ec)) return;
    // A registered extension may equal a built-in one; the file then keeps its earlier place in
    // the order.
    for (const auto& f : out)
      if (f.file == p) return;
    out.push_back({std::move(p), ext});
  };
  for (auto& l : loaders()) tryExtension(l.extension);
  for (const char* e : kBuiltIn) tryExtension(e);
  return out;
}

/// Cache key of one file of a path; the plain path names the first file found.
std::string kindKey(std::string_view path, std::string_view extension) {
  std::string key(path);
  // The separator ends the path part, so the prefix for "hero" does not match the keys of "hero2".
  // unload depends on this.
  key += '\x1f';
  key += extension;
  return key;
}

// Rejects the empty path, a leading slash (joining an absolute path would discard the root),
// backslashes and parts that are exactly "..". So "a/../b" fails but "a..b" passes.
bool pathIsSafe(std::string_view path) {
  // Resource paths come from content and code, but a path must still never leave the folder.
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string_view::npos) return false;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

}  // namespace

// The file is read here, inside the routine pass. A failed load completes as well, with a null
// resource, so a waiter has to test the result.
void RuntimeAccess::completeAsync(AsyncLoad& op, const std::string& path) {
  ResourceAccess::complete(op, resources::load(path));
}

namespace resources {

void registerLoader(std::string extension, ResourceLoader loader) {
  for (auto& l : loaders())
    if (l.extension == extension) {
      // Replacing in place keeps the extension's position in the lookup order. Resources already
      // cached stay as the old loader made them.
      l.load = std::move(loader);
      return;
    }
  loaders().push_back({std::move(extension), std::move(loader)});
}

std::shared_ptr<Resource> load(std::string_view path) {
  auto& cache = RuntimeAccess::impl().resourceCache;
  std::string key(path);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  if (!pathIsSafe(path)) {
    log::warning("resource path '" + key + "' is not a plain relative path");
    return nullptr;
  }
  std::vector<FoundFile> files = findFiles(path);
  if (files.empty()) {
    log::warning("no resource at '" + key + "'");
    return nullptr;
  }
  // Loaders report why a file is bad themselves: one line per failure.
  auto r = loadByFile(files.front().file, key);
  if (!r) return nullptr;
  // Both keys share one object, so a later load by kind finds this instance instead of reading the
  // file again.
  cache.emplace(key, r);
  cache.emplace(kindKey(path, files.front().extension), r);
  return r;
}

namespace {
std::shared_ptr<Resource> loadKind(std::string_view path, ResourceKind kind, bool quiet) {
  auto& cache = RuntimeAccess::impl().resourceCache;
  std::string key(path);
  // The plain key may hold a resource of another kind; the search then goes on through the path's
  // other files.
  if (auto it = cache.find(key); it != cache.end() && it->second && kind(*it->second)) return it->second;
  if (!pathIsSafe(path)) {
    if (!quiet) log::warning("resource path '" + key + "' is not a plain relative path");
    return nullptr;
  }
  std::vector<FoundFile> files = findFiles(path);
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string fileKey = kindKey(path, files[i].extension);
    std::shared_ptr<Resource> r;
    if (auto it = cache.find(fileKey); it != cache.end()) {
      r = it->second;
    } else {
      r = loadByFile(files[i].file, key);
      // A file that fails to load does not end the search; a later one may still fit.
      if (!r) continue;
      cache.emplace(fileKey, r);
      // Only the first file may take the plain key. With hero.tpl.json and hero.txt, asking for
      // text caches the text under its own key only, and "hero" still means the template.
      if (i == 0) cache.emplace(key, r);
    }
    if (kind(*r)) return r;
  }
  if (!quiet)
    log::warning(files.empty() ? "no resource at '" + key + "'"
                               : "no resource of the wanted kind at '" + key + "'");
  return nullptr;
}

std::vector<std::shared_ptr<Resource>> loadFolder(std::string_view folder, ResourceKind kind) {
  std::vector<std::shared_ptr<Resource>> out;
  // The empty path fails this test too, so the resources root itself yields an empty list.
  if (!pathIsSafe(folder)) return out;
  fs::path dir = resourceRoot() / std::string(folder);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(files.begin(), files.end());
  std::string prefix(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (auto& f : files) {
    std::string fname = f.filename().string();
    std::string stem = fname.substr(0, fname.find('.'));
    auto r = kind ? loadKind(prefix + stem, kind, true) : load(prefix + stem);
    // Files such as hero.txt and hero.csv share the stem "hero" and can lead to the same object
    // twice; it is listed once.
    if (r && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}
}  // namespace

std::shared_ptr<Resource> load(std::string_view path, ResourceKind kind) {
  return loadKind(path, kind, false);
}

std::vector<std::shared_ptr<Resource>> loadAll(std::string_view folder) {
  return loadFolder(folder, nullptr);
}

std::vector<std::shared_ptr<Resource>> loadAll(std::string_view folder, ResourceKind kind) {
  return loadFolder(folder, kind);
}

std::shared_ptr<AsyncLoad> loadAsync(std::string_view path) {
  auto op = std::make_shared<AsyncLoad>();
  auto& im = RuntimeAccess::impl();
  // The frame number holds the load back until a later frame. The path is not checked before then.
  im.asyncLoads.push_back({op, std::string(path), im.clock.frameCount});
  return op;
}

void unload(std::string_view path) {
  auto& cache = RuntimeAccess::impl().resourceCache;
  cache.erase(std::string(path));
  // Keys with this prefix are neighbours in the ordered cache, so one run from lower_bound covers
  // every extension. Only the cache's reference is dropped: holders keep their object, and the
  // next load makes a new one.
  const std::string prefix = kindKey(path, "");
  for (auto it = cache.lower_bound(prefix); it != cache.end() && it->first.rfind(prefix, 0) == 0;)
    it = cache.erase(it);
}
void unloadAll() {
  RuntimeAccess::impl().resourceCache.clear();
}

std::string contentPath(std::string_view relative) {
  return (fs::path(Runtime::get().options().contentDir) / std::string(relative)).string();
}

}  // namespace resources
}  // namespace ls
