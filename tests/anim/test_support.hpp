#pragma once
// A runtime on a temporary data folder for the animation tests.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ls/engine/runtime.hpp"

namespace ls::test {

class TestRuntime {
 public:
  explicit TestRuntime(std::string contentDir = {}) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-anim-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<Runtime>(o);
  }
  ~TestRuntime() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  Runtime* operator->() { return rt_.get(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
};

}  // namespace ls::test
