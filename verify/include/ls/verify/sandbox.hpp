#pragma once
// The lock a verifier process puts itself in once its content is loaded: from then on it can
// compute, use the memory it maps and talk over the descriptors it already holds, and nothing
// else. Opening a file, making a socket, starting a program or a process, tracing, changing
// its own limits or mapping executable memory fail with EPERM; threads may still start.
//
// It cannot be undone, is inherited by every thread started later, and needs no privileges
// (the process gives up gaining any first).
#include <string>

namespace ls::verify {

/// Installs the lock on the calling process; false and why when the kernel refuses it.
bool lockDown(std::string& why);

}  // namespace ls::verify
