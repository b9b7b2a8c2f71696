#pragma once
// A runtime on a temporary preferences folder for the util tests, and a component that
// records hooks into a shared log.
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ls/engine/object.hpp"
#include "ls/engine/runtime.hpp"

namespace longshot::test {

class TestRuntime {
 public:
  explicit TestRuntime(std::string contentDir = {}) {
    dataDir_ = std::filesystem::temp_directory_path() /
               ("ls-util-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dataDir_);
    ls::RuntimeOptions o;
    o.dataDir = dataDir_.string();
    o.contentDir = std::move(contentDir);
    rt_ = std::make_unique<ls::Runtime>(o);
  }
  ~TestRuntime() {
    rt_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dataDir_, ec);
  }
  ls::Runtime* operator->() { return rt_.get(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path dataDir_;
  std::unique_ptr<ls::Runtime> rt_;
};

inline std::string contentDir() {
  return std::string(LONGSHOT_TEST_DATA_DIR) + "/content";
}

}  // namespace longshot::test
