// Preferences file: loaded on first use, written atomically on save and at shutdown.
#include "ls/engine/prefs.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/core/log.hpp"
#include "ls/core/utf8.hpp"
#include "runtime_impl.hpp"

namespace fs = std::filesystem;

namespace ls {

namespace {

std::string dataDir() {
  const std::string& opt = Runtime::get().options().dataDir;
  if (!opt.empty()) return opt;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x) return std::string(x) + "/longshot";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/longshot";
  return "./longshot-data";
}

Preferences& store() {
  auto& im = RuntimeAccess::impl();
  Preferences& p = im.prefs;
  if (p.loaded) return p;
  p.loaded = true;
  im.prefsPath = dataDir() + "/prefs.json";
  std::ifstream in(im.prefsPath, std::ios::binary);
  if (!in) return p;
  std::ostringstream ss;
  ss << in.rdbuf();
  auto j = json::parse(ss.str());
  if (j.is_discarded() || !j.is_object()) {
    if (!p.corruptReported) {
      log::warning("preferences file " + im.prefsPath + " is corrupt; using defaults (kept as .corrupt)");
      p.corruptReported = true;
    }
    // Keep the unreadable file for inspection instead of overwriting it at the next save.
    std::error_code ec;
    fs::rename(im.prefsPath, im.prefsPath + ".corrupt", ec);
    return p;
  }
  p.values = std::move(j);
  return p;
}

bool writeAtomically(const std::string& path, const std::string& data) {
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  const std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    off += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) {
    ::close(fd);
    return false;
  }
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return false;
  int dfd = ::open(fs::path(path).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

/// One line per key and run: a value read every frame does not flood the log.
void reportBadValue(std::string_view key, std::string_view what) {
  auto& p = RuntimeAccess::impl().prefs;
  if (!p.badKeysReported.emplace(key).second) return;
  log::warning("preference \"" + std::string(key) + "\" " + std::string(what));
}

/// The text as the file can hold it: each ill-formed UTF-8 sequence becomes U+FFFD, as the
/// JSON writer would replace it. `changed` tells whether anything was replaced.
std::string storableText(std::string_view text, bool& changed) {
  changed = utf8::validPrefix(text) != text.size();
  return changed ? utf8::repaired(text) : std::string(text);
}

/// Keys come from code; one that is not UTF-8 cannot be stored faithfully, so the write is
/// dropped.
bool storableKey(std::string_view key) {
  bool changed = false;
  const std::string shown = storableText(key, changed);
  if (changed) reportBadValue(shown, "(a key that is not valid UTF-8) is not stored");
  return !changed;
}

}  // namespace

void RuntimeAccess::savePrefs() {
  auto& p = impl().prefs;
  if (p.loaded && p.dirty) prefs::save();
}

namespace prefs {

int getInt(std::string_view key, int fallback) {
  auto& v = store().values;
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_number_integer()) return fallback;
  const bool fits = it->is_number_unsigned() ? it->get<uint64_t>() <= static_cast<uint64_t>(INT_MAX)
                                             : it->get<int64_t>() >= INT_MIN && it->get<int64_t>() <= INT_MAX;
  if (!fits) {
    reportBadValue(key, "is out of the range of an int; using the fallback");
    return fallback;
  }
  return static_cast<int>(it->get<int64_t>());
}
float getFloat(std::string_view key, float fallback) {
  auto& v = store().values;
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_number()) return fallback;
  const double d = it->get<double>();
  if (!(std::fabs(d) <= FLT_MAX)) {
    reportBadValue(key, "is out of the range of a float; using the fallback");
    return fallback;
  }
  return static_cast<float>(d);
}
std::string getString(std::string_view key, std::string_view fallback) {
  auto& v = store().values;
  auto it = v.find(std::string(key));
  if (it == v.end() || !it->is_string()) return std::string(fallback);
  return it->get<std::string>();
}
bool hasKey(std::string_view key) {
  return store().values.contains(std::string(key));
}
void setInt(std::string_view key, int value) {
  auto& p = store();
  if (!storableKey(key)) return;
  p.values[std::string(key)] = value;
  p.dirty = true;
}
void setFloat(std::string_view key, float value) {
  auto& p = store();
  if (!storableKey(key)) return;
  // Keep floats distinguishable from ints in the file (1 is written as 1.0).
  p.values[std::string(key)] = static_cast<double>(std::isfinite(value) ? value : 0.f);
  p.dirty = true;
}
void setString(std::string_view key, std::string_view value) {
  auto& p = store();
  if (!storableKey(key)) return;
  bool replaced = false;
  std::string text = storableText(value, replaced);
  if (replaced) reportBadValue(key, "is not valid UTF-8; stored with U+FFFD in place of the bad bytes");
  p.values[std::string(key)] = std::move(text);
  p.dirty = true;
}
void deleteKey(std::string_view key) {
  auto& p = store();
  p.values.erase(std::string(key));
  p.dirty = true;
}
void deleteAll() {
  auto& p = store();
  p.values = json::Json::object();
  p.dirty = true;
}
bool save() {
  auto& p = store();
  // Every text was made storable when it was set; replacing here as well means that no value
  // can make a save, or the runtime's shutdown, throw.
  const std::string text = json::writeText(p.values, 1);
  if (!writeAtomically(RuntimeAccess::impl().prefsPath, text)) {
    log::warning("preferences could not be written to " + RuntimeAccess::impl().prefsPath);
    return false;
  }
  p.dirty = false;
  return true;
}
std::string filePath() {
  store();
  return RuntimeAccess::impl().prefsPath;
}

std::string dataFolder() {
  return dataDir();
}

}  // namespace prefs
}  // namespace ls
