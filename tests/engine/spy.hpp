/*
 * Appends "name.hook" to a list owned by the test for each hook the runtime calls, so that the
 * order across several components can be compared as plain strings.
 */
#pragma once
// A spy component for the engine tests: records which hook ran.
#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::test {

struct Spy : Component {
  // Not owned, and it must outlive the component, whose last hooks still write here; null turns
  // recording off.
  std::vector<std::string>* log = nullptr;
  std::string name;
  Spy(std::vector<std::string>* l, std::string n) : log(l), name(std::move(n)) {}
  void rec(const char* what) {
    if (log) log->push_back(name + "." + what);
  }
  void onCreate() override { rec("create"); }
  void onEnable() override { rec("enable"); }
  void onStart() override { rec("start"); }
  void onFrame() override { rec("frame"); }
  void onPhysicsStep() override { rec("step"); }
  void onAfterFrame() override { rec("after"); }
  void onDisable() override { rec("disable"); }
  void onDestroy() override { rec("destroy"); }
};

}  // namespace ls::test
