// A frame of the sound manager with eight screen sounds fading in and out all the time (each
// fades in over 2 s, then out over 1 s, then again). "Fades" runs the manager's routines
// alone; "WithMixer" adds the null device mixing the eight looping voices, as a headless game
// does every frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_main.hpp"
#include "ls/audio/mixer.hpp"
#include "ls/engine/runtime.hpp"
#include "ls/sound/sound_manager.hpp"

namespace {

using namespace ls;

void writeWav(const std::filesystem::path& file, int frames, float hz) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames));
  for (int i = 0; i < frames; ++i) pcm[size_t(i)] = int16_t(8000 * std::sin(6.2831853 * hz * i / 44100.0));
  auto u32 = [](std::ofstream& o, uint32_t v) { o.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](std::ofstream& o, uint16_t v) { o.write(reinterpret_cast<const char*>(&v), 2); };
  std::ofstream o(file, std::ios::binary);
  const uint32_t bytes = uint32_t(pcm.size() * 2);
  o.write("RIFF", 4);
  u32(o, 36 + bytes);
  o.write("WAVEfmt ", 8);
  u32(o, 16);
  u16(o, 1);
  u16(o, 1);
  u32(o, 44100);
  u32(o, 88200);
  u16(o, 2);
  u16(o, 16);
  o.write("data", 4);
  u32(o, bytes);
  o.write(reinterpret_cast<const char*>(pcm.data()), bytes);
}

struct World {
  std::filesystem::path dir;
  std::unique_ptr<Runtime> rt;
  longshot::SoundManager* manager = nullptr;
  std::vector<std::string> names;

  explicit World(bool mixer) {
    dir = std::filesystem::temp_directory_path() / ("ls-bench-sound-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "resources/Sound/Music");
    for (int i = 0; i < 8; ++i) {
      names.push_back("Loop_" + std::to_string(i));
      writeWav(dir / "resources/Sound/Music" / (names.back() + ".wav"), 44100, 110.f * float(i + 1));
    }
    RuntimeOptions o;
    o.dataDir = dir.string();
    o.contentDir = dir.string();
    rt = std::make_unique<Runtime>(o);
    if (mixer) {
      audio::AudioOptions a;
      a.forceNull = true;
      audio::install(*rt, a);
    }
    longshot::registerSoundComponents();
    createObject("Ears").addComponent<audio::AudioListener>();
    manager = &createObject("Sound").addComponent<longshot::SoundManager>();
    rt->frame(1.f / 30.f);
  }
  ~World() {
    rt.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void run(benchmark::State& state, bool mixer) {
  World w(mixer);
  int frame = 0;
  for (auto _ : state) {
    // 60 frames of fading in, 31 of fading out (the last destroys the sources), again.
    if (frame % 91 == 0) w.manager->PlayScreenSound(w.names);
    if (frame % 91 == 60) w.manager->StopScreenSound(true, {});
    w.rt->frame(1.f / 30.f);
    ++frame;
  }
  state.counters["sources"] = double(w.manager->sourceBackgrounds.size());
}

void BM_SoundManagerFrame_Fades(benchmark::State& state) {
  run(state, false);
}
void BM_SoundManagerFrame_WithMixer(benchmark::State& state) {
  run(state, true);
}
BENCHMARK(BM_SoundManagerFrame_Fades);
BENCHMARK(BM_SoundManagerFrame_WithMixer);

}  // namespace

LONGSHOT_BENCHMARK_MAIN()
