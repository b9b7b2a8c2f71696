#pragma once
// Programmer-error checks. They stay on in the default (release-with-asserts) build; bad
// data from files or peers is never asserted on but reported through results and the log.
#include <cstdio>
#include <cstdlib>

#define LS_ASSERT(cond, msg)                                                                      \
  do {                                                                                            \
    if (!(cond)) {                                                                                \
      std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", __FILE__, __LINE__, #cond, msg); \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
