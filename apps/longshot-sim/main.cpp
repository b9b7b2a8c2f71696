// longshot-sim: headless battles on the level for bots, recordings, replays and their checks.
//
// Sections: options, output files, commands (record, replay, fidelity, winrate, sight, hunt,
// killrate, verify), main.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ls/bots/battle_run.hpp"
#include "ls/core/log.hpp"
#include "ls/util/game_debug.hpp"
#include "ls/verify/verifier.hpp"
#include "ls/wire/records.hpp"

namespace {

using longshot::BattleOptions;
using longshot::BattleOutcome;
using longshot::FrameRate;
using longshot::PlayerMode;

// --- options ---------------------------------------------------------------------------------

void usage(FILE* to) {
  std::fputs(
      "usage: longshot-sim record --seed N --out RUN.json [--trace TRACE.csv] [--fps F | --fps-jitter "
      "LO-HI]\n"
      "                           [--no-sniper] [--server URL] [--input calls|joystick]\n"
      "       longshot-sim replay RUN.json|--server URL [--out RUN.json] [--trace TRACE.csv] [--fps F | "
      "--fps-jitter LO-HI]\n"
      "                           [--seed N]\n"
      "       longshot-sim fidelity [--runs R] [--seed N] [--input calls|joystick]\n"
      "       longshot-sim winrate [--runs R] [--seed N] [--fps F | --fps-jitter LO-HI] [--input "
      "calls|joystick]\n"
      "       longshot-sim sight [--seed N]\n"
      "       longshot-sim hunt RUN.json [--seed N] [--fps F | --fps-jitter LO-HI]\n"
      "       longshot-sim killrate [--runs R] [--seed N] [--route least-seen|covers]\n"
      "       longshot-sim verify RUN.json [--game-version V]\n"
      "  record    a runner battle played by the runner bot against the computer sniper; a finished\n"
      "            run is written to RUN.json (and uploaded with --server http://host:port/)\n"
      "  replay    a sniper battle replaying RUN.json on the body among the decoys (nobody shoots); with\n"
      "            --server, the run that server hands a sniper, downloaded as the game does (--out keeps "
      "it)\n"
      "  fidelity  records R runs (sniper off) at 30, 60, 20-120, 240 and 1000 fps and replays each at\n"
      "            those rates: the largest distance between recorded and replayed body at one tick,\n"
      "            and finish tick deltas\n"
      "  winrate   R runner battles of the bot against the computer sniper (seeds N .. N+R-1)\n"
      "  sight     the stretches of the bot's route (sniper off) in the computer sniper's sight line\n"
      "  hunt      a sniper battle on RUN.json played by the sniper bot through the sniper screen: it\n"
      "            raises the scope, tracks a runner it sees and fires; the result and the kill's time\n"
      "  killrate  R runs of the runner bot (sniper off, seeds N .. N+R-1), each hunted by the sniper\n"
      "            bot: how many it killed\n"
      "  verify    the game server's verdict on RUN.json: the run replayed on the level with nobody\n"
      "            shooting reaches the finish (at which tick), or why it is refused; status 0 when\n"
      "            it is accepted, 1 when refused. --game-version: the version it was uploaded with\n"
      "            (default: this build's)\n"
      "  --input   how the runner bot steers: calls (the body's steering calls, default) or joystick\n"
      "            (pointer drags on the runner screen's joystick)\n"
      "  --route   the bot's way: least-seen (default: out of the sniper's sight where it can) or covers\n"
      "            (the cover list, stopping at each cover)\n"
      "  --trace   one line per physics tick: tick,x,y,z,state (each coordinate in full)\n"
      "  --fps     frames per second (default 30); --fps-jitter draws each frame's rate in LO-HI\n"
      "  --verbose also print the runtime's log\n",
      to);
}

struct Args {
  std::string command;
  std::string runFile;
  std::string out;
  std::string trace;
  std::string server;
  std::optional<uint64_t> seed;
  int32_t gameVersion = longshot::kGameVersion;
  // How many battles, or recordings, the fidelity, winrate and killrate loops play.
  int runs = 20;
  FrameRate rate;
  bool sniper = true;
  bool verbose = false;
  bool joystick = false;
  longshot::RunnerBotRoute route = longshot::RunnerBotRoute::LeastSeen;
};

// Ends the program with status 2, which sets a bad command line apart from a command that failed
// with 1. The callers in parse depend on it not returning: they carry on as if the check had
// passed.
[[noreturn]] void bad(const std::string& why) {
  std::fprintf(stderr, "longshot-sim: %s\n", why.c_str());
  usage(stderr);
  std::exit(2);
}

// Accepts a number only if it takes up the whole text and lies in lo..hi, both included; on
// failure out keeps its old value. "30fps" is refused because end stops at the f, an empty text
// because end never moves.
bool parseNumber(const char* text, double lo, double hi, double& out) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  // The range test is written as a negated "inside" test because a NaN fails every comparison:
  // strtod accepts "nan", and v < lo || v > hi would let it through.
  if (errno || end == text || *end != '\0' || !(v >= lo && v <= hi)) return false;
  out = v;
  return true;
}

Args parse(int argc, char** argv) {
  Args a;
  if (argc < 2) bad("a command is needed");
  a.command = argv[1];
  if (a.command == "--help" || a.command == "-h") {
    usage(stdout);
    std::exit(0);
  }
  if (a.command != "record" && a.command != "replay" && a.command != "fidelity" && a.command != "winrate" &&
      a.command != "sight" && a.command != "hunt" && a.command != "killrate" && a.command != "verify")
    bad("unknown command " + a.command);
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) bad(arg + " needs a value");
      return argv[++i];
    };
    double v = 0;
    if (arg == "--help" || arg == "-h") {
      usage(stdout);
      std::exit(0);
    } else if (arg == "--seed") {
      if (!parseNumber(value(), 0, 9007199254740991.0, v) || v != static_cast<uint64_t>(v))
        bad("--seed wants a whole number");
      a.seed = static_cast<uint64_t>(v);
    } else if (arg == "--out") {
      a.out = value();
    } else if (arg == "--trace") {
      a.trace = value();
    } else if (arg == "--server") {
      a.server = value();
      if (a.server.rfind("http://", 0) != 0 && a.server.rfind("https://", 0) != 0)
        bad("--server wants an http:// or https:// address");
      if (a.server.back() != '/') a.server += '/';
    } else if (arg == "--fps") {
      if (!parseNumber(value(), 1, 1000, v)) bad("--fps wants a rate between 1 and 1000");
      a.rate = {static_cast<float>(v), static_cast<float>(v)};
    } else if (arg == "--fps-jitter") {
      const std::string range = value();
      const auto dash = range.find('-');
      double lo = 0, hi = 0;
      if (dash == std::string::npos || !parseNumber(range.substr(0, dash).c_str(), 1, 1000, lo) ||
          !parseNumber(range.substr(dash + 1).c_str(), 1, 1000, hi) || lo > hi)
        bad("--fps-jitter wants LO-HI, two rates between 1 and 1000 with LO <= HI");
      a.rate = {static_cast<float>(lo), static_cast<float>(hi)};
    } else if (arg == "--runs") {
      if (!parseNumber(value(), 1, 10000, v) || v != static_cast<int>(v)) bad("--runs wants 1 to 10000");
      a.runs = static_cast<int>(v);
    } else if (arg == "--route") {
      const std::string r = value();
      if (r == "least-seen")
        a.route = longshot::RunnerBotRoute::LeastSeen;
      else if (r == "covers")
        a.route = longshot::RunnerBotRoute::Covers;
      else
        bad("--route wants least-seen or covers");
    } else if (arg == "--input") {
      const std::string v = value();
      if (v == "joystick")
        a.joystick = true;
      else if (v == "calls")
        a.joystick = false;
      else
        bad("--input wants calls or joystick");
    } else if (arg == "--game-version" && a.command == "verify") {
      if (!parseNumber(value(), -2147483648.0, 2147483647.0, v) || v != static_cast<int32_t>(v))
        bad("--game-version wants a whole number");
      a.gameVersion = static_cast<int32_t>(v);
    } else if (arg == "--no-sniper") {
      a.sniper = false;
    } else if (arg == "--verbose") {
      a.verbose = true;
    } else if ((a.command == "replay" || a.command == "hunt" || a.command == "verify") && a.runFile.empty() &&
               arg.rfind("--", 0) != 0) {
      a.runFile = arg;
    } else {
      bad("unknown argument " + arg);
    }
  }
  if (a.command == "record" && (!a.seed || a.out.empty())) bad("record needs --seed and --out");
  if (a.command == "replay" && a.runFile.empty() == a.server.empty())
    bad("replay needs a run file or --server (to download the run a sniper gets), not both");
  if ((a.command == "hunt" || a.command == "verify") && a.runFile.empty()) bad(a.command + " needs a run file");
  if (a.joystick && a.command != "record" && a.command != "fidelity" && a.command != "winrate")
    bad("--input goes with record, fidelity or winrate");
  return a;
}

// --- output files ----------------------------------------------------------------------------

bool writeFile(const std::string& path, const std::string& text) {
  // An existing file is replaced, not appended to.
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  // Closing before the test flushes the buffer, so a write that fails only then, as on a full
  // disk, is noticed too. The one test below covers opening, writing and closing.
  f.close();
  if (!f) {
    std::fprintf(stderr, "longshot-sim: cannot write %s\n", path.c_str());
    return false;
  }
  return true;
}

/// A file of at most 4 MiB (a 90-second run is far smaller).
std::optional<std::string> readTextFile(const std::string& path) {
  constexpr std::streamoff kMax = 4 << 20;
  std::error_code ec;
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  if (!f || !std::filesystem::is_regular_file(path, ec)) {
    std::fprintf(stderr, "longshot-sim: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  const std::streamoff size = f.tellg();
  if (size > kMax) {
    std::fprintf(stderr, "longshot-sim: %s is larger than 4 MiB\n", path.c_str());
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(std::max<std::streamoff>(size, 0)), '\0');
  f.seekg(0);
  f.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (size < 0 || !f) {
    std::fprintf(stderr, "longshot-sim: cannot read %s\n", path.c_str());
    return std::nullopt;
  }
  return text;
}

/// A run file: a replay text with frames.
std::optional<std::string> readRunFile(const std::string& path) {
  auto text = readTextFile(path);
  if (!text) return std::nullopt;
  // The battle would stand the bundled practice run in for a run it cannot read, as it does for
  // a player; a tool asked to play this file must say it cannot.
  auto run = longshot::ReadReplayText(*text);
  const std::string why = !run.ok()                    ? run.error
                          : !run.record                ? std::string("it is null")
                          : run.record->frames.empty() ? std::string("it has no frames")
                                                       : std::string();
  if (!why.empty()) {
    std::fprintf(stderr, "longshot-sim: %s is not a run: %s\n", path.c_str(), why.c_str());
    return std::nullopt;
  }
  return text;
}

// A physics tick is 0.02 s, 50 to the second: tick 1234 gives "24.68 s". winrate, sight and
// killrate write the same factor out themselves, so a changed tick length has to be changed there
// as well.
std::string seconds(int32_t tick) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f s", tick * 0.02);
  return buf;
}

// --- commands --------------------------------------------------------------------------------

int record(const Args& a) {
  BattleOptions o;
  o.role = PlayerMode::Runner;
  // parse has refused a record without a seed, so the optional holds a value.
  o.seed = *a.seed;
  o.rate = a.rate;
  o.sniper = a.sniper;
  o.server = a.server;
  o.route = a.route;
  o.joystick = a.joystick;
  const BattleOutcome r = PlayBattle(o);
  // Written before the outcome is looked at, so a battle that did not end still leaves its trace.
  if (!a.trace.empty() && !writeFile(a.trace, longshot::TraceText(r.trace))) return 1;
  if (r.result.empty()) {
    std::fprintf(stderr, "longshot-sim: the battle did not end\n");
    return 1;
  }
  std::string what = "record: " + r.result + " (" + r.reason + ") at tick " + std::to_string(r.endTick) +
                     " (" + seconds(r.endTick) + "), " + a.rate.text() + (a.sniper ? "" : ", no sniper") +
                     (a.joystick ? ", steered on the joystick" : "");
  // The run is taken from here whether or not a server was named; fidelity and killrate, which
  // name none, rely on that too.
  if (r.uploadedRun) {
    if (!writeFile(a.out, *r.uploadedRun)) return 1;
    // Reads the text back just to count its frames for the summary; a text that does not parse
    // counts as 0.
    auto run = longshot::ReadReplayText(*r.uploadedRun);
    what += "; " + std::to_string(run.record ? run.record->frames.size() : 0) + " frames written to " + a.out;
    if (!a.server.empty()) what += r.uploadAccepted ? "; uploaded" : "; the upload FAILED";
  } else {
    what += "; no run written";
  }
  std::puts(what.c_str());
  // Fails only if a server was named and did not accept the run. A lost battle that left no run is
  // a valid outcome and exits with 0.
  return !a.server.empty() && r.uploadedRun && !r.uploadAccepted ? 1 : 0;
}

int replay(const Args& a) {
  std::optional<std::string> text;
  if (a.runFile.empty()) {
    std::string error;
    text = longshot::DownloadRun(a.server, &error);
    if (!text) {
      std::fprintf(stderr, "longshot-sim: no run from %s: %s\n", a.server.c_str(), error.c_str());
      return 1;
    }
    std::printf("replay: downloaded a run of %zu bytes from %s\n", text->size(), a.server.c_str());
    if (!a.out.empty() && !writeFile(a.out, *text)) return 1;
  } else {
    text = readRunFile(a.runFile);
  }
  if (!text) return 1;
  BattleOptions o;
  o.role = PlayerMode::Sniper;
  o.seed = a.seed.value_or(1);
  o.rate = a.rate;
  o.run = *text;
  const BattleOutcome r = PlayBattle(o);
  if (!a.trace.empty() && !writeFile(a.trace, longshot::TraceText(r.trace))) return 1;
  char at[96];
  std::snprintf(at, sizeof at, "(%.2f, %.2f, %.2f)", r.endAt.x, r.endAt.y, r.endAt.z);
  if (r.reason == "finish")
    std::printf("replay: the replayed body finished at tick %d (%s) at %s, %s\n", r.endTick,
                seconds(r.endTick).c_str(), at, a.rate.text().c_str());
  else
    std::printf("replay: the replayed body did not finish (%s at tick %d, standing at %s), %s\n",
                r.result.empty() ? "no end" : ("time ran out: " + r.result).c_str(), r.endTick, at,
                a.rate.text().c_str());
  return 0;
}

int fidelity(const Args& a) {
  const uint64_t seed = a.seed.value_or(1);
  // Many frames to a physics step (240, 1000) as well as several steps to a frame (20).
  const FrameRate cases[] = {{30, 30}, {60, 60}, {20, 120}, {240, 240}, {1000, 1000}};
  float worstAll = 0;
  int finishAll = 0;
  for (const FrameRate& recordRate : cases) {
    std::vector<std::string> texts;
    std::vector<BattleOutcome> records;
    for (int i = 0; i < a.runs; ++i) {
      BattleOptions o;
      o.seed = seed + static_cast<uint64_t>(i);
      o.rate = recordRate;
      o.sniper = false;
      o.route = longshot::RunnerBotRoute::Covers;  // many starts and stops
      o.joystick = a.joystick;
      records.push_back(PlayBattle(o));
    }
    for (const FrameRate& replayRate : cases) {
      float worst = 0;
      int finishDelta = 0, finished = 0;
      for (int i = 0; i < a.runs; ++i) {
        const BattleOutcome& rec = records[static_cast<size_t>(i)];
        if (!rec.uploadedRun) continue;
        BattleOptions o;
        o.role = PlayerMode::Sniper;
        o.seed = seed + 1000 + static_cast<uint64_t>(i);
        o.rate = replayRate;
        o.run = rec.uploadedRun;
        const BattleOutcome rep = PlayBattle(o);
        worst = std::max(worst, longshot::MaxDeviation(rec.trace, rep.trace));
        const int delta = rep.reason == "finish" ? std::abs(rep.endTick - rec.endTick) : 1 << 20;
        finishDelta = std::max(finishDelta, delta);
        ++finished;
      }
      std::printf(
          "fidelity: record %s, replay %s: runs %d, max deviation %.4f units, max finish delta %d ticks\n",
          recordRate.text().c_str(), replayRate.text().c_str(), finished, worst, finishDelta);
      std::fflush(stdout);
      worstAll = std::max(worstAll, worst);
      finishAll = std::max(finishAll, finishDelta);
    }
  }
  std::printf("fidelity: runs %d%s, max deviation %.4f units, max finish delta %d ticks\n", a.runs,
              a.joystick ? " steered on the joystick" : "", worstAll, finishAll);
  return 0;
}

int winrate(const Args& a) {
  const uint64_t seed = a.seed.value_or(1);
  int wins = 0, shot = 0, late = 0;
  for (int i = 0; i < a.runs; ++i) {
    BattleOptions o;
    o.seed = seed + static_cast<uint64_t>(i);
    o.rate = a.rate;
    o.joystick = a.joystick;
    const BattleOutcome r = PlayBattle(o);
    wins += r.result == "VICTORY";
    shot += r.reason == "shot";
    late += r.reason == "time";
    std::printf("winrate: seed %llu: %s (%s) at tick %d, z %.1f; %d shots, in sight %.1f s\n",
                static_cast<unsigned long long>(o.seed), r.result.c_str(), r.reason.c_str(), r.endTick,
                r.endAt.z, r.shots, r.stepsInSight * 0.02);
    std::fflush(stdout);
  }
  std::printf("winrate: runner bot won %d of %d battles (%.0f%%)%s: %d shot, %d out of time\n", wins, a.runs,
              100.0 * wins / a.runs, a.joystick ? " on the joystick" : "", shot, late);
  return 0;
}

// Plays one battle with the sniper off and turns the per-tick inSight flags of its trace into
// stretches with a start and an end.
int sight(const Args& a) {
  BattleOptions o;
  o.seed = a.seed.value_or(1);
  o.rate = a.rate;
  o.sniper = false;
  const BattleOutcome r = PlayBattle(o);
  int inSight = 0, stretches = 0;
  // The first sample of the stretch being followed, or null while out of sight. It points into
  // r.trace, which must not change during the loop.
  const longshot::TickSample* from = nullptr;
  for (const auto& s : r.trace) {
    inSight += s.inSight;
    if (s.inSight && !from) from = &s;
    // s is the first sample out of sight again, so the end is exclusive: in sight from tick 100
    // and out at tick 150 gives 50 ticks, 1.00 s.
    if (!s.inSight && from) {
      std::printf("sight: z %.1f to %.1f (x %.1f to %.1f), %.2f s\n", from->at.z, s.at.z, from->at.x, s.at.x,
                  (s.tick - from->tick) * 0.02);
      from = nullptr;
      ++stretches;
    }
  }
  std::printf("sight: %d stretches, %.1f s of %.1f s in the sniper's sight line\n", stretches, inSight * 0.02,
              r.trace.size() * 0.02);
  return 0;
}

// Words the outcome for both hunt and killrate. The reason picks the sentence: a kill names its
// victim, a finish means the runner got through, and the rest is time running out or, with an
// empty reason, no end.
std::string huntLine(const BattleOutcome& r) {
  char line[256];
  if (r.reason == "kill")
    std::snprintf(line, sizeof line, "%s: killed the %s at tick %d (%s) with shot %d", r.result.c_str(),
                  r.victim == "replayed" ? "replayed runner" : "decoy", r.endTick, seconds(r.endTick).c_str(),
                  r.huntShots);
  else if (r.reason == "finish")
    std::snprintf(line, sizeof line, "%s: the replayed runner finished at tick %d (%s) after %d shots",
                  r.result.c_str(), r.endTick, seconds(r.endTick).c_str(), r.huntShots);
  else
    std::snprintf(line, sizeof line, "%s: %s at tick %d (%s) after %d shots",
                  r.result.empty() ? "no end" : r.result.c_str(),
                  r.reason.empty() ? "no end" : "time ran out", r.endTick, seconds(r.endTick).c_str(),
                  r.huntShots);
  return line;
}

// The battle behind both hunt and killrate. The hunt flag is what sets it apart from replay, which
// plays the same kind of battle with nobody shooting.
BattleOutcome hunt(const std::string& run, uint64_t seed, FrameRate rate) {
  BattleOptions o;
  o.role = PlayerMode::Sniper;
  o.seed = seed;
  o.rate = rate;
  o.run = run;
  o.hunt = true;
  return PlayBattle(o);
}

int huntCommand(const Args& a) {
  auto text = readRunFile(a.runFile);
  if (!text) return 1;
  const BattleOutcome r = hunt(*text, a.seed.value_or(1), a.rate);
  std::printf("hunt: %s, %s\n", huntLine(r).c_str(), a.rate.text().c_str());
  // A hunt the bot loses still exits with 0; only a battle without a result counts as a failure.
  return r.result.empty() ? 1 : 0;
}

// Records a fresh run for each seed and hunts it at once. The --fps options apply to the hunt
// alone; the recording keeps the default rate.
int killrate(const Args& a) {
  const uint64_t seed = a.seed.value_or(1);
  int kills = 0, replayed = 0, hunts = 0, shots = 0;
  double killSeconds = 0;
  for (int i = 0; i < a.runs; ++i) {
    BattleOptions o;
    o.seed = seed + static_cast<uint64_t>(i);
    o.sniper = false;  // every run finishes and is stored
    o.route = a.route;
    const BattleOutcome run = PlayBattle(o);
    // No run means nothing to hunt: the seed is reported but stays out of hunts, the denominator
    // of the kill rate.
    if (!run.uploadedRun) {
      std::printf("killrate: seed %llu: the runner bot did not finish\n",
                  static_cast<unsigned long long>(o.seed));
      continue;
    }
    const BattleOutcome r = hunt(*run.uploadedRun, seed + 1000 + static_cast<uint64_t>(i), a.rate);
    ++hunts;
    shots += r.huntShots;
    if (r.reason == "kill") {
      ++kills;
      // A shot decoy counts as a kill too; this separates the kills that hit the replayed runner.
      replayed += r.victim == "replayed";
      killSeconds += r.endTick * 0.02;
    }
    std::printf("killrate: run of seed %llu (finished at %s): %s\n", static_cast<unsigned long long>(o.seed),
                seconds(run.endTick).c_str(), huntLine(r).c_str());
    std::fflush(stdout);
  }
  // The rate is taken over hunts, not runs: 20 runs of which 2 did not finish, with 9 kills, give
  // 9 of 18, 50%. Both divisions are guarded, as there may be no hunt or no kill.
  std::printf(
      "killrate: the sniper bot killed in %d of %d hunts (%.0f%%; the replayed runner %d times), %d shots, "
      "kills at %.1f s on average\n",
      kills, hunts, hunts ? 100.0 * kills / hunts : 0.0, replayed, shots, kills ? killSeconds / kills : 0.0);
  return 0;
}

int verifyCommand(const Args& a) {
  // A file that is no run gets the verifier's own refusal, as an upload of it would.
  auto text = readTextFile(a.runFile);
  if (!text) return 1;
  ls::verify::Verifier verifier;
  if (!verifier.ready()) {
    std::fprintf(stderr, "longshot-sim: %s\n", verifier.why().c_str());
    return 1;
  }
  const ls::wire::Verdict v = verifier.verify(a.gameVersion, *text);
  std::printf("verify: %s: %s\n", a.runFile.c_str(), ls::wire::describe(v).c_str());
  return v.accepted() ? 0 : 1;
}

}  // namespace

// --- main ------------------------------------------------------------------------------------

int main(int argc, char** argv) {
  const Args a = parse(argc, argv);
  if (!a.verbose) {
    ls::log::setSink([](ls::log::Level level, std::string_view line) {
      if (level == ls::log::Level::Error) std::fprintf(stderr, "E: %.*s\n", int(line.size()), line.data());
    });
    longshot::GameDebug::SetEnabled(false);  // standard output is the report
  }
  if (a.command == "record") return record(a);
  if (a.command == "replay") return replay(a);
  if (a.command == "fidelity") return fidelity(a);
  if (a.command == "sight") return sight(a);
  if (a.command == "hunt") return huntCommand(a);
  if (a.command == "killrate") return killrate(a);
  if (a.command == "verify") return verifyCommand(a);
  return winrate(a);
}
