#pragma once
// The runtime fixture of the anim tests.
#include "ls/testing/runtime_fixture.hpp"

namespace ls::test {
using TestRuntime = testing::RuntimeFixture;
}  // namespace ls::test
