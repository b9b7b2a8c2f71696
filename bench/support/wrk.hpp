#pragma once
// What the server benchmarks share: wrk runs and their figures, the tools they look for, and
// request bodies as the game posts them.
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "ls/core/json.hpp"
#include "ls/wire/codec.hpp"
#include "ls/wire/records.hpp"

namespace ls::bench {

inline bool haveTool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

/// `s` as a double-quoted Lua string (for wrk scripts).
inline std::string luaQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

/// The form body of a SaveDataRunner upload of `run` by account `gid`.
inline std::string saveBody(const std::string& run, int64_t gid = 1) {
  longshot::SaveDataRunnerRequest r;
  r.GID = gid;
  r.data = run;
  return ls::wire::encodeRequestBody(ls::wire::Aes(), ls::json::toText(r));
}

struct WrkFigures {
  double rps = 0, p50 = 0, p99 = 0;  // latencies in ms
  long non2xx = 0;
  bool ok = false;  // wrk ran and reported a rate
};

inline double wrkMs(double v, const std::string& unit) {
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

/// wrk with `threads` threads and `connections` connections on `url` for `seconds`, with the
/// Lua `script` when given; `prefix` goes before the command (a taskset, say). What wrk said
/// is printed when it reported no rate.
inline WrkFigures runWrk(const std::string& url, const std::string& script, int threads, int seconds,
                         const std::string& prefix = "", int connections = 64) {
  std::string cmd = prefix + "wrk -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                    " -d" + std::to_string(seconds) + "s --latency";
  if (!script.empty()) cmd += " -s " + script;
  cmd += " " + url + " 2>&1";
  WrkFigures f;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return f;
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  pclose(p);
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    f.rps = std::stod(m[1]);
    f.ok = true;
  }
  if (std::regex_search(out, m, std::regex(R"(\s50%\s+([0-9.]+)(us|ms|s))")))
    f.p50 = wrkMs(std::stod(m[1]), m[2]);
  if (std::regex_search(out, m, std::regex(R"(\s99%\s+([0-9.]+)(us|ms|s))")))
    f.p99 = wrkMs(std::stod(m[1]), m[2]);
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses:\s+([0-9]+))")))
    f.non2xx = std::stol(m[1]);
  if (!f.ok) std::printf("  wrk said:\n%s\n", out.c_str());
  return f;
}

}  // namespace ls::bench
