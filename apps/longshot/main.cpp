// The game executable. Until the game flow exists it runs the runtime headless on the first
// scene for a few frames and reports what it did.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ls/engine/runtime.hpp"
#include "ls/engine/scene.hpp"

namespace {

void usage() {
  std::puts(
      "usage: longshot [--headless] [--frames N] [--scene NAME] [--content DIR]\n"
      "  --headless     run without a window (the only mode for now)\n"
      "  --frames N     frames to run, stepped at 1/30 s (default 10)\n"
      "  --scene NAME   first scene (default Splash)\n"
      "  --content DIR  content folder (default: the build's content/)");
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 10;
  std::string scene = "Splash";
  ls::RuntimeOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "longshot: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--help" || a == "-h") {
      usage();
      return 0;
    } else if (a == "--headless") {
    } else if (a == "--frames") {
      frames = std::atoi(next());
      if (frames < 1) frames = 1;
    } else if (a == "--scene") {
      scene = next();
    } else if (a == "--content") {
      options.contentDir = next();
    } else {
      std::fprintf(stderr, "longshot: unknown argument %s\n", a.c_str());
      usage();
      return 2;
    }
  }

  ls::Runtime runtime(options);
  if (!ls::scenes::load(scene)) {
    std::fprintf(stderr, "longshot: scene %s not found in %s\n", scene.c_str(),
                 runtime.options().contentDir.c_str());
    return 1;
  }
  runtime.frames(frames, 1.0f / 30.0f);
  if (ls::scenes::activeName() != scene) {
    std::fprintf(stderr, "longshot: scene %s did not load\n", scene.c_str());
    return 1;
  }
  std::printf("longshot: ran %d headless frames of scene \"%s\" and exited cleanly\n", frames, scene.c_str());
  return 0;
}
