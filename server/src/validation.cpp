// Run validation in one pass over the run text, on the project's JSON reader: each frame is
// read, checked and written to the canonical text as soon as it is complete, so memory stays
// at the size of the output and a run's text is never held as a tree or a list of frames.
//
// It reads as the record mapper does: unknown members are skipped with their whole value
// (nothing of them stored), a missing member keeps its default, a repeated member counts by
// its last value, and the first value of a wrong type is an error.
#include "ls/server/validation.hpp"

#include <charconv>
#include <cstdint>

#include "ls/core/json_reader.hpp"
#include "ls/wire/replay.hpp"

namespace ls::server {
namespace {

using longshot::ReplayData;
using longshot::RunnerState;
using Kind = json::Reader::Kind;

RunCheck refuse(std::string reason) {
  RunCheck r;
  r.reason = std::move(reason);
  return r;
}

bool within(int32_t v, int32_t bound) {
  return v >= -bound && v <= bound;
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

/// The frames read so far: the rules across frames, and the canonical text.
class Frames {
 public:
  explicit Frames(const RunLimits& limits) : limits_(limits) {}

  /// A "frames" member begins; a repeated one replaces what came before.
  void begin() {
    canonical_.assign("{\"frames\":[");
    count_ = steering_ = 0;
    previousTick_ = 0;
    lastState_ = RunnerState::dead;
  }
  void end() {
    canonical_ += "]}";
    seen_ = true;
  }

  /// Checks one frame (errors at the frame's path) and writes it out.
  bool add(const ReplayData::Frame& f, json::Reader& r) {
    if (f.tick < 0 || f.tick > limits_.maxTick)
      return r.fail("tick " + std::to_string(f.tick) + " outside 0.." + std::to_string(limits_.maxTick));
    if (f.tick < previousTick_) return r.fail("tick goes back");
    previousTick_ = f.tick;
    switch (f.state) {
      case RunnerState::idle:
        if (f.runData) return r.fail("idle frame carries a point");
        break;
      case RunnerState::run: {
        if (!f.runData) return r.fail("run frame without a point");
        const auto& p = f.runData->ptJS;
        if (!within(p.x, limits_.maxCoordinate) || !within(p.y, limits_.maxCoordinate) ||
            !within(p.z, limits_.maxCoordinate))
          return r.fail("point out of bounds");
        ++steering_;
        break;
      }
      default:
        return r.fail("state " + std::to_string(static_cast<int32_t>(f.state)) + " is not 0 or 1");
    }
    if (count_ > 0) canonical_ += ',';
    canonical_ += "{\"tick\":";
    appendInt(canonical_, f.tick);
    canonical_ += ",\"state\":";
    appendInt(canonical_, static_cast<int32_t>(f.state));
    if (f.runData) {
      const auto& p = f.runData->ptJS;
      canonical_ += ",\"runData\":{\"ptJS\":{\"x\":";
      appendInt(canonical_, p.x);
      canonical_ += ",\"y\":";
      appendInt(canonical_, p.y);
      canonical_ += ",\"z\":";
      appendInt(canonical_, p.z);
      canonical_ += "}}}";
    } else {
      canonical_ += ",\"runData\":null}";
    }
    ++count_;
    lastState_ = f.state;
    return true;
  }

  bool seen() const { return seen_; }
  size_t count() const { return count_; }
  size_t steering() const { return steering_; }
  RunnerState lastState() const { return lastState_; }
  int32_t lastTick() const { return previousTick_; }
  std::string take() { return std::move(canonical_); }

 private:
  const RunLimits& limits_;
  std::string canonical_;
  size_t count_ = 0, steering_ = 0;
  int32_t previousTick_ = 0;
  RunnerState lastState_ = RunnerState::dead;
  bool seen_ = false;
};

/// {"frames":[...]} with any other members skipped.
bool readRun(json::Reader& r, Frames& frames) {
  if (r.peek() != Kind::Object) return r.expected("an object");
  if (!r.beginObject()) return false;
  std::string_view key;
  while (r.nextMember(key)) {
    if (key != "frames") {
      if (!r.skipValue()) return false;
      continue;
    }
    json::Reader::MemberScope scope(r, "frames");
    frames.begin();
    if (r.peek() == Kind::Null) {  // null frames read as none
      if (!r.readNull()) return false;
      frames.end();
      continue;
    }
    if (r.peek() != Kind::Array) return r.expected("an array");
    if (!r.beginArray()) return false;
    json::Reader::IndexScope at(r);
    size_t i = 0;
    while (r.nextElement()) {
      at.set(i++);
      ReplayData::Frame f{};
      if (!json::StreamCodec<ReplayData::Frame>::read(r, f) || !frames.add(f, r)) return false;
    }
    if (r.failed()) return false;
    frames.end();
  }
  return !r.failed();
}

}  // namespace

RunCheck validateRun(std::string_view text, const RunLimits& limits) {
  // Bound the text before reading it.
  if (text.size() > limits.maxTextBytes) {
    return refuse("run text of " + std::to_string(text.size()) + " bytes exceeds " +
                  std::to_string(limits.maxTextBytes));
  }
  json::ReadContext ctx;
  json::Reader r(text, ctx);
  Frames frames(limits);
  bool isNull = false;
  bool ok;
  if (r.peek() == Kind::Null) {
    isNull = true;
    ok = r.readNull() && r.finish();
  } else {
    ok = readRun(r, frames) && r.finish();
  }
  if (!ok) return refuse("not a run record: " + (ctx.failed() ? ctx.error() : std::string("invalid JSON")));
  if (isNull) return refuse("run record is null");
  if (!frames.seen() || frames.count() == 0) return refuse("run has no frames");
  if (frames.steering() < static_cast<size_t>(limits.minSteeringFrames)) {
    return refuse("run has " + std::to_string(frames.steering()) + " steering frames, fewer than " +
                  std::to_string(limits.minSteeringFrames));
  }
  if (frames.lastState() != RunnerState::idle) return refuse("run does not end with a stop");
  RunCheck out;
  out.ok = true;
  out.canonical = frames.take();
  out.lastTick = frames.lastTick();
  return out;
}

// --- analytics events ------------------------------------------------------------------------

namespace {
bool allOf(std::string_view text, size_t maxBytes, bool (*allowed)(char)) {
  if (text.empty() || text.size() > maxBytes) return false;
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool sessionChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
// 100-ns ticks since 0001-01-01 of 2000-01-01 and 2200-01-01.
constexpr int64_t kYear2000Ticks = 630'822'816'000'000'000;
constexpr int64_t kYear2200Ticks = 693'937'152'000'000'000;
}  // namespace

EventCheck validateEvents(const std::vector<longshot::AnalyticsEvent>& events, const EventLimits& limits) {
  EventCheck out;
  if (events.empty()) {
    out.reason = "no events";
    return out;
  }
  if (events.size() > limits.maxEvents) {
    out.reason = std::to_string(events.size()) + " events, more than " + std::to_string(limits.maxEvents);
    return out;
  }
  out.ok = true;
  out.events.reserve(events.size());
  for (const auto& e : events) {
    if (!e.name || !allOf(*e.name, limits.maxNameBytes, nameChar) || !e.session ||
        !allOf(*e.session, limits.maxSessionBytes, sessionChar) || e.seq < 1 || e.time < kYear2000Ticks ||
        e.time > kYear2200Ticks) {
      ++out.skipped;
      continue;
    }
    out.events.push_back({*e.name, *e.session, e.seq, e.time});
  }
  return out;
}

}  // namespace ls::server
