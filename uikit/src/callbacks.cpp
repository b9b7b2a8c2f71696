// Callback entries, lists, the named-method registry and the content codec.
#include "ls/uikit/callbacks.hpp"

#include <map>

#include "ls/core/log.hpp"

namespace ls::ui {

// --- method registry -------------------------------------------------------------------------

namespace detail {
namespace {
// Maps a component name to its method names and their invokers. registerMethodInvoker fills it,
// methodKnown checks it while content is read, and invokeNamed looks up in it when a Named
// callback runs. As a function-local static it is built on first use, so registration works even
// during static initialization. std::less<> lets find take a string_view without building a
// string.
std::map<std::string, std::map<std::string, MethodInvoker, std::less<>>, std::less<>>& registry() {
  static std::map<std::string, std::map<std::string, MethodInvoker, std::less<>>, std::less<>> r;
  return r;
}
}  // namespace

// Creates the component's entry on first use; registering the same pair again replaces the earlier
// invoker.
void registerMethodInvoker(std::string component, std::string method, MethodInvoker invoker) {
  registry()[std::move(component)][std::move(method)] = std::move(invoker);
}

// Checks the names only. A callback that passes here can still fail in invokeNamed when its target
// has no matching component.
bool methodKnown(std::string_view component, std::string_view method) {
  auto& r = registry();
  auto t = r.find(component);
  return t != r.end() && t->second.find(method) != t->second.end();
}

// Offers the call to the object's components in order and stops at the first whose invoker returns
// true, so of two matching components only the first is called. False means an unknown name or no
// component that accepted.
bool invokeNamed(SceneObject& object, std::string_view component, std::string_view method) {
  auto& r = registry();
  auto t = r.find(component);
  if (t == r.end()) return false;
  auto m = t->second.find(method);
  if (m == t->second.end()) return false;
  // Copy the invoker: the method may register others while it runs.
  MethodInvoker invoker = m->second;
  for (const auto& c : object.components()) {
    // A component already marked for destruction can still be in the list and must not receive
    // calls.
    if (c->destroyRequested()) continue;
    if (invoker(*c)) return true;
  }
  return false;
}
}  // namespace detail

// --- Callback --------------------------------------------------------------------------------

Callback Callback::function(std::function<void()> fn, const void* key) {
  Callback c;
  // Test fn before the next line moves it away. An empty function becomes kind None, which
  // CallbackList::add refuses.
  c.kind_ = fn ? Kind::Function : Kind::None;
  c.fn_ = std::move(fn);
  c.key_ = key;
  return c;
}

// The names are not checked here; the content reader does that beforehand, and run() reports a
// failed lookup.
Callback Callback::named(SceneObject* target, std::string component, std::string method) {
  Callback c;
  c.kind_ = Kind::Named;
  c.target_ = Ref<Entity>(static_cast<Entity*>(target));
  c.component_ = std::move(component);
  c.method_ = std::move(method);
  return c;
}

// Null when the target is gone or is not a SceneObject. valid() tests just the handle, so a Named
// callback can be valid and still not run.
SceneObject* Callback::targetObject() const {
  return dynamic_cast<SceneObject*>(target_.get());
}

bool Callback::valid() const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Function:
      return static_cast<bool>(fn_);
    case Kind::Member:
    case Kind::Named:
      return static_cast<bool>(target_);
  }
  return false;
}

// True means the call was made. A missing function or target fails silently, while a Named method
// that cannot be invoked also logs a warning.
bool Callback::run() const {
  switch (kind_) {
    case Kind::None:
      return false;
    case Kind::Function:
      if (!fn_) return false;
      fn_();
      return true;
    case Kind::Member: {
      Entity* e = target_.get();
      if (!e || !invoke_) return false;
      invoke_(*e);
      return true;
    }
    case Kind::Named: {
      SceneObject* o = targetObject();
      if (!o) return false;
      if (!detail::invokeNamed(*o, component_, method_)) {
        log::warning("callback: no method " + component_ + "." + method_ + " on '" + o->name() + "'");
        return false;
      }
      return true;
    }
  }
  return false;
}

bool Callback::operator==(const Callback& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Kind::None:
      return true;
    case Kind::Function:
      // Functions cannot be compared; a key given by the caller stands for their identity.
      return key_ != nullptr && key_ == o.key_;
    case Kind::Member:
      return target_ == o.target_ && std::memcmp(memberKey_, o.memberKey_, sizeof(memberKey_)) == 0;
    case Kind::Named:
      return target_ == o.target_ && component_ == o.component_ && method_ == o.method_;
  }
  return false;
}

// Points the callback at another entity and leaves its kind, names and key as they are.
Callback& Callback::operator=(const CallbackRetarget& r) {
  target_ = Ref<Entity>::fromId(r.id);
  return *this;
}

// --- CallbackList ----------------------------------------------------------------------------

void CallbackList::execute() {
  // Entries whose target is gone are dropped before the run. Function entries have no target, so
  // they are exempt from the check.
  std::erase_if(entries_,
                [](const Callback& c) { return c.kind() != Callback::Kind::Function && !c.valid(); });
  // Run a copy, since a callback may add or remove entries. Such changes count from the next
  // execute(): an entry removed by an earlier callback still runs this time.
  const std::vector<Callback> snapshot = entries_;
  for (const Callback& c : snapshot) c.run();
}

// False for an empty callback or one equal to an existing entry, so connecting the same method
// twice still calls it once.
bool CallbackList::add(Callback c) {
  if (c.kind() == Callback::Kind::None) return false;
  for (const Callback& e : entries_)
    if (e == c) return false;
  entries_.push_back(std::move(c));
  return true;
}

bool CallbackList::remove(const Callback& c) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (*it == c) {
      // Erasing invalidates the iterator, so return at once; just the first match goes.
      entries_.erase(it);
      return true;
    }
  return false;
}

}  // namespace ls::ui

// --- JSON codec --------------------------------------------------------------------------------

namespace ls::json {

void Codec<ui::Callback>::write(Json& out, const ui::Callback& c) {
  if (c.kind() != ui::Callback::Kind::Named) {
    out = nullptr;  // code-made entries have no content form
    return;
  }
  out = Json::object();
  out["target"] = nullptr;
  out["component"] = c.componentName();
  out["method"] = c.methodName();
}

// Null reads as an empty callback. On failure c keeps its old value, because it is assigned only
// after every check has passed.
bool Codec<ui::Callback>::read(const Json& in, ui::Callback& c, ReadContext& ctx) {
  if (in.is_null()) {
    c = ui::Callback();
    return true;
  }
  if (!in.is_object()) return ctx.fail("expected a callback {\"target\", \"component\", \"method\"}");
  auto t = in.find("target");
  auto comp = in.find("component");
  auto m = in.find("method");
  if (t == in.end() || comp == in.end() || m == in.end() || !comp->is_string() || !m->is_string())
    return ctx.fail("a callback needs \"target\", \"component\" and \"method\"");
  SceneObject* target = nullptr;
  {
    ReadContext::Scope scope(ctx, "target");
    if (!readObjectRef(*t, target, ctx)) return false;
  }
  const auto& compName = comp->get_ref<const std::string&>();
  const auto& method = m->get_ref<const std::string&>();
  // Unknown names fail at load time rather than at the first click, so methods must be registered
  // before content that uses them is read.
  if (!ui::detail::methodKnown(compName, method))
    return ctx.fail("unknown callback method " + compName + "." + method);
  c = ui::Callback::named(target, compName, method);
  return true;
}

// Entries that Codec<Callback> writes as null are left out: a list of one Named and one Function
// entry becomes an array of one.
void Codec<ui::CallbackList>::write(Json& out, const ui::CallbackList& l) {
  out = Json::array();
  for (const auto& c : l) {
    Json e;
    Codec<ui::Callback>::write(e, c);
    if (!e.is_null()) out.push_back(std::move(e));
  }
}

bool Codec<ui::CallbackList>::read(const Json& in, ui::CallbackList& l, ReadContext& ctx) {
  if (in.is_null()) {
    l.clear();
    return true;
  }
  if (!in.is_array()) return ctx.fail("expected a list of callbacks");
  // Read into a local list so that a bad element leaves l unchanged.
  ui::CallbackList out;
  size_t i = 0;
  for (const auto& e : in) {
    ReadContext::Scope scope(ctx, "[" + std::to_string(i++) + "]");
    ui::Callback c;
    if (!Codec<ui::Callback>::read(e, c, ctx)) return false;
    // add() skips nulls and duplicates, so the list can be shorter than the array: [null, A, A]
    // gives one entry.
    out.add(std::move(c));
  }
  l = std::move(out);
  return true;
}

}  // namespace ls::json
