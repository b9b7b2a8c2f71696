// Encode and decode of a 200 KB replay text as a posted request body, through our codec and
// through a plain pipeline written here directly on the same libraries (LZ4_compress_default,
// EVP AES-128-CBC with a reused context, EVP Base64, table-driven escaping). Both run in the
// same process, and the ratio ours/plain is printed at the end: the machines are noisy, so
// only the ratio is comparable between runs.
//
// Sections: input, plain pipeline, benchmarks, ratio report.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ls/wire/codec.hpp"
#include "ls/wire/replay.hpp"

// --- input -----------------------------------------------------------------------------------

// A run as the battle records it: steering frames a few centimetres apart, stops in between.
// Shared with the record benchmarks.
const std::string& benchReplayText() {
  // Built on the first call and kept, so every benchmark gets the same text and generation is paid
  // for once. The fixed seed makes the random sequence repeat between runs.
  static const std::string text = [] {
    longshot::ReplayData r;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> step(-0.08f, 0.08f);
    float x = 5, y = 0.5f, z = -4;
    int tick = 0;
    std::string s;
    while (true) {
      // Adds 0, 1 or 2, so ticks never go back but neighbouring frames may share one.
      tick += static_cast<int>(rng() % 3);
      if (rng() % 40 == 0) {
        r.frames.push_back({tick, longshot::RunnerState::idle, std::nullopt});
      } else {
        x += step(rng), z += step(rng);
        r.frames.push_back({tick, longshot::RunnerState::run,
                            longshot::ReplayData::Frame::RunData{longshot::toFixedPoint(x, y, z)}});
      }
      // ToReplayText writes out the whole run, so it is tried only at every 64th frame. The text
      // therefore passes 204,800 bytes by at most what the last 64 frames added.
      if (r.frames.size() % 64 == 0 && (s = longshot::ToReplayText(r)).size() >= 200 * 1024) return s;
    }
  }();
  return text;
}

namespace {

const std::string& replayText() {
  return benchReplayText();
}

// --- plain pipeline --------------------------------------------------------------------------

struct Plain {
  std::array<uint8_t, 16> key = ls::wire::defaultKey();
  // Owned here and freed in the destructor. encode and decode both initialise it afresh before
  // use, so calls may alternate but must not overlap between threads.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::array<std::string, 256> escape;  // each byte after URL escaping and then form escaping
  std::array<int8_t, 256> hex{};
  // Builds both tables once, so that the timed code only looks bytes up. Two escapings are folded
  // into one entry: '+' becomes "%2b" and then "%252b", while letters and digits stay one
  // character.
  Plain() {
    const std::string reserved = "@&;:<>=?\"'/\\!#%+$,{}|^[]`";
    auto form = [](unsigned char c) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
        return std::string(1, static_cast<char>(c));
      char b[4];
      std::snprintf(b, sizeof b, "%%%02X", c);
      return std::string(b);
    };
    for (int c = 0; c < 256; ++c) {
      std::string url;
      if (c == ' ') {
        url = "+";
      } else if (c < 0x20 || c > 0x7E || reserved.find(static_cast<char>(c)) != std::string::npos) {
        char b[4];
        // Lowercase hex here and uppercase in the form step are both part of the format: the
        // bodies are later compared byte for byte with the codec's.
        std::snprintf(b, sizeof b, "%%%02x", c);
        url = b;
      } else {
        url = std::string(1, static_cast<char>(c));
      }
      for (unsigned char u : url) escape[c] += form(u);
    }
    // The fill must come before the digits are set. unescape does not look for -1, so it expects
    // well-formed escapes such as encode writes.
    hex.fill(-1);
    for (int c = 0; c < 10; ++c) hex['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c) hex['a' + c] = hex['A' + c] = static_cast<int8_t>(10 + c);
  }
  ~Plain() { EVP_CIPHER_CTX_free(ctx); }

  // Packs the text behind two 4-byte sizes (raw, then stored), encrypts, turns the result into
  // Base64 and escapes it twice behind "data=". decode undoes these steps in reverse.
  std::string encode(const std::string& json) {
    const int n = static_cast<int>(json.size());
    std::vector<uint8_t> block(8 + json.size());
    // The output may take no more than n bytes. LZ4 returns 0 when its result does not fit, and
    // the text is then copied as it is, with packed equal to n.
    int packed = LZ4_compress_default(json.data(), reinterpret_cast<char*>(block.data() + 8), n, n);
    if (packed <= 0) {
      packed = n;
      std::memcpy(block.data() + 8, json.data(), json.size());
    }
    std::memcpy(block.data(), &n, 4);
    std::memcpy(block.data() + 4, &packed, 4);
    block.resize(8 + static_cast<size_t>(packed));

    // CBC padding adds 1 to 16 bytes: a 40-byte block becomes 48, and a 48-byte one becomes 64.
    std::vector<uint8_t> enc(block.size() + 16);
    int n1 = 0, n2 = 0;
    // The key also serves as the IV. Both must match the codec's, or the comparison in
    // BM_DecodePlain fails.
    EVP_EncryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), key.data());
    EVP_EncryptUpdate(ctx, enc.data(), &n1, block.data(), static_cast<int>(block.size()));
    EVP_EncryptFinal_ex(ctx, enc.data() + n1, &n2);
    enc.resize(static_cast<size_t>(n1 + n2));

    // EVP_EncodeBlock also writes a closing NUL, hence the extra byte, and returns the length
    // without it: 48 bytes give 64 characters in a buffer of 65.
    std::string b64(4 * ((enc.size() + 2) / 3) + 1, '\0');
    b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), enc.data(),
                                                   static_cast<int>(enc.size()))));
    std::string body = "data=";
    // An estimate, not a limit. '+' and '/' grow to five characters, but at 2 symbols in 64 the
    // average is about 1.125 per symbol, so 5/4 normally avoids a reallocation.
    body.reserve(5 + b64.size() * 5 / 4);
    for (unsigned char c : b64) body += escape[c];
    return body;
  }

  // Removes one layer of escaping; the output never outgrows the input, so it is sized once and
  // trimmed. A '%' without two characters after it is copied as it is.
  std::string unescape(std::string_view in) {
    std::string out(in.size(), '\0');
    char* o = out.data();
    for (size_t i = 0; i < in.size(); ++i) {
      if (in[i] == '%' && i + 2 < in.size()) {
        *o++ = static_cast<char>(hex[static_cast<uint8_t>(in[i + 1])] << 4 |
                                 hex[static_cast<uint8_t>(in[i + 2])]);
        i += 2;
      } else {
        *o++ = in[i] == '+' ? ' ' : in[i];
      }
    }
    out.resize(static_cast<size_t>(o - out.data()));
    return out;
  }

  std::string decode(std::string_view body) {
    // Two passes take "%252b" to "%2b" and then to '+'. A Base64 plus is never bare when a pass
    // reads it, so it does not turn into a space. The body must hold at least the five characters
    // of "data=".
    const std::string b64 = unescape(unescape(body.substr(5)));
    std::vector<uint8_t> raw(b64.size() / 4 * 3);
    int len = EVP_DecodeBlock(raw.data(), reinterpret_cast<const unsigned char*>(b64.data()),
                              static_cast<int>(b64.size()));
    // EVP_DecodeBlock counts padding as data: 24 characters ending in "==" give 18, and this
    // brings it back to the 16 bytes of ciphertext. Any surplus would break the whole-block length
    // that decryption needs.
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) --len;
    std::vector<uint8_t> block(static_cast<size_t>(len) + 16);
    int n1 = 0, n2 = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.data(), key.data());
    EVP_DecryptUpdate(ctx, block.data(), &n1, raw.data(), len);
    EVP_DecryptFinal_ex(ctx, block.data() + n1, &n2);
    uint32_t rawLen = 0, stored = 0;
    std::memcpy(&rawLen, block.data(), 4);
    std::memcpy(&stored, block.data() + 4, 4);
    std::string out(rawLen, '\0');
    LZ4_decompress_safe(reinterpret_cast<const char*>(block.data() + 8), out.data(), static_cast<int>(stored),
                        static_cast<int>(rawLen));
    return out;
  }
};

Plain& plain() {
  static Plain p;
  return p;
}

// --- benchmarks ------------------------------------------------------------------------------

void BM_EncodeOurs(benchmark::State& state) {
  const ls::wire::Aes aes;
  const std::string& json = replayText();
  for (auto _ : state) benchmark::DoNotOptimize(ls::wire::encodeRequestBody(aes, json));
  // Counts the JSON's bytes, not the body's, in all four benchmarks, so their rates share one
  // basis. This also creates the bytes_per_second counter that RatioReporter reads.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_EncodePlain(benchmark::State& state) {
  const std::string& json = replayText();
  for (auto _ : state) benchmark::DoNotOptimize(plain().encode(json));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_DecodeOurs(benchmark::State& state) {
  const ls::wire::Aes aes;
  const std::string& json = replayText();
  const std::string body = ls::wire::encodeRequestBody(aes, json);
  // Checked before timing. After SkipWithError the loop runs no iterations, and the reporter
  // leaves the failed run out of the ratio.
  if (*ls::wire::decodeRequestBody(aes, body).value != json) state.SkipWithError("round trip differs");
  for (auto _ : state) benchmark::DoNotOptimize(ls::wire::decodeRequestBody(aes, body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

void BM_DecodePlain(benchmark::State& state) {
  const std::string& json = replayText();
  const std::string body = plain().encode(json);
  if (plain().decode(body) != json) state.SkipWithError("plain round trip differs");
  // Equal bodies show that both pipelines do the same job, without which the ratio would mean
  // little.
  if (body != ls::wire::encodeRequestBody(ls::wire::Aes(), json)) state.SkipWithError("bodies differ");
  for (auto _ : state) benchmark::DoNotOptimize(plain().decode(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * json.size()));
}

// Interleaved so that a noisy neighbour hurts both sides of a pair alike.
BENCHMARK(BM_EncodePlain);
BENCHMARK(BM_EncodeOurs);
BENCHMARK(BM_DecodePlain);
BENCHMARK(BM_DecodeOurs);

// --- ratio report ----------------------------------------------------------------------------

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const auto rate = r.counters.find("bytes_per_second");
      // Aggregates such as means are passed over. With repetitions under one name, the last rate
      // replaces the earlier ones.
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && rate != r.counters.end()) {
        rates_[r.benchmark_name()] = rate->second;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ninput: %zu bytes of replay text\n", replayText().size());
    for (const char* op : {"Encode", "Decode"}) {
      // A benchmark that was filtered out or failed has no entry, so the lookup yields 0 and the
      // test below drops its line instead of dividing by zero.
      const double ours = rates_["BM_" + std::string(op) + "Ours"];
      const double plainRate = rates_["BM_" + std::string(op) + "Plain"];
      if (ours > 0 && plainRate > 0) {
        std::printf("%s: ours %.0f MB/s, plain %.0f MB/s, ratio %.2f (goal >= 0.80)\n", op, ours / 1e6,
                    plainRate / 1e6, ours / plainRate);
      }
    }
    // These names must match the registered benchmarks exactly; unless both have a rate, the line
    // is not printed.
    const double read = rates_["BM_ReadReplayOurs"];
    const double tree = rates_["BM_ReadReplayTree"];
    if (read > 0 && tree > 0) {
      std::printf("Read run: one pass %.0f MB/s, through a tree %.0f MB/s, ratio %.2f\n", read / 1e6,
                  tree / 1e6, read / tree);
    }
  }

 private:
  std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
  // Initialize takes the flags it knows out of argv, so whatever is left for the next check is
  // unknown. The ratios follow the results table because the library calls Finalize after the last
  // run.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
