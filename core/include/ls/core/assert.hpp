#pragma once
// Programmer-error checks, shared by every folder. They are on in every build, whatever NDEBUG
// says, so a release build stops at the same mistakes as a debug one.
//
// Only for what a caller of ours got wrong. Bad data from files or peers, and failures of
// library calls (a digest, a cipher, a socket), are never asserted on: they are results and
// one log line, so a build behaves the same whatever its assert settings.
#include <cstdio>
#include <cstdlib>

#define LS_ASSERT(cond, msg)                                                                      \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", __FILE__, __LINE__, #cond, msg); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
