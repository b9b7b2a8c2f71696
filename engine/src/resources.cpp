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

Template::~Template() {
  if (!Runtime::exists()) return;
  if (SceneObject* r = Ref<SceneObject>(root_).get()) RuntimeAccess::destroyNow(*r);
}

namespace {

struct Loader {
  std::string extension;
  ResourceLoader load;
};

std::vector<Loader>& loaders() {
  static std::vector<Loader> l;
  return l;
}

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
  RuntimeAccess::detachRoot(*root);
  RuntimeAccess::markTemplate(*root);
  if (ctx.failed()) {
    log::error("template " + file + ": " + ctx.error());
    RuntimeAccess::destroyNow(*root);
    return nullptr;
  }
  return std::make_shared<Template>(root);
}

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
  std::string ext;
  // Registered kinds first: their extensions are the specific ones (".anim.json" before ".json").
  for (auto& l : loaders())
    if (ends(l.extension)) {
      r = l.load(f);
      ext = l.extension;
      break;
    }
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
  name.resize(name.size() - ext.size());
  ResourceAccess::name(*r, std::move(name), path);
  return r;
}

fs::path findFile(std::string_view path) {
  const fs::path base = resourceRoot() / std::string(path);
  std::error_code ec;
  for (auto& l : loaders()) {
    fs::path p = base;
    p += l.extension;
    if (fs::is_regular_file(p, ec)) return p;
  }
  for (const char* e : kBuiltIn) {
    fs::path p = base;
    p += e;
    if (fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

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

void RuntimeAccess::completeAsync(AsyncLoad& op, const std::string& path) {
  ResourceAccess::complete(op, resources::load(path));
}

namespace resources {

void registerLoader(std::string extension, ResourceLoader loader) {
  for (auto& l : loaders())
    if (l.extension == extension) {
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
  fs::path file = findFile(path);
  if (file.empty()) {
    log::warning("no resource at '" + key + "'");
    return nullptr;
  }
  // Loaders report why a file is bad themselves: one line per failure.
  auto r = loadByFile(file, key);
  if (!r) return nullptr;
  cache.emplace(key, r);
  return r;
}

std::vector<std::shared_ptr<Resource>> loadAll(std::string_view folder) {
  std::vector<std::shared_ptr<Resource>> out;
  if (!pathIsSafe(folder)) return out;
  fs::path dir = resourceRoot() / std::string(folder);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  std::vector<fs::path> files;
  for (auto& e : fs::directory_iterator(dir, ec))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::string prefix(folder);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  for (auto& f : files) {
    std::string fname = f.filename().string();
    std::string stem = fname.substr(0, fname.find('.'));
    auto r = load(prefix + stem);
    if (r && std::find(out.begin(), out.end(), r) == out.end()) out.push_back(r);
  }
  return out;
}

std::shared_ptr<AsyncLoad> loadAsync(std::string_view path) {
  auto op = std::make_shared<AsyncLoad>();
  auto& im = RuntimeAccess::impl();
  im.asyncLoads.push_back({op, std::string(path), im.clock.frameCount});
  return op;
}

void unload(std::string_view path) {
  RuntimeAccess::impl().resourceCache.erase(std::string(path));
}
void unloadAll() {
  RuntimeAccess::impl().resourceCache.clear();
}

std::string contentPath(std::string_view relative) {
  return (fs::path(Runtime::get().options().contentDir) / std::string(relative)).string();
}

}  // namespace resources
}  // namespace ls
