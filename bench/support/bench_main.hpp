#pragma once
// The main of a Google Benchmark program, as every program of ours behaves: --help prints the
// options and exits 0, an option it does not know exits 2 with one line, and the last line says
// what was run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace ls::bench {

/// Counts the benchmarks run, for the closing line, while the console reporter prints them.
class CountingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) ++count_;
    benchmark::ConsoleReporter::ReportRuns(runs);
  }
  int count() const { return count_; }

 private:
  int count_ = 0;
};

inline int benchmarkMain(int argc, char** argv) {
  const char* name = argc > 0 ? argv[0] : "benchmark";
  benchmark::Initialize(&argc, argv);  // --help prints the options and exits 0
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  CountingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("%s: ran %d benchmark%s\n", name, reporter.count(), reporter.count() == 1 ? "" : "s");
  return 0;
}

}  // namespace ls::bench

#define LONGSHOT_BENCHMARK_MAIN()                  \
  int main(int argc, char** argv) {                \
    return ::ls::bench::benchmarkMain(argc, argv); \
  }
