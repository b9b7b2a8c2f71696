// Audio clips: the WAV reader, the ".wav" and ".ogg" resource loaders and the clip field codec.
#include "ls/audio/clip.hpp"

#include <cstring>
#include <filesystem>
#include <fstream>

#include "ls/core/log.hpp"
#include "ls/engine/assert.hpp"

namespace ls::audio {

// Turns WAV bytes into clips of float samples and connects them to resource loading and content
// fields. The loader registered for ".wav" calls loadWavFile, which checks the file size, reads
// the bytes and passes them to parseWav. parseWav walks the chunks with a bounds-checked Reader,
// lets readFormat vet the format, and converts samples only after the walk. Failures travel as
// error text in WavResult until the loader logs them and gives null. The codec stores a clip as
// its resource path and loads it again by that path.
AudioClip::AudioClip(std::vector<float> samples, int channels, int sampleRate)
    : samples_(std::move(samples)), channels_(channels), sampleRate_(sampleRate) {
  LS_ASSERT(channels_ == 1 || channels_ == 2, "an audio clip has one or two channels");
  LS_ASSERT(sampleRate_ > 0, "an audio clip needs a positive sample rate");
  // A trailing partial frame is cut off, so every frame has a sample for each channel: 5 stereo
  // samples become 4, which is two frames.
  samples_.resize(samples_.size() - samples_.size() % static_cast<size_t>(channels_));
}

// --- WAV reader ------------------------------------------------------------------------------

namespace {

constexpr int kMinRate = 1000;
constexpr int kMaxRate = 384000;

/// A bounds-checked little-endian reader over the file's bytes.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> b) : b_(b) {}
  size_t left() const { return b_.size() - pos_; }
  size_t pos() const { return pos_; }
  bool skip(size_t n) {
    // Comparing with left() avoids computing pos_ + n, which could wrap for a huge n; on failure
    // the position does not move.
    if (n > left()) return false;
    pos_ += n;
    return true;
  }
  bool u16(uint16_t& v) {
    if (left() < 2) return false;
    v = static_cast<uint16_t>(b_[pos_] | (b_[pos_ + 1] << 8));
    pos_ += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    // Each byte is widened before its shift, because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int.
    v = static_cast<uint32_t>(b_[pos_]) | (static_cast<uint32_t>(b_[pos_ + 1]) << 8) |
        (static_cast<uint32_t>(b_[pos_ + 2]) << 16) | (static_cast<uint32_t>(b_[pos_ + 3]) << 24);
    pos_ += 4;
    return true;
  }
  bool tag(char out[4]) {
    if (left() < 4) return false;
    std::memcpy(out, &b_[pos_], 4);
    pos_ += 4;
    return true;
  }
  // Neither checks n nor moves the position: callers make sure n is at most left() and use skip()
  // to go past the bytes.
  std::span<const uint8_t> bytes(size_t n) const { return b_.subspan(pos_, n); }

 private:
  std::span<const uint8_t> b_;
  size_t pos_ = 0;
};

WavResult fail(std::string e) {
  WavResult r;
  r.error = std::move(e);
  return r;
}

struct Format {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

// The GUID tail shared by the standard WAVE_FORMAT_EXTENSIBLE sub-formats.
constexpr uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                   0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Returns an empty string when the format is accepted, otherwise the reason. A refusal can leave f
// partly filled, so use it only on success.
std::string readFormat(std::span<const uint8_t> chunk, Format& f) {
  Reader r(chunk);
  uint16_t tagValue = 0, bits = 0;
  uint32_t byteRate = 0;
  if (!r.u16(tagValue) || !r.u16(f.channels) || !r.u32(f.rate) || !r.u32(byteRate) || !r.u16(f.blockAlign) ||
      !r.u16(bits))
    return "the format chunk is shorter than 16 bytes";
  f.bits = bits;
  if (tagValue == 0xFFFE) {
    uint16_t extra = 0, validBits = 0;
    uint32_t mask = 0;
    uint16_t sub = 0;
    // The 22 bytes after the extra size are valid bits (2), mask (4), sub-format code (2) and GUID
    // tail (14). validBits and mask are read just to get past them.
    if (!r.u16(extra) || extra < 22 || !r.u16(validBits) || !r.u32(mask) || !r.u16(sub) || r.left() < 14)
      return "the extensible format chunk is incomplete";
    if (std::memcmp(r.bytes(14).data(), kGuidTail, 14) != 0) return "unknown extensible sub-format";
    tagValue = sub;
  }
  if (tagValue != 1) return "only PCM data is supported (format " + std::to_string(tagValue) + ")";
  if (f.channels != 1 && f.channels != 2) return "only mono and stereo are supported";
  if (f.bits != 8 && f.bits != 16) return "only 8-bit and 16-bit samples are supported";
  if (f.rate < static_cast<uint32_t>(kMinRate) || f.rate > static_cast<uint32_t>(kMaxRate))
    return "sample rate " + std::to_string(f.rate) + " is out of range";
  // Also rules out a block size of 0, which parseWav divides by: 16-bit stereo must give 2 × 2 =
  // 4.
  if (f.blockAlign != f.channels * (f.bits / 8)) return "the block size does not match the sample format";
  return {};
}

}  // namespace

WavResult parseWav(std::span<const uint8_t> bytes) {
  Reader r(bytes);
  char id[4];
  uint32_t riffSize = 0;
  if (!r.tag(id) || std::memcmp(id, "RIFF", 4) != 0) return fail("not a RIFF file");
  if (!r.u32(riffSize) || !r.tag(id) || std::memcmp(id, "WAVE", 4) != 0) return fail("not a WAVE file");
  // The RIFF size may be wrong in files written by streaming tools; the chunks are bounded by
  // the bytes actually present instead.
  Format fmt;
  bool haveFormat = false;
  std::span<const uint8_t> data;
  bool haveData = false;
  // A chunk header takes 8 bytes, so both reads below succeed; a shorter remainder at the end is
  // ignored.
  while (r.left() >= 8) {
    uint32_t size = 0;
    r.tag(id);
    r.u32(size);
    if (size > r.left()) return fail("chunk '" + std::string(id, 4) + "' runs past the end of the file");
    std::span<const uint8_t> body = r.bytes(size);
    if (std::memcmp(id, "fmt ", 4) == 0) {
      if (haveFormat) return fail("more than one format chunk");
      if (std::string e = readFormat(body, fmt); !e.empty()) return fail(e);
      haveFormat = true;
    } else if (std::memcmp(id, "data", 4) == 0 && !haveData) {
      // Just the view is kept, since the format chunk may come later; further data chunks are
      // skipped.
      data = body;
      haveData = true;
    }
    r.skip(size);
    // A 3-byte chunk takes up 4 bytes; an odd last chunk without its padding is accepted.
    if (size % 2 == 1 && r.left() > 0) r.skip(1);  // chunks are padded to even sizes
  }
  if (!haveFormat) return fail("no format chunk");
  if (!haveData) return fail("no data chunk");
  if (data.size() % fmt.blockAlign != 0) return fail("the data chunk ends inside a sample frame");

  const size_t count = data.size() / (fmt.bits / 8);
  std::vector<float> samples(count);
  if (fmt.bits == 8) {
    // Silence is 128 in 8-bit data: 0 becomes -1, 128 becomes 0 and 255 becomes 127/128.
    for (size_t i = 0; i < count; ++i) samples[i] = (static_cast<float>(data[i]) - 128.f) / 128.f;
  } else {
    for (size_t i = 0; i < count; ++i) {
      // Low byte first, then reinterpreted as signed: bytes 00 80 give 0x8000, which is -32768 and
      // becomes exactly -1.
      const auto v = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
      samples[i] = static_cast<float>(v) / 32768.f;
    }
  }
  WavResult out;
  out.clip = std::make_shared<AudioClip>(std::move(samples), fmt.channels, static_cast<int>(fmt.rate));
  return out;
}

WavResult loadWavFile(const std::string& filePath) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(filePath, ec);
  if (ec) return fail("cannot read the file");
  if (size > kMaxWavBytes) return fail("the file is larger than the limit of 32 MiB");
  std::ifstream in(filePath, std::ios::binary);
  if (!in) return fail("cannot open the file");
  std::vector<uint8_t> bytes(static_cast<size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  if (static_cast<uintmax_t>(in.gcount()) != size) return fail("the file could not be read whole");
  return parseWav(bytes);
}

void registerClipLoaders() {
  const auto loader = [](WavResult (*load)(const std::string&)) {
    return [load](const std::string& file) -> std::shared_ptr<Resource> {
      WavResult r = load(file);
      if (!r.ok()) {
        log::error("audio clip " + file + ": " + r.error);
        return nullptr;
      }
      return r.clip;
    };
  };
  resources::registerLoader(".wav", loader(loadWavFile));
  resources::registerLoader(".ogg", loader(loadVorbisFile));
}

}  // namespace ls::audio

namespace ls::json {

void Codec<std::shared_ptr<audio::AudioClip>>::write(Json& out, const std::shared_ptr<audio::AudioClip>& c) {
  // A clip without a resource path, such as one made in code, is written as null and so is not
  // restored on reading.
  if (c && !c->path().empty()) {
    out = c->path();
  } else {
    out = nullptr;
  }
}

bool Codec<std::shared_ptr<audio::AudioClip>>::read(const Json& in, std::shared_ptr<audio::AudioClip>& c,
                                                    ReadContext& ctx) {
  c.reset();
  if (in.is_null()) return true;
  if (!in.is_string()) return ctx.fail("expected an audio clip resource path or null");
  // A missing or bad clip leaves the field empty (the resource layer logs it); the object loads.
  c = resources::load<audio::AudioClip>(in.get<std::string>());
  return true;
}

}  // namespace ls::json
