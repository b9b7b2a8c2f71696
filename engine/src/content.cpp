// Content files: the component registry, codecs of engine types, reading objects, scenes and
// the project settings (layer names).
#include "ls/engine/content.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/engine/camera.hpp"
#include "ls/engine/layers.hpp"
#include "ls/engine/resources.hpp"
#include "ls/engine/scene.hpp"
#include "runtime_impl.hpp"

namespace ls {

// --- registry --------------------------------------------------------------------------------

namespace detail {
namespace {
// Owns every registered type. The types sit behind unique_ptr because pointers to them are handed
// out and must survive growth of the vector. A function-local static is built on first use, so
// registering during static initialisation works too.
std::vector<std::unique_ptr<ComponentType>>& typeStore() {
  static std::vector<std::unique_ptr<ComponentType>> s;
  return s;
}
std::unordered_map<std::string, const ComponentType*>& typesByName() {
  static std::unordered_map<std::string, const ComponentType*> m;
  return m;
}
}  // namespace

// The first registration of a name wins, and later ones get the existing entry back. A type
// without a name is stored as well, but findType cannot reach it, and each such call adds another
// entry.
const ComponentType* registerType(ComponentType type) {
  if (!type.name.empty()) {
    auto it = typesByName().find(type.name);
    if (it != typesByName().end()) return it->second;  // registering twice is harmless
  }
  typeStore().push_back(std::make_unique<ComponentType>(std::move(type)));
  const ComponentType* t = typeStore().back().get();
  if (!t->name.empty()) typesByName()[t->name] = t;
  return t;
}

const ComponentType* findType(std::string_view name) {
  auto it = typesByName().find(std::string(name));
  return it == typesByName().end() ? nullptr : it->second;
}

namespace {
/// Component types that only draw (project.json "drawingComponents").
std::vector<std::string>& drawingTypes() {
  // Filled by loadProjectSettings; until then it is empty and no missing type is excused.
  static std::vector<std::string> names;
  return names;
}
/// A drawing type that no module registered: a build without the renderer leaves it out.
bool isUnregisteredDrawingType(std::string_view name) {
  // Being registered decides first: a listed type that does exist is created like any other.
  if (findType(name)) return false;
  const auto& names = drawingTypes();
  return std::find(names.begin(), names.end(), name) != names.end();
}
}  // namespace
}  // namespace detail

void registerEngineComponents() {
  registerComponent<Camera>("Camera");
}

// loadFields takes its arguments as addresses, so the JSON and the context must stay alive for the
// call. A type without a loader is an error here even if the fields are empty.
bool loadComponentFields(Component& component, const json::Json& fields, ContentContext& ctx) {
  const ComponentType& t = component.type();
  if (!t.loadFields) return ctx.fail("component type '" + t.name + "' has no declared fields");
  return t.loadFields(component, &fields, &ctx);
}

// --- ContentContext --------------------------------------------------------------------------

SceneObject* ContentContext::objectById(std::string_view id) const {
  // Knows only ids that have been read so far. This is why component fields, which may refer to
  // any object, wait until the whole tree exists.
  auto it = objects_.find(std::string(id));
  return it == objects_.end() ? nullptr : it->second;
}
Component* ContentContext::componentById(std::string_view id) const {
  auto it = components_.find(std::string(id));
  return it == components_.end() ? nullptr : it->second;
}
std::shared_ptr<Template> ContentContext::templateByPath(std::string_view path) {
  return resources::load<Template>(path);
}

// --- codecs ----------------------------------------------------------------------------------

namespace json {
namespace {
// out needs room for maxN values. Entries beyond the array's length are not written, so the
// caller's defaults stand. On failure some may already be written, which is why the codecs read
// into a local array and assign only on success.
bool readFloats(const Json& in, float* out, size_t minN, size_t maxN, ReadContext& ctx) {
  if (!in.is_array() || in.size() < minN || in.size() > maxN)
    return ctx.fail("expected an array of " + std::to_string(minN) + (minN == maxN ? "" : "+") + " numbers");
  for (size_t i = 0; i < in.size(); ++i) {
    if (!in[i].is_number()) return ctx.fail("expected numbers");
    out[i] = in[i].get<float>();
  }
  return true;
}
}  // namespace

bool Codec<Vec2>::read(const Json& in, Vec2& v, ReadContext& ctx) {
  float f[2];
  if (!readFloats(in, f, 2, 2, ctx)) return false;
  v = {f[0], f[1]};
  return true;
}
bool Codec<Vec4>::read(const Json& in, Vec4& v, ReadContext& ctx) {
  float f[4];
  if (!readFloats(in, f, 4, 4, ctx)) return false;
  v = {f[0], f[1], f[2], f[3]};
  return true;
}
bool Codec<Vec3>::read(const Json& in, Vec3& v, ReadContext& ctx) {
  float f[3];
  if (!readFloats(in, f, 3, 3, ctx)) return false;
  v = {f[0], f[1], f[2]};
  return true;
}
// Rotations are written as three Euler angles, the form that read recognises by its length.
void Codec<Quat>::write(Json& out, const Quat& q) {
  Vec3 e = q.eulerAngles();
  out = Json::array({e.x, e.y, e.z});
}
bool Codec<Quat>::read(const Json& in, Quat& q, ReadContext& ctx) {
  float f[4];
  if (!readFloats(in, f, 3, 4, ctx)) return false;
  // The length picks the meaning: three numbers are Euler angles, four are the quaternion itself.
  // The latter is normalised because rounded numbers in a file rarely have length one.
  q = in.size() == 3 ? Quat::euler(f[0], f[1], f[2]) : Quat{f[0], f[1], f[2], f[3]}.normalized();
  return true;
}
bool Codec<Color>::read(const Json& in, Color& c, ReadContext& ctx) {
  if (in.is_string()) {
    const std::string& s = in.get_ref<const std::string&>();
    if ((s.size() != 7 && s.size() != 9) || s[0] != '#') return ctx.fail("expected a colour \"#rrggbb(aa)\"");
    // Alpha starts at 255, so the short form without an alpha pair is opaque.
    unsigned v[4] = {0, 0, 0, 255};
    // Takes one pair of hex digits per turn. For "#ff8000" the size is 7, so i runs over 0, 1 and
    // 2 and v becomes 255, 128, 0, with 255 left for alpha.
    for (size_t i = 0; i * 2 + 1 < s.size(); ++i) {
      char buf[3] = {s[1 + i * 2], s[2 + i * 2], 0};
      char* end = nullptr;
      v[i] = static_cast<unsigned>(std::strtoul(buf, &end, 16));
      // strtoul stops at the first character it cannot use. For "g0" the end pointer stays at the
      // start of buf, so the text is refused.
      if (end != buf + 2) return ctx.fail("expected a colour \"#rrggbb(aa)\"");
    }
    c = Color::fromRgba8(static_cast<uint8_t>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2]),
                         static_cast<uint8_t>(v[3]));
    return true;
  }
  // With three numbers the fourth keeps its 1, an opaque colour.
  float f[4] = {1, 1, 1, 1};
  if (!readFloats(in, f, 3, 4, ctx)) return false;
  c = {f[0], f[1], f[2], f[3]};
  return true;
}
bool Codec<Rect>::read(const Json& in, Rect& r, ReadContext& ctx) {
  float f[4];
  if (!readFloats(in, f, 4, 4, ctx)) return false;
  r = {f[0], f[1], f[2], f[3]};
  return true;
}
bool Codec<LayerMask>::read(const Json& in, LayerMask& m, ReadContext& ctx) {
  if (in.is_number_integer() || in.is_number_unsigned()) {
    // Going through a signed 64-bit value lets -1 stand for all 32 layers.
    m.bits = static_cast<uint32_t>(in.get<int64_t>());
    return true;
  }
  if (!in.is_array()) return ctx.fail("expected a layer mask: a number or a list of layer names");
  // Starts from no layers, so an empty list is a valid mask that matches nothing. Names that map
  // to layers 0 and 5 give 1 | 32 = 33.
  m.bits = 0;
  for (const auto& e : in) {
    if (!e.is_string()) return ctx.fail("expected layer names");
    int l = layers::nameToLayer(e.get_ref<const std::string&>());
    if (l < 0) return ctx.fail("unknown layer '" + e.get<std::string>() + "'");
    m.bits |= 1u << l;
  }
  return true;
}

// A JSON null is a valid, empty reference and succeeds with a null result. When both keys are
// present, "object" is taken before "template". An id or path that finds nothing is an error, not
// an empty reference.
bool readObjectRef(const Json& in, SceneObject*& out, ReadContext& rc) {
  out = nullptr;
  if (in.is_null()) return true;
  // Ids and templates are known only to a ContentContext. Reading the same field with a plain
  // ReadContext fails with a message.
  auto* ctx = dynamic_cast<ContentContext*>(&rc);
  if (!ctx) return rc.fail("object references need a content file");
  if (!in.is_object()) return rc.fail("expected a reference {\"object\": id} or {\"template\": path}");
  if (auto it = in.find("object"); it != in.end() && it->is_string()) {
    out = ctx->objectById(it->get_ref<const std::string&>());
    if (!out) return rc.fail("no object with id '" + it->get<std::string>() + "'");
    return true;
  }
  if (auto it = in.find("template"); it != in.end() && it->is_string()) {
    auto t = ctx->templateByPath(it->get_ref<const std::string&>());
    if (!t) return rc.fail("no template '" + it->get<std::string>() + "'");
    // Refers to the template's own root, not to a new instance, so a change made through this
    // pointer would change the template. The cast is needed because reference fields hold
    // non-const pointers.
    out = const_cast<SceneObject*>(&t->root());
    return true;
  }
  return rc.fail("expected a reference {\"object\": id} or {\"template\": path}");
}

// Accepts a component id, or any reference readObjectRef understands, and then takes the first
// fitting component on that object. isType and firstOnObject carry the field's type, so this code
// needs no template of its own.
bool readComponentRef(const Json& in, Component*& out, const std::function<bool(Component*)>& isType,
                      const std::function<Component*(SceneObject&)>& firstOnObject, ReadContext& rc) {
  out = nullptr;
  if (in.is_null()) return true;
  auto* ctx = dynamic_cast<ContentContext*>(&rc);
  if (!ctx) return rc.fail("component references need a content file");
  if (in.is_object()) {
    if (auto it = in.find("component"); it != in.end() && it->is_string()) {
      out = ctx->componentById(it->get_ref<const std::string&>());
      if (!out) return rc.fail("no component with id '" + it->get<std::string>() + "'");
      // An id can name any component, so its type is checked before the caller treats it as the
      // field's type.
      if (!isType(out)) return rc.fail("component '" + it->get<std::string>() + "' has another type");
      return true;
    }
  }
  SceneObject* o = nullptr;
  if (!readObjectRef(in, o, rc)) return false;
  if (!o) return true;
  out = firstOnObject(*o);
  if (!out) return rc.fail("object '" + o->name() + "' has no component of the field's type");
  return true;
}
}  // namespace json

// --- reading objects -------------------------------------------------------------------------

namespace {
// Field loading put off until all objects exist. fields points into the parsed JSON, so that
// document must outlive the jobs. The Ref lets applyFields notice a component that was destroyed
// in between.
struct FieldJob {
  Ref<Component> component;
  const json::Json* fields;
  std::string where;
};

// A missing key leaves the object's value alone, so a template instance keeps its own name, layer
// or position unless the description overrides it.
bool readPlacement(const json::Json& j, SceneObject& o, ContentContext& ctx) {
  using json::Codec;
  if (auto it = j.find("name"); it != j.end() && it->is_string()) o.setName(it->get<std::string>());
  if (auto it = j.find("tag"); it != j.end() && it->is_string()) o.setTag(it->get<std::string>());
  if (auto it = j.find("layer"); it != j.end()) {
    // Anything that is neither a known name nor an integer leaves l at -1 and is refused below.
    // The upper bound of 31 keeps each layer within the 32 bits of a LayerMask.
    int l = -1;
    if (it->is_string()) l = layers::nameToLayer(it->get_ref<const std::string&>());
    if (it->is_number_integer()) l = it->get<int>();
    if (l < 0 || l > 31) return ctx.fail("unknown layer " + it->dump());
    o.setLayer(l);
  }
  if (auto it = j.find("active"); it != j.end()) {
    if (!it->is_boolean()) return ctx.fail("\"active\" must be true or false");
    o.setActive(it->get<bool>());
  }
  Vec3 v;
  Quat q;
  if (auto it = j.find("position"); it != j.end()) {
    if (!Codec<Vec3>::read(*it, v, ctx)) return false;
    o.setLocalPosition(v);
  }
  if (auto it = j.find("rotation"); it != j.end()) {
    if (!Codec<Quat>::read(*it, q, ctx)) return false;
    o.setLocalRotation(q);
  }
  if (auto it = j.find("scale"); it != j.end()) {
    if (!Codec<Vec3>::read(*it, v, ctx)) return false;
    o.setLocalScale(v);
  }
  return true;
}

// Builds one object and its children, and queues their fields in jobs without loading them. Errors
// are reported through ctx, and an object built only in part may still be returned, so callers
// have to check ctx.failed() and not just for null.
SceneObject* readOne(const json::Json& j, SceneObject* parent, ContentContext& ctx,
                     std::vector<FieldJob>& jobs) {
  if (!j.is_object()) {
    ctx.fail("expected an object description");
    return nullptr;
  }
  SceneObject* o = nullptr;
  if (auto t = j.find("template"); t != j.end()) {
    if (!t->is_string()) {
      ctx.fail("\"template\" must be a resource path");
      return nullptr;
    }
    auto tpl = ctx.templateByPath(t->get_ref<const std::string&>());
    if (!tpl) {
      ctx.fail("no template '" + t->get<std::string>() + "'");
      return nullptr;
    }
    o = &instantiate(tpl->root(), parent);
    if (auto set = j.find("set"); set != j.end()) {
      if (!set->is_array()) {
        ctx.fail("\"set\" must be a list");
        return o;
      }
      for (const auto& s : *set) {
        std::string path = s.value("path", std::string());
        std::string type = s.value("type", std::string());
        // An empty path means the instance's own root; otherwise the child is looked up below it.
        SceneObject* target = path.empty() ? o : o->find(path);
        if (!target) {
          ctx.fail("no child '" + path + "' in template '" + t->get<std::string>() + "'");
          return o;
        }
        // Checked before the component search: in a build without the renderer the template's copy
        // lacks this component too, and that must not count as an error.
        if (detail::isUnregisteredDrawingType(type)) continue;
        Component* comp = nullptr;
        for (const auto& c : target->components())
          if (c->type().name == type) comp = c.get();
        auto f = s.find("fields");
        if (!comp || f == s.end()) {
          ctx.fail("no component '" + type + "' on '" + path + "' to set");
          return o;
        }
        // Queued before the jobs of the object's own components and children, and jobs run in the
        // order they were queued.
        jobs.push_back({Ref<Component>(comp), &*f, type});
      }
    }
  } else {
    o = RuntimeAccess::newObject("GameObject");
    if (parent) {
      o->setParent(parent, false);
    }
  }
  // Placement comes after the template is instantiated, so values in the description win over
  // those copied from it.
  if (!readPlacement(j, *o, ctx)) return o;
  if (auto id = j.find("id"); id != j.end() && id->is_string()) ctx.addObject(id->get<std::string>(), o);

  if (auto comps = j.find("components"); comps != j.end()) {
    if (!comps->is_array()) {
      ctx.fail("\"components\" must be a list");
      return o;
    }
    for (const auto& cj : *comps) {
      std::string type = cj.value("type", std::string());
      const ComponentType* t = detail::findType(type);
      // Content that draws loads without the renderer too (headless runs): it is left out.
      if (!t && detail::isUnregisteredDrawingType(type)) continue;
      // Reached by a name that is neither registered nor listed as drawing, such as a misspelt
      // one, and by a type that has no create function.
      if (!t || !t->create) {
        ctx.fail("unknown component type '" + type + "' on '" + o->name() + "'");
        return o;
      }
      std::unique_ptr<Component> c(t->create());
      // Set before attaching, so the component joins its object already in its final enabled
      // state.
      if (auto en = cj.find("enabled"); en != cj.end() && en->is_boolean()) c->setEnabled(en->get<bool>());
      // The object takes ownership here. The returned reference is what the id table and the field
      // job use, since c is empty after the move.
      Component& added = o->attach(std::move(c), *t);
      if (auto id = cj.find("id"); id != cj.end() && id->is_string())
        ctx.addComponent(id->get<std::string>(), &added);
      if (auto f = cj.find("fields"); f != cj.end()) jobs.push_back({Ref<Component>(&added), &*f, type});
    }
  }
  if (auto kids = j.find("children"); kids != j.end()) {
    if (!kids->is_array()) {
      ctx.fail("\"children\" must be a list");
      return o;
    }
    for (const auto& k : *kids) {
      // The returned child is not needed, as it is already linked to its parent. Success is read
      // from ctx, and the first error ends the whole tree.
      readOne(k, o, ctx, jobs);
      if (ctx.failed()) return o;
    }
  }
  return o;
}

// Runs once all ids are known, so a field may refer to an object that appears later in the file.
// Stops at the first error, leaving the remaining components with their defaults.
bool applyFields(std::vector<FieldJob>& jobs, ContentContext& ctx) {
  for (auto& job : jobs) {
    Component* c = job.component.get();
    // Loading one component's fields can run code that destroys another; its job is then skipped.
    if (!c) continue;
    json::ReadContext::Scope scope(ctx, job.where);
    if (!loadComponentFields(*c, *job.fields, ctx)) return false;
  }
  return true;
}
}  // namespace

// Reads a single tree with its fields. There is no early return between raising and lowering
// loadingDepth, so the counter is restored after a failed read too.
SceneObject* readObject(const json::Json& object, SceneObject* parent, ContentContext& ctx) {
  auto& im = RuntimeAccess::impl();
  ++im.loadingDepth;
  std::vector<FieldJob> jobs;
  SceneObject* o = readOne(object, parent, ctx, jobs);
  if (!ctx.failed()) applyFields(jobs, ctx);
  --im.loadingDepth;
  return o;
}

// --- files -----------------------------------------------------------------------------------

namespace {
// Returns nothing when the file cannot be opened, which differs from an empty file, whose result
// is an empty string. Binary mode keeps the bytes unchanged on every platform.
std::optional<std::string> readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
}  // namespace

void RuntimeAccess::loadProjectSettings() {
  auto path = std::filesystem::path(Runtime::get().options().contentDir) / "project.json";
  auto text = readFile(path);
  // A project without this file is valid and gets no warning, unlike one whose file cannot be
  // parsed.
  if (!text) return;
  auto j = json::parse(*text);
  if (j.is_discarded() || !j.is_object()) {
    log::warning("content/project.json is not valid JSON; built-in layers only");
    return;
  }
  if (auto it = j.find("drawingComponents"); it != j.end() && it->is_array()) {
    // Cleared first, so loading the settings again replaces the list and does not append to it.
    detail::drawingTypes().clear();
    for (const auto& name : *it)
      if (name.is_string()) detail::drawingTypes().push_back(name.get<std::string>());
  }
  if (auto it = j.find("layers"); it != j.end() && it->is_object()) {
    for (auto& [k, v] : it->items()) {
      // Keys are layer numbers written as text: "8": "Water" names layer 8. Numbers outside 0 to
      // 31 are skipped.
      int n = std::atoi(k.c_str());
      if (n >= 0 && n < 32 && v.is_string()) layers::setName(n, v.get<std::string>());
    }
  }
}

void RuntimeAccess::loadScene(const std::string& name) {
  auto& im = impl();
  auto path = std::filesystem::path(Runtime::get().options().contentDir) / "scenes" / (name + ".scene.json");
  const bool keep = Runtime::get().options().keepSceneFiles;
  std::optional<std::string> text;
  if (auto kept = im.keptScenes.find(name); keep && kept != im.keptScenes.end())
    text = kept->second;
  else
    text = readFile(path);
  if (keep && text) im.keptScenes.emplace(name, *text);
  json::Json j;
  if (text) j = json::parse(*text);
  if (!text || j.is_discarded() || !j.is_object()) {
    log::error("scene '" + name + "' could not be read from " + path.string());
    return;
  }
  auto modules = Runtime::get().modulesForScenes();  // a copy: hooks may add modules
  for (auto& m : modules) m->sceneUnloading();
  // Single mode: every loaded scene but the persistent one goes, with its objects.
  for (size_t i = 1; i < im.scenes.size(); ++i) {
    Scene& s = *im.scenes[i];
    std::vector<Ref<SceneObject>> roots(s.roots_.begin(), s.roots_.end());
    for (auto& r : roots)
      if (SceneObject* o = r.get()) destroyNow(*o);
  }
  im.scenes.resize(1);
  im.scenes.push_back(std::make_unique<Scene>(name));
  Scene* scene = im.scenes.back().get();
  im.activeScene = scene;
  im.activeSettings = j.value("settings", json::Json::object());
  if (auto lm = im.activeSettings.find("lightmapMode");
      lm != im.activeSettings.end() && lm->is_number_integer())
    scene->lightmapMode = static_cast<LightmapMode>(lm->get<int>());

  ContentContext ctx;
  std::vector<SceneObject*> made;
  ++im.loadingDepth;
  std::vector<FieldJob> jobs;
  if (auto objs = j.find("objects"); objs != j.end() && objs->is_array()) {
    for (const auto& oj : *objs) {
      SceneObject* o = readOne(oj, nullptr, ctx, jobs);
      if (o && !o->parent()) {
        if (o->scene() != scene) {
          detachRoot(*o);
          attachRoot(*o, scene);
        }
        made.push_back(o);
      }
      if (ctx.failed()) break;
    }
  }
  if (!ctx.failed()) applyFields(jobs, ctx);
  --im.loadingDepth;
  if (ctx.failed()) log::error("scene '" + name + "': " + ctx.error());
  scene->loaded_ = true;
  std::vector<Ref<SceneObject>> roots(made.begin(), made.end());
  modules = Runtime::get().modulesForScenes();
  for (auto& m : modules) m->sceneObjectsReady(*scene);
  for (auto& r : roots)
    if (SceneObject* o = r.get()) refreshTree(*o);
  modules = Runtime::get().modulesForScenes();
  for (auto& m : modules) m->sceneLoaded(*scene);
}

// --- scenes API ------------------------------------------------------------------------------

namespace scenes {
bool load(std::string_view name) {
  auto path = std::filesystem::path(Runtime::get().options().contentDir) / "scenes" /
              (std::string(name) + ".scene.json");
  std::error_code ec;
  const bool kept = RuntimeAccess::impl().keptScenes.contains(std::string(name));
  if (!kept && !std::filesystem::exists(path, ec)) {
    log::error("no scene named '" + std::string(name) + "'");
    return false;
  }
  RuntimeAccess::impl().pendingScene = std::string(name);
  return true;
}
Scene* active() {
  return RuntimeAccess::impl().activeScene;
}
std::string activeName() {
  Scene* s = active();
  return s ? s->name() : std::string();
}
Scene& persistent() {
  return *RuntimeAccess::impl().scenes[0];
}
const void* activeSettingsJson() {
  return &RuntimeAccess::impl().activeSettings;
}
}  // namespace scenes

}  // namespace ls
