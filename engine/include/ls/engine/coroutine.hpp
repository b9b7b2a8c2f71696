#pragma once
// The coroutine types of whichever standard library builds the game: <coroutine> (GCC's
// library, libc++ 14 and later), or <experimental/coroutine> in the libc++ 13 of the browser
// build's toolchain, which has the same types one namespace down. Code names them as ls::co::.
//
// With the experimental header, clang 14 warns where a coroutine is defined (it will look only
// in std:: from clang 15 on); the engine defines none, it only resumes them, so the warning
// stays on for code that would.
#if __has_include(<coroutine>)
#include <coroutine>
namespace ls::co {
using std::coroutine_handle;
using std::suspend_always;
using std::suspend_never;
}  // namespace ls::co
#else
#include <experimental/coroutine>
namespace ls::co {
using std::experimental::coroutine_handle;
using std::experimental::suspend_always;
using std::experimental::suspend_never;
}  // namespace ls::co
#endif
