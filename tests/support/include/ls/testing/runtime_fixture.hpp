#pragma once
// A runtime for tests: its own temporary data folder (preferences), an optional content
// folder, and the modules a suite needs installed again after every restart.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "ls/engine/runtime.hpp"

namespace ls::testing {

class RuntimeFixture {
 public:
  using Install = std::function<void(Runtime&)>;

  explicit RuntimeFixture(std::string contentDir = {}, Install install = {}) : install_(std::move(install)) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    options_.dataDir = dataDir_.string();
    options_.contentDir = std::move(contentDir);
    start();
  }
  ~RuntimeFixture() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  RuntimeFixture(const RuntimeFixture&) = delete;
  RuntimeFixture& operator=(const RuntimeFixture&) = delete;

  Runtime* operator->() { return rt_.get(); }
  Runtime& runtime() { return *rt_; }
  const std::filesystem::path& dataDir() const { return dataDir_; }
  /// Tears the runtime down and makes a new one on the same folders (a second run of the game).
  void restart() {
    rt_.reset();
    start();
  }

 private:
  void start() {
    rt_ = std::make_unique<Runtime>(options_);
    if (install_) install_(*rt_);
  }
  static inline int counter_ = 0;
  Install install_;
  RuntimeOptions options_;
  std::filesystem::path dataDir_;
  std::unique_ptr<Runtime> rt_;
};

}  // namespace ls::testing
