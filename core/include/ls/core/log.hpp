#pragma once
// The runtime log: one line per message, with a level. Tests install a sink to read what
// was logged; by default lines go to standard error ("W: ..." for warnings and errors).
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ls::log {

enum class Level { Info, Warning, Error };

using Sink = std::function<void(Level, std::string_view)>;

void write(Level level, std::string_view message);
inline void info(std::string_view m) {
  write(Level::Info, m);
}
inline void warning(std::string_view m) {
  write(Level::Warning, m);
}
inline void error(std::string_view m) {
  write(Level::Error, m);
}

/// Replaces the sink (an empty function restores the default); returns the previous one.
Sink setSink(Sink sink);

/// Captures every line while alive (from any thread); restores the previous sink on destruction.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  struct Line {
    Level level;
    std::string text;
  };
  std::vector<Line> lines() const;
  bool contains(std::string_view fragment) const;
  size_t count(std::string_view fragment) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  Sink previous_;
};

}  // namespace ls::log
