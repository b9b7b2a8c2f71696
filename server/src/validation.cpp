// Run validation in one pass over the run text: a SAX reader that checks every frame as it
// closes and writes the canonical text as it goes, so that memory stays at the size of the
// output and a run's text is never held as a tree.
//
// Sections: the reader's frames and output, the SAX handler, entry point.
//
// It reads like the record mapper: unknown members are skipped with their whole value, a
// missing member keeps its default, a repeated member counts by its last value, and the
// first value of a wrong type is an error.
#include "ls/server/validation.hpp"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "ls/core/json.hpp"

namespace ls::server {
namespace {

RunCheck refuse(std::string reason) {
  RunCheck r;
  r.reason = std::move(reason);
  return r;
}

bool within(int64_t v, int32_t bound) {
  return v >= -int64_t{bound} && v <= int64_t{bound};
}

void appendInt(std::string& out, int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// --- the reader's frames and output --------------------------------------------------------

/// What is being read at one level of nesting.
enum class At {
  Root,     // the whole text: one value
  Run,      // the run object
  Frames,   // the frames array
  Frame,    // one frame object
  RunData,  // a frame's runData object
  Point,    // runData's ptJS object
  Skip,     // an unknown member's value (object or array), skipped
};

/// Which member the next value belongs to.
enum class Slot { None, Frames, Tick, State, RunData, Point, X, Y, Z, Unknown };

struct FrameDraft {
  int64_t tick = 0;
  int64_t state = 0;
  bool hasPoint = false;
  int64_t x = 0, y = 0, z = 0;
};

// --- the SAX handler -------------------------------------------------------------------------

class RunReader final : public nlohmann::json_sax<json::Json> {
 public:
  explicit RunReader(const RunLimits& limits) : limits_(limits) {}

  // Outcome, valid after parsing.
  bool isNull = false;
  bool sawObject = false;
  std::string error;
  std::string canonical;
  size_t frames = 0;
  size_t steering = 0;
  int64_t lastState = -1;

  bool null() override {
    const At at = stack_.back();
    if (at == At::Root) {
      isNull = true;
      return true;
    }
    if (at == At::Skip) return true;
    if (at == At::Frames) return fail(frameAt() + "expected an object");
    switch (take()) {
      case Slot::Frames:
        beginFrames();  // null frames read as no frames
        endFrames();
        return true;
      case Slot::RunData:
        frame_.hasPoint = false;
        return true;
      case Slot::Unknown:
        return true;
      case Slot::Point:
        return fail(frameAt() + "ptJS: expected an object");
      default:
        return typeError("expected an integer");
    }
  }
  bool boolean(bool) override { return scalar("expected an integer"); }
  bool number_integer(number_integer_t v) override { return integer(v, false); }
  bool number_unsigned(number_unsigned_t v) override {
    return integer(v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                       ? std::numeric_limits<int64_t>::max()
                       : static_cast<int64_t>(v),
                   v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
  }
  bool number_float(number_float_t, const string_t&) override { return scalar("expected an integer"); }
  bool string(string_t&) override { return scalar("expected an integer"); }
  bool binary(binary_t&) override { return scalar("expected an integer"); }

  bool start_object(std::size_t) override {
    if (!deeper()) return false;
    const At at = stack_.back();
    if (at == At::Root) {
      sawObject = true;
      return push(At::Run);
    }
    if (at == At::Skip) return push(At::Skip);
    if (at == At::Frames) {
      frame_ = FrameDraft{};
      return push(At::Frame);
    }
    switch (take()) {
      case Slot::Unknown:
        return push(At::Skip);
      case Slot::RunData:
        frame_.hasPoint = true;
        frame_.x = frame_.y = frame_.z = 0;
        return push(At::RunData);
      case Slot::Point:
        frame_.x = frame_.y = frame_.z = 0;
        return push(At::Point);
      case Slot::Frames:
        return fail("frames: expected an array");
      default:
        return typeError("expected an integer");
    }
  }

  bool key(string_t& k) override {
    switch (stack_.back()) {
      case At::Run:
        slot_ = k == "frames" ? Slot::Frames : Slot::Unknown;
        break;
      case At::Frame:
        slot_ = k == "tick"      ? Slot::Tick
                : k == "state"   ? Slot::State
                : k == "runData" ? Slot::RunData
                                 : Slot::Unknown;
        break;
      case At::RunData:
        slot_ = k == "ptJS" ? Slot::Point : Slot::Unknown;
        break;
      case At::Point:
        slot_ = k == "x" ? Slot::X : k == "y" ? Slot::Y : k == "z" ? Slot::Z : Slot::Unknown;
        break;
      default:
        slot_ = Slot::None;
        break;
    }
    return true;
  }

  bool end_object() override {
    const At at = stack_.back();
    stack_.pop_back();
    if (at == At::Frame) return endFrame();
    return true;
  }

  bool start_array(std::size_t) override {
    if (!deeper()) return false;
    const At at = stack_.back();
    if (at == At::Skip) return push(At::Skip);
    if (at == At::Root) return fail("expected an object");
    if (at == At::Frames) return fail(frameAt() + "expected an object");
    switch (take()) {
      case Slot::Unknown:
        return push(At::Skip);
      case Slot::Frames:
        beginFrames();
        return push(At::Frames);
      case Slot::RunData:
      case Slot::Point:
        return fail(frameAt() + "expected an object");
      default:
        return typeError("expected an integer");
    }
  }

  bool end_array() override {
    const At at = stack_.back();
    stack_.pop_back();
    if (at == At::Frames) endFrames();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (error.empty()) error = "invalid JSON";
    return false;
  }

 private:
  Slot take() {
    const Slot s = slot_;
    slot_ = Slot::None;
    return s;
  }

  bool push(At at) {
    stack_.push_back(at);
    return true;
  }

  bool deeper() {
    // Run texts nest five levels; anything far deeper is refused before it costs more.
    if (stack_.size() > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth));
    return true;
  }

  bool fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }

  std::string frameAt() const { return "frames[" + std::to_string(frames) + "]: "; }

  bool typeError(const char* what) { return fail(frameAt() + what); }

  /// A scalar value: fine where it is skipped, an error where a record or array belongs.
  bool scalar(const char* what) {
    const At at = stack_.back();
    if (at == At::Skip) return true;
    if (at == At::Root || at == At::Frames) return fail(frameAt() + "expected an object");
    const Slot s = take();
    if (s == Slot::Unknown) return true;
    if (s == Slot::Frames) return fail("frames: expected an array");
    if (s == Slot::RunData || s == Slot::Point) return fail(frameAt() + "expected an object");
    return typeError(what);
  }

  bool integer(int64_t v, bool beyond64) {
    const At at = stack_.back();
    if (at != At::Frame && at != At::Point) return scalar("expected an integer");
    const Slot s = take();
    if (s == Slot::Unknown) return true;
    if (s == Slot::RunData || s == Slot::Point) return fail(frameAt() + "expected an object");
    if (beyond64 || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
      return fail(frameAt() + "integer out of range");
    switch (s) {
      case Slot::Tick:
        frame_.tick = v;
        break;
      case Slot::State:
        frame_.state = v;
        break;
      case Slot::X:
        frame_.x = v;
        break;
      case Slot::Y:
        frame_.y = v;
        break;
      case Slot::Z:
        frame_.z = v;
        break;
      default:
        break;
    }
    return true;
  }

  // A repeated "frames" member replaces the frames read before it.
  void beginFrames() {
    canonical.assign("{\"frames\":[");
    frames = steering = 0;
    lastState = -1;
    previousTick_ = 0;
  }
  void endFrames() {
    canonical += "]}";
    framesSeen_ = true;
  }

  bool endFrame() {
    const std::string at = frameAt();
    if (frame_.tick < 0 || frame_.tick > limits_.maxTick) {
      return fail(at + "tick " + std::to_string(frame_.tick) + " outside 0.." +
                  std::to_string(limits_.maxTick));
    }
    if (frame_.tick < previousTick_) return fail(at + "tick goes back");
    previousTick_ = frame_.tick;
    if (frame_.state == 0) {
      if (frame_.hasPoint) return fail(at + "idle frame carries a point");
    } else if (frame_.state == 1) {
      if (!frame_.hasPoint) return fail(at + "run frame without a point");
      if (!within(frame_.x, limits_.maxCoordinate) || !within(frame_.y, limits_.maxCoordinate) ||
          !within(frame_.z, limits_.maxCoordinate))
        return fail(at + "point out of bounds");
      ++steering;
    } else {
      return fail(at + "state " + std::to_string(frame_.state) + " is not 0 or 1");
    }
    if (frames > 0) canonical += ',';
    canonical += "{\"tick\":";
    appendInt(canonical, frame_.tick);
    canonical += ",\"state\":";
    appendInt(canonical, frame_.state);
    if (frame_.hasPoint) {
      canonical += ",\"runData\":{\"ptJS\":{\"x\":";
      appendInt(canonical, frame_.x);
      canonical += ",\"y\":";
      appendInt(canonical, frame_.y);
      canonical += ",\"z\":";
      appendInt(canonical, frame_.z);
      canonical += "}}}";
    } else {
      canonical += ",\"runData\":null}";
    }
    ++frames;
    lastState = frame_.state;
    return true;
  }

 public:
  static constexpr size_t kMaxDepth = 32;
  bool framesSeen() const { return framesSeen_; }

 private:
  const RunLimits& limits_;
  std::vector<At> stack_{At::Root};
  Slot slot_ = Slot::None;
  FrameDraft frame_;
  int64_t previousTick_ = 0;
  bool framesSeen_ = false;
};

}  // namespace

// --- entry point -------------------------------------------------------------------------------

RunCheck validateRun(std::string_view text, const RunLimits& limits) {
  // Bound the text before reading it.
  if (text.size() > limits.maxTextBytes) {
    return refuse("run text of " + std::to_string(text.size()) + " bytes exceeds " +
                  std::to_string(limits.maxTextBytes));
  }
  RunReader reader(limits);
  const bool parsed = json::Json::sax_parse(text.begin(), text.end(), &reader);
  if (!parsed || !reader.error.empty()) {
    return refuse("not a run record: " + (reader.error.empty() ? std::string("invalid JSON") : reader.error));
  }
  if (reader.isNull) return refuse("run record is null");
  if (!reader.framesSeen() || reader.frames == 0) return refuse("run has no frames");
  if (reader.steering < static_cast<size_t>(limits.minSteeringFrames)) {
    return refuse("run has " + std::to_string(reader.steering) + " steering frames, fewer than " +
                  std::to_string(limits.minSteeringFrames));
  }
  if (reader.lastState != 0) return refuse("run does not end with a stop");
  RunCheck ok;
  ok.ok = true;
  ok.canonical = std::move(reader.canonical);
  return ok;
}

bool jsonNestingWithin(std::string_view text, size_t maxDepth) {
  // Counts depth only; values are not kept.
  struct Depth final : nlohmann::json_sax<json::Json> {
    size_t depth = 0, limit = 0;
    bool tooDeep = false;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return enter(); }
    bool key(string_t&) override { return true; }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(); }
    bool end_array() override { return leave(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
    bool enter() {
      if (++depth > limit) tooDeep = true;
      return !tooDeep;
    }
    bool leave() {
      --depth;
      return true;
    }
  } d;
  d.limit = maxDepth;
  json::Json::sax_parse(text.begin(), text.end(), &d);
  return !d.tooDeep;
}

}  // namespace ls::server
