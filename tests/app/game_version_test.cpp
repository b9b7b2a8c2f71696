// A stored run replays only on the level and simulation it was recorded on, and the server
// hands runs out by GameVersion: so the version number must move whenever they change. This
// test fingerprints the level's content (the scene, its navigation bake, the templates and clips
// it brings) and the simulation's step settings, and fails when the fingerprint differs from
// the one recorded beside the version number.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ls/core/json_reader.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/wire/records.hpp"

namespace longshot {
namespace {

namespace fs = std::filesystem;

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

/// Resources a content file names by path that shape a battle: templates and animation clips.
void collect(const ls::json::Json& j, const fs::path& resources, std::set<fs::path>& files,
             std::vector<fs::path>& todo) {
  if (j.is_string()) {
    for (const char* ext : {".tpl.json", ".anim.json"}) {
      const fs::path f = resources / (j.get<std::string>() + ext);
      if (fs::is_regular_file(f) && files.insert(f).second) todo.push_back(f);
    }
  } else if (j.is_structured()) {
    for (const auto& e : j) collect(e, resources, files, todo);
  }
}

uint64_t fnv1a(uint64_t h, std::string_view bytes) {
  for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string fingerprint() {
  const fs::path content = LONGSHOT_CONTENT_DIR;
  std::set<fs::path> files = {content / "project.json", content / "scenes/L1_Envi.scene.json",
                              content / "scenes/L1_Envi.nav.bin"};
  std::vector<fs::path> todo = {content / "scenes/L1_Envi.scene.json"};
  while (!todo.empty()) {
    const fs::path f = todo.back();
    todo.pop_back();
    collect(ls::json::parse(readAll(f)), content / "resources", files, todo);
  }
  uint64_t h = 14695981039346656037ull;
  for (const fs::path& f : files) {  // sorted: the same order on every machine
    const std::string bytes = readAll(f);
    h = fnv1a(h, fs::relative(f, content).generic_string());
    h = fnv1a(h, std::string_view("\0", 1));
    h = fnv1a(h, std::to_string(bytes.size()));
    h = fnv1a(h, bytes);
  }
  const ls::RuntimeOptions defaults;
  char step[96];
  std::snprintf(step, sizeof step, "step %a max %a", defaults.fixedDeltaTime, defaults.maximumDeltaTime);
  h = fnv1a(h, step);
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

TEST(GameVersion, MovesWithTheLevelAndTheSimulation) {
  EXPECT_EQ(fingerprint(), kGameVersionFingerprint)
      << "The level's content or the simulation's settings changed: runs recorded before no longer replay on "
         "them. Raise kGameVersion in net/wire/include/ls/wire/records.hpp and set kGameVersionFingerprint "
         "to the "
         "value above (and re-record the bundled runs of the README).";
}

}  // namespace
}  // namespace longshot
