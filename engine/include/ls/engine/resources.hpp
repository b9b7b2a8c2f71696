#pragma once
// Resources by path, under content/resources/. A path has no extension ("Prefabs/FX_Impact");
// the kind comes from the file found: *.tpl.json object templates, *.txt/*.csv/*.json text,
// and the kinds other modules register (audio clips from *.wav, textures from *.png).
// A missing resource gives an empty result and one log line, never a crash.
// Files of different kinds may share a path ("Atlases/Round.atlas.json" and "Atlases/Round.png"):
// load(path) gives the first found, load<T>(path) the first whose resource is a T.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ls {

class SceneObject;

class Resource {
 public:
  virtual ~Resource() = default;
  /// File name without folder and extension.
  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  friend struct ResourceAccess;
  std::string name_;
  std::string path_;
};

class TextAsset final : public Resource {
 public:
  explicit TextAsset(std::string text) : text_(std::move(text)) {}
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

/// An object template: a hierarchy of objects outside every scene (no hooks run on it).
class Template final : public Resource {
 public:
  explicit Template(SceneObject* root);
  ~Template() override;
  const SceneObject& root() const { return *root_; }

 private:
  SceneObject* root_;
};

/// A loader turns a file into a resource; registered per file extension (".wav").
using ResourceLoader = std::function<std::shared_ptr<Resource>(const std::string& filePath)>;

class AsyncLoad {
 public:
  bool isDone() const { return done_; }
  const std::shared_ptr<Resource>& resource() const { return resource_; }

 private:
  friend struct ResourceAccess;
  bool done_ = false;
  std::shared_ptr<Resource> resource_;
};

namespace resources {
/// Registers a loader for files ending in `extension` (".wav", ".png").
void registerLoader(std::string extension, ResourceLoader loader);
std::shared_ptr<Resource> load(std::string_view path);
/// Which resources a typed lookup accepts.
using ResourceKind = bool (*)(const Resource&);
/// The first resource at `path` that `kind` accepts, trying every file of that path in lookup
/// order; nullptr (one log line) when none is of that kind.
std::shared_ptr<Resource> load(std::string_view path, ResourceKind kind);
template <class T>
std::shared_ptr<T> load(std::string_view path) {
  return std::static_pointer_cast<T>(
      load(path, [](const Resource& r) { return dynamic_cast<const T*>(&r) != nullptr; }));
}
/// Every resource directly in a folder, sorted by file name.
std::vector<std::shared_ptr<Resource>> loadAll(std::string_view folder);
/// Every resource `kind` accepts directly in a folder, sorted by file name.
std::vector<std::shared_ptr<Resource>> loadAll(std::string_view folder, ResourceKind kind);
/// Every resource of kind T directly in a folder, sorted by file name.
template <class T>
std::vector<std::shared_ptr<T>> loadAll(std::string_view folder) {
  std::vector<std::shared_ptr<T>> out;
  for (auto& r : loadAll(folder, [](const Resource& r) { return dynamic_cast<const T*>(&r) != nullptr; }))
    out.push_back(std::static_pointer_cast<T>(r));
  return out;
}
/// Completes on a later frame (the routine pass of the next frame at the earliest).
std::shared_ptr<AsyncLoad> loadAsync(std::string_view path);
/// Forgets the cached copies (every kind at that path); holders keep theirs.
void unload(std::string_view path);
void unloadAll();
/// Absolute path of a file in the content folder.
std::string contentPath(std::string_view relative);
}  // namespace resources

}  // namespace ls
