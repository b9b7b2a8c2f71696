#pragma once
// GameDebug: the game's developer log facade. Every message is one line on standard output,
// the text alone (no level, prefix or time stamp); the context object is accepted and ignored
// so call sites can name what a message is about. Framework warnings that tests read go to
// ls::log instead.
#include <string_view>

namespace longshot::GameDebug {

void Log(std::string_view msg);
void LogWarning(std::string_view msg);
void LogError(std::string_view msg);

/// On by default; tools whose standard output is their report turn the messages off.
void SetEnabled(bool on);
bool Enabled();

template <class Context>
void Log(std::string_view msg, const Context& /*obj*/) {
  Log(msg);
}
template <class Context>
void LogWarning(std::string_view msg, const Context& /*obj*/) {
  LogWarning(msg);
}
template <class Context>
void LogError(std::string_view msg, const Context& /*obj*/) {
  LogError(msg);
}

/// Server-side diagnostics are not shown in the client.
template <class A, class B>
void LogFromServer(const A& /*obj1*/, const B& /*obj2*/) {}

/// A place for a debugger breakpoint; does nothing.
inline void Break() {}

}  // namespace longshot::GameDebug
