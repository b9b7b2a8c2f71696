/*
 * Gives an engine test a live runtime with a data folder of its own, and a component that logs its
 * hooks as "name.hook" strings. The folder is made before the runtime and removed after it, and it
 * survives restart(), so a test can check what a second runtime reads back.
 */
#pragma once
// Shared fixtures of the engine tests: a runtime on a temporary data folder, and a spy
// component that records which hook ran.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"

namespace ls::test {

class TestRuntime {
 public:
  explicit TestRuntime(std::string contentDir = {}) {
    // The process id separates test programs running side by side, the counter the runtimes within
    // one, as in "ls-test-4211-0".
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<Runtime>(o);
  }
  ~TestRuntime() {
    // The runtime goes first, so that its shutdown still finds the folder.
    rt_.reset();
    // With an error code remove_all reports failure without throwing, which in a destructor would
    // end the program.
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  Runtime* operator->() { return rt_.get(); }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  void restart() {
    // The options are copied out before the runtime that holds them is destroyed.
    RuntimeOptions o = rt_->options();
    rt_.reset();
    rt_ = std::make_unique<Runtime>(o);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
};

struct Spy : Component {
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
