// Reading records from text: the one-pass reader against parsing a tree first and reading
// the record from it (what the reader replaced), on a 200 KB run and on the hostile body
// shape, millions of brackets under a key no record declares.
#include <benchmark/benchmark.h>

#include <string>

#include "ls/core/json_reader.hpp"
#include "ls/wire/records.hpp"
#include "ls/wire/replay.hpp"

const std::string& benchReplayText();  // codec_bench.cpp

namespace {

template <class T>
ls::json::ReadResult<T> readThroughTree(std::string_view text) {
  ls::json::ReadResult<T> r;
  const auto tree = ls::json::Json::parse(text, nullptr, false);
  if (tree.is_discarded()) {
    r.error = "invalid JSON";
    return r;
  }
  T value{};
  ls::json::ReadContext ctx;
  if (!ls::json::fromJson(tree, value, ctx)) {
    r.error = ctx.error();
    return r;
  }
  r.record = std::move(value);
  return r;
}

void BM_ReadReplayTree(benchmark::State& state) {
  const std::string& text = benchReplayText();
  for (auto _ : state) benchmark::DoNotOptimize(readThroughTree<longshot::ReplayData>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_ReadReplayOurs(benchmark::State& state) {
  const std::string& text = benchReplayText();
  if (!longshot::ReadReplayText(text).ok()) state.SkipWithError("the run does not read");
  for (auto _ : state) benchmark::DoNotOptimize(longshot::ReadReplayText(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

// An upload: the run travels as one string member of the request.
void BM_ReadUploadOurs(benchmark::State& state) {
  longshot::SaveDataRunnerRequest req;
  req.data = benchReplayText();
  const std::string text = ls::json::toText(req);
  for (auto _ : state) benchmark::DoNotOptimize(ls::json::fromText<longshot::SaveDataRunnerRequest>(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

const std::string& hostileText() {
  static const std::string text = [] {
    constexpr size_t kDepth = 1'572'800;  // what fits a 3 MiB request text
    return R"({"GID":1,"AccessToken":"t","GameVersion":16,"ConfigVersion":0,"x":)" +
           std::string(kDepth, '[') + std::string(kDepth, ']') + "}";
  }();
  return text;
}

void BM_ReadHostileTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(readThroughTree<longshot::RequestBase>(hostileText()));
}

void BM_ReadHostileOurs(benchmark::State& state) {
  if (ls::json::fromText<longshot::RequestBase>(hostileText()).ok()) state.SkipWithError("accepted");
  for (auto _ : state) benchmark::DoNotOptimize(ls::json::fromText<longshot::RequestBase>(hostileText()));
}

BENCHMARK(BM_ReadReplayTree);
BENCHMARK(BM_ReadReplayOurs);
BENCHMARK(BM_ReadUploadOurs);
BENCHMARK(BM_ReadHostileTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadHostileOurs)->Unit(benchmark::kMicrosecond);

}  // namespace
