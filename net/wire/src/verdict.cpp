// Verdict names and texts, and the verifier pipe's frames.
#include "ls/wire/verdict.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "ls/core/assert.hpp"

namespace ls::wire {

// --- verdicts --------------------------------------------------------------------------------

namespace {
constexpr std::array<std::string_view, kVerdictCodes> kNames = {
    "finishes",        "never-finishes",  "finishes-late", "impossible-steering", "ticks-out-of-order",
    "too-many-frames", "unknown-version", "unreadable",    "past-finish",
};
constexpr std::array<std::string_view, kVerdictCodes> kReasons = {
    "reaches the finish",
    "never finishes: the body has not reached the finish by the run's last frame",
    "finishes after the 90 s limit",
    "steering that no joystick can produce in a tick",
    "ticks out of order",
    "too many frames",
    "content version unknown",
    "not a run",
    "frames after the finish",
};
}  // namespace

std::string_view verdictName(VerdictCode code) {
  const auto i = static_cast<size_t>(code);
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

std::optional<VerdictCode> verdictFromName(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<VerdictCode>(i);
  return std::nullopt;
}

std::optional<VerdictCode> verdictFromNumber(uint8_t number) {
  if (number >= kVerdictCodes) return std::nullopt;
  return static_cast<VerdictCode>(number);
}

std::string describe(const Verdict& v, float secondsPerTick) {
  const auto i = static_cast<size_t>(v.code);
  std::string out;
  char buf[96];
  if (v.accepted()) {
    std::snprintf(buf, sizeof buf, "reaches the finish at tick %d (%.2f s)", v.finishTick,
                  static_cast<double>(v.finishTick) * secondsPerTick);
    return buf;
  }
  out = "refused: ";
  out += i < kReasons.size() ? kReasons[i] : std::string_view("unknown reason");
  if (v.atTick >= 0) {
    std::snprintf(buf, sizeof buf, " (at tick %d)", v.atTick);
    out += buf;
  }
  if (!v.detail.empty()) out += ": " + v.detail;
  return out;
}

// --- frames ----------------------------------------------------------------------------------

namespace {

enum : char { kHello = 'H', kRequest = 'R', kAnswer = 'A' };

void putLE(std::string& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

uint64_t getLE(std::string_view in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(in[at + i])) << (8 * i);
  return v;
}

/// The frame for `body`: its length first.
std::string framed(const std::string& body) {
  std::string out;
  out.reserve(4 + body.size());
  putLE(out, body.size(), 4);
  out += body;
  return out;
}

}  // namespace

std::string encodeHello(int32_t gameVersion) {
  std::string body(1, kHello);
  putLE(body, static_cast<uint32_t>(gameVersion), 4);
  return framed(body);
}

std::string encodeRequest(const VerifyRequest& r) {
  LS_ASSERT(r.run.size() <= kMaxVerifyRunBytes, "a verify request's run is bounded by the caller");
  std::string body(1, kRequest);
  body.reserve(13 + r.run.size());
  putLE(body, r.id, 8);
  putLE(body, static_cast<uint32_t>(r.gameVersion), 4);
  body += r.run;
  return framed(body);
}

std::string encodeAnswer(const VerifyAnswer& a) {
  std::string body(1, kAnswer);
  putLE(body, a.id, 8);
  putLE(body, static_cast<uint8_t>(a.verdict.code), 1);
  putLE(body, static_cast<uint32_t>(a.verdict.finishTick), 4);
  putLE(body, static_cast<uint32_t>(a.verdict.atTick), 4);
  body.append(a.verdict.detail, 0, std::min(a.verdict.detail.size(), kMaxVerdictDetail));
  return framed(body);
}

std::optional<int32_t> decodeHello(std::string_view body, std::string& why) {
  if (body.size() != kHelloBody || body[0] != kHello) {
    why = "not a hello frame";
    return std::nullopt;
  }
  return static_cast<int32_t>(static_cast<uint32_t>(getLE(body, 1, 4)));
}

std::optional<VerifyRequest> decodeRequest(std::string_view body, std::string& why) {
  if (body.size() < 13 || body[0] != kRequest) {
    why = "not a request frame";
    return std::nullopt;
  }
  if (body.size() > kMaxRequestBody) {
    why = "request of " + std::to_string(body.size()) + " bytes is too large";
    return std::nullopt;
  }
  VerifyRequest r;
  r.id = getLE(body, 1, 8);
  r.gameVersion = static_cast<int32_t>(static_cast<uint32_t>(getLE(body, 9, 4)));
  r.run.assign(body.substr(13));
  return r;
}

std::optional<VerifyAnswer> decodeAnswer(std::string_view body, std::string& why) {
  if (body.size() < 18 || body[0] != kAnswer || body.size() > kMaxAnswerBody) {
    why = "not an answer frame";
    return std::nullopt;
  }
  const auto code = verdictFromNumber(static_cast<uint8_t>(body[9]));
  if (!code) {
    why = "answer with verdict code " + std::to_string(static_cast<uint8_t>(body[9]));
    return std::nullopt;
  }
  VerifyAnswer a;
  a.id = getLE(body, 1, 8);
  a.verdict.code = *code;
  a.verdict.finishTick = static_cast<int32_t>(static_cast<uint32_t>(getLE(body, 10, 4)));
  a.verdict.atTick = static_cast<int32_t>(static_cast<uint32_t>(getLE(body, 14, 4)));
  a.verdict.detail.assign(body.substr(18));
  return a;
}

// --- the reader ------------------------------------------------------------------------------

void FrameReader::feed(std::span<const char> bytes) {
  if (failed()) return;
  // Taken frames are dropped before the buffer grows, so it holds at most one frame and a piece.
  if (start_ > 0 && start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ > 65536 && start_ > buffer_.size() / 2) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  buffer_.append(bytes.data(), bytes.size());
}

std::optional<std::string> FrameReader::next() {
  if (failed() || buffer_.size() - start_ < 4) return std::nullopt;
  const uint64_t length = getLE(buffer_, start_, 4);
  if (length > maxBody_ || length == 0) {
    fail("frame of " + std::to_string(length) + " bytes (at most " + std::to_string(maxBody_) + ")");
    return std::nullopt;
  }
  if (buffer_.size() - start_ - 4 < length) return std::nullopt;
  std::string body = buffer_.substr(start_ + 4, length);
  start_ += 4 + length;
  return body;
}

size_t FrameReader::wanted() const {
  const size_t have = buffer_.size() - start_;
  if (have < 4) return 4 - have;
  const uint64_t length = getLE(buffer_, start_, 4);
  if (length > maxBody_) return 1;
  return have - 4 < length ? static_cast<size_t>(length - (have - 4)) : 1;
}

void FrameReader::fail(std::string why) {
  if (error_.empty()) error_ = why.empty() ? std::string("out of step") : std::move(why);
  buffer_.clear();
  start_ = 0;
}

}  // namespace ls::wire
