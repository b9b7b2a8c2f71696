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
// callers during shutdown must accept null. The base owns the destroy hook (it is final, so
// the refusal cannot be lost by a subclass); a T that has work to do when it goes overrides
// onInstanceDestroy instead.
//
// A "run" is the life of one ls::Runtime: a process that makes a new Runtime (tests do) starts
// with no instance and the refusal cleared.
//
// Threads: Instance() may be read from any thread. Find-or-create runs under one lock shared
// by every singleton type, so two threads never both create, and two types created at once on
// two threads never touch the scene together. The lock is recursive: a T whose creation hooks
// read Instance() (its own or another type's) goes on. A reader after destruction is answered
// without waiting for the lock.
//
// The type's text form is T::kSingletonName when T declares one, else its demangled C++ name.
//
// Sections: run and naming helpers, Singleton.
#include <atomic>
#include <cstdint>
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
/// The serial of the current runtime (never 0 while a runtime exists); 0 without one.
uint64_t currentSingletonRun();
/// The lock of every singleton's find-or-create step.
std::recursive_mutex& singletonLock();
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
    // The refusal is read before the lock: a late reader never waits. The flag only counts
    // for the run it was raised in; a new run is sorted out under the lock.
    if (applicationIsQuitting(s, run)) return refuse();

    std::lock_guard lock(detail::singletonLock());
    syncRun(s, run);
    if (applicationIsQuitting(s, run)) return refuse();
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

  /// Raises the refusal for the rest of the run, then runs the type's own onInstanceDestroy.
  void onDestroy() final {
    {
      State& s = state();
      const uint64_t run = detail::currentSingletonRun();
      std::lock_guard lock(detail::singletonLock());
      syncRun(s, run);
      s.quittingRun.store(run, std::memory_order_release);
    }
    onInstanceDestroy();
  }

 protected:
  Singleton() = default;
  /// The type's own work when this component is destroyed (after Instance() has started
  /// answering null).
  virtual void onInstanceDestroy() {}

 private:
  // Guarded by singletonLock(), except quittingRun, which late readers test without it.
  struct State {
    ls::Ref<T> instance;
    uint64_t run = 0;                      // the run that `instance` belongs to
    std::atomic<uint64_t> quittingRun{0};  // the run in which an instance was destroyed
  };
  static State& state() {
    static State s;
    return s;
  }
  /// Set once any instance of T has been destroyed in this run; never cleared within it.
  static bool applicationIsQuitting(const State& s, uint64_t run) {
    return s.quittingRun.load(std::memory_order_acquire) == run;
  }
  static T* refuse() {
    ls::log::warning("[Singleton] Instance '" + TypeText() +
                     "' already destroyed on application quit. Won't create again - returning null.");
    return nullptr;
  }
  /// A new runtime is a new run: forget the last run's instance.
  static void syncRun(State& s, uint64_t run) {
    if (s.run == run) return;
    s.run = run;
    s.instance.reset();
  }
};

}  // namespace longshot
