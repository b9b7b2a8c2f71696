#pragma once
// Singleton<T>: the base of a component of which one instance lives for the whole run,
// reachable anywhere as T::Instance().
//
//   class HTTP : public longshot::Singleton<HTTP> { ... };
//   HTTP* http = HTTP::Instance();   // null once an HTTP has been destroyed
//
// The first read finds the T placed in the loaded scenes (inactive ones too) or creates one on
// a new object "(singleton) <type>"; either way its object is kept across scene loads. Once any
// T has been destroyed the base refuses to make another for the rest of the run, so late
// callers during shutdown must accept null. A T that overrides onDestroy must call
// Singleton<T>::onDestroy().
//
// A "run" is the life of one ls::Runtime: a process that makes a new Runtime (tests do) starts
// with no instance and the refusal cleared.
//
// The type's text form is T::kSingletonName when T declares one, else its demangled C++ name.
//
// Sections: run and naming helpers, Singleton.
#include <mutex>
#include <string>
#include <string_view>
#include <typeinfo>

#include "ls/core/log.hpp"
#include "ls/engine/handle.hpp"
#include "ls/engine/object.hpp"

namespace longshot {

// --- run and naming helpers ------------------------------------------------------------------

namespace detail {
/// A number for the current runtime's life, never 0 while a runtime exists; 0 without one.
uint64_t currentSingletonRun();
/// The demangled name of a type ("longshot::HTTP").
std::string readableTypeName(const std::type_info& type);
}  // namespace detail

// --- Singleton -------------------------------------------------------------------------------

template <class T>
class Singleton : public ls::Component {
 public:
  /// The one instance, found or created on first use; null once an instance has been destroyed.
  static T* Instance() {
    State& s = state();
    const uint64_t run = detail::currentSingletonRun();
    if (run == 0) {
      ls::log::warning("[Singleton] Instance '" + TypeText() +
                       "' requested with no runtime - returning null.");
      return nullptr;
    }
    {
      std::lock_guard lock(s.lock);
      syncRun(s, run);
    }
    // Checked before taking the lock for the find-or-create: a late reader never waits.
    if (s.applicationIsQuitting) {
      ls::log::warning("[Singleton] Instance '" + TypeText() +
                       "' already destroyed on application quit. Won't create again - returning null.");
      return nullptr;
    }
    // Recursive: a T whose creation hooks read Instance() finds itself instead of deadlocking.
    std::lock_guard lock(s.lock);
    if (T* live = s.instance.get()) return live;

    T* found = ls::findComponent<T>(true);
    s.instance = ls::Ref<T>(found);
    if (found) ls::keepAcrossScenes(found->object());

    if (ls::findComponents<T>(true).size() > 1) {
      ls::log::error(
          "[Singleton] Something went really wrong  - there should never be more than 1 singleton! Reopening "
          "the "
          "scene might fix it.");
      return s.instance.get();
    }
    if (!s.instance.get()) {
      ls::SceneObject& holder = ls::createObject("");
      T& made = holder.addComponent<T>();
      s.instance = ls::Ref<T>(&made);
      holder.setName("(singleton) " + TypeText());
      ls::keepAcrossScenes(holder);
      ls::log::info("[Singleton] An instance of " + TypeText() + " is needed in the scene, so '" +
                    holder.name() + "' was created and is kept across scene loads.");
    }
    return s.instance.get();
  }

  /// The type's text form used in the log lines and the created object's name.
  static std::string TypeText() {
    if constexpr (requires { T::kSingletonName; }) {
      return std::string(T::kSingletonName);
    } else {
      return detail::readableTypeName(typeid(T));
    }
  }

  void onDestroy() override {
    State& s = state();
    std::lock_guard lock(s.lock);
    syncRun(s, detail::currentSingletonRun());
    s.applicationIsQuitting = true;
  }

 protected:
  Singleton() = default;

 private:
  struct State {
    std::recursive_mutex lock;
    ls::Ref<T> instance;
    bool applicationIsQuitting = false;
    uint64_t run = 0;
  };
  static State& state() {
    static State s;
    return s;
  }
  /// A new runtime is a new run: forget the last run's instance and refusal.
  static void syncRun(State& s, uint64_t run) {
    if (s.run == run) return;
    s.run = run;
    s.instance.reset();
    s.applicationIsQuitting = false;
  }
};

}  // namespace longshot
