#pragma once
// A child process of a test (ls/testing/child_process.hpp) that shows what it wrote when the
// test has failed: at its end it is stopped, and if the running test has a failure by then its
// command, status and output go to standard error beside the failure.
#include <gtest/gtest.h>

#include <iostream>

#include "ls/testing/child_process.hpp"

namespace ls::testing {

class TestChild : public ChildProcess {
 public:
  TestChild() = default;
  explicit TestChild(ChildOptions options) : ChildProcess(std::move(options)) {}
  ~TestChild() override {
    stop();
    if (::testing::Test::HasFailure() && startedPid() > 0) std::cerr << describe();
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;
};

}  // namespace ls::testing
