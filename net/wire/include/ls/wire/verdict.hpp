#pragma once
// What re-simulating an uploaded run found, and the pipe protocol between the game server and
// its verifier processes. The server links this without the battle; the verifier (the headless
// battle) produces the verdicts.
//
// Protocol: both directions are a stream of frames, each a 4-byte little-endian body length and
// the body. The verifier speaks first, once ("hello": the game version whose level it holds),
// then answers every request with one answer in request order.
//
//   hello    'H' | version i32
//   request  'R' | id u64 | game version i32 | run text (the rest)
//   answer   'A' | id u64 | code u8 | finish tick i32 | at tick i32 | detail (the rest)
//
// Every length is bounded before anything is allocated: a frame longer than its kind allows is
// refused as a whole and the stream is then out of step (the reader says so and stays failed).
//
// Sections: verdicts, frames, the reader.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ls::wire {

// --- verdicts --------------------------------------------------------------------------------

/// Why a run was accepted or refused. The numbers travel on the pipe and the names are stored
/// beside each run, so both stay as they are; new codes go at the end.
enum class VerdictCode : uint8_t {
  /// The replayed body enters the finish at the tick of the run's last frame (its stop).
  Finishes = 0,
  /// The body has not entered the finish by the run's last frame.
  NeverFinishes = 1,
  /// The run's frames or its finish lie past the battle's time limit.
  FinishesLate = 2,
  /// A frame no joystick records: a steering point not a steering distance out from the body
  /// at its tick, a run frame without a point, a stop with one, a state other than run or stop.
  ImpossibleSteering = 3,
  /// A tick below 0, or not above the frame before it (duplicated or reordered frames).
  TicksOutOfOrder = 4,
  /// More frames than a battle has ticks.
  TooManyFrames = 5,
  /// The run's game version is not the one whose level the verifier holds.
  UnknownVersion = 6,
  /// Not a run record (bad JSON, null, wrong types, no frames).
  Unreadable = 7,
  /// The body entered the finish before the run's last frame: frames follow the finish.
  PastFinish = 8,
};

inline constexpr int kVerdictCodes = 9;

struct Verdict {
  VerdictCode code = VerdictCode::Unreadable;
  /// The tick at which the replayed body entered the finish; -1 when it did not.
  int32_t finishTick = -1;
  /// The tick of the frame where a refusal was found; -1 when it is not about one frame.
  int32_t atTick = -1;
  /// A short explanation for logs and people; never needed to act on the verdict.
  std::string detail;

  bool accepted() const { return code == VerdictCode::Finishes; }
  bool operator==(const Verdict&) const = default;
};

/// The stored name of a code ("finishes", "never-finishes", ...); "unknown" outside the list.
std::string_view verdictName(VerdictCode code);
/// The code of a stored name; none for a name that is no code.
std::optional<VerdictCode> verdictFromName(std::string_view name);
/// The code of a number read from the pipe; none outside the list.
std::optional<VerdictCode> verdictFromNumber(uint8_t number);
/// One line for a person: "reaches the finish at tick 2723 (54.46 s)", "refused: ...".
std::string describe(const Verdict& verdict, float secondsPerTick = 0.02f);

// --- frames ----------------------------------------------------------------------------------

/// Largest run text a request carries (the server refuses longer uploads before this).
inline constexpr size_t kMaxVerifyRunBytes = 1024 * 1024;
/// Largest detail text of an answer; longer details are cut.
inline constexpr size_t kMaxVerdictDetail = 512;
/// Largest body of each kind.
inline constexpr size_t kMaxRequestBody = 1 + 8 + 4 + kMaxVerifyRunBytes;
inline constexpr size_t kMaxAnswerBody = 1 + 8 + 1 + 4 + 4 + kMaxVerdictDetail;
inline constexpr size_t kHelloBody = 1 + 4;

struct VerifyRequest {
  uint64_t id = 0;
  int32_t gameVersion = 0;
  std::string run;
};

struct VerifyAnswer {
  uint64_t id = 0;
  Verdict verdict;
};

/// A whole frame (length and body) ready to write. A run text longer than kMaxVerifyRunBytes is
/// the caller's error: it is asserted.
std::string encodeHello(int32_t gameVersion);
std::string encodeRequest(const VerifyRequest& request);
/// The detail is cut to kMaxVerdictDetail bytes.
std::string encodeAnswer(const VerifyAnswer& answer);

// --- the reader ------------------------------------------------------------------------------

/// Splits a byte stream into frames, whatever pieces the bytes arrive in. Bytes are appended
/// with feed(); next() takes one complete frame at a time. A frame longer than `maxBody`, or
/// one whose kind or size is wrong when decoded, fails the reader for good (the stream can no
/// longer be trusted to be in step).
class FrameReader {
 public:
  explicit FrameReader(size_t maxBody) : maxBody_(maxBody) {}

  void feed(std::span<const char> bytes);
  /// The next complete frame's body, or none while it is incomplete (or after a failure).
  std::optional<std::string> next();
  /// Bytes the reader still wants to complete the frame under way (at least 1), so that a
  /// blocking reader reads no further than one frame.
  size_t wanted() const;
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }
  /// Marks the stream as out of step (a decode of a taken frame failed).
  void fail(std::string why);

 private:
  size_t maxBody_;
  std::string buffer_;
  size_t start_ = 0;
  std::string error_;
};

std::optional<int32_t> decodeHello(std::string_view body, std::string& why);
std::optional<VerifyRequest> decodeRequest(std::string_view body, std::string& why);
std::optional<VerifyAnswer> decodeAnswer(std::string_view body, std::string& why);

}  // namespace ls::wire
