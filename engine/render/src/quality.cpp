// Quality tiers by name, the frame timing, and the governor that picks a tier from it.
#include "ls/render/quality.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "ls/core/log.hpp"
#include "ls/engine/prefs.hpp"

namespace ls::render {

const char* qualityName(Quality q) {
  switch (q) {
    case Quality::Low:
      return "low";
    case Quality::Medium:
      return "medium";
    case Quality::High:
      return "high";
  }
  return "?";
}

std::optional<Quality> parseQuality(std::string_view name) {
  for (Quality q : {Quality::Low, Quality::Medium, Quality::High})
    if (name == qualityName(q)) return q;
  return std::nullopt;
}

// --- frame timing ----------------------------------------------------------------------------

void FrameTiming::frameShown(double workMs, double now) {
  lastWork_ = workMs;
  lastInterval_ = lastShown_ >= 0 ? (now - lastShown_) * 1000.0 : 0.0;
  lastShown_ = now;
  ++frames_;
  recent_.push_back(now);
  while (!recent_.empty() && recent_.front() <= now - 1.0) recent_.pop_front();
}

void FrameTiming::reset() {
  *this = FrameTiming();
}

FrameTiming& frameTiming() {
  static FrameTiming timing;
  return timing;
}

// --- governor --------------------------------------------------------------------------------

void QualityGovernor::setFrameRate(int fps) {
  lateIntervalMs_ = fps > 0 ? 1000.0 / fps * 1.25 : 0.0;
}

void QualityGovernor::fix(Quality q) {
  automatic_ = false;
  quality_ = q;
}

void QualityGovernor::automatic(bool measureAgain) {
  automatic_ = true;
  drops_ = 0;
  quality_ = Quality::High;
  if (!measureAgain) {
    const std::string kept = prefs::getString(kPreference);
    if (auto q = parseQuality(kept))
      quality_ = *q;
    else if (!kept.empty())
      log::warning("render: the kept quality \"" + kept.substr(0, 20) + "\" is no tier; measuring again");
  }
  settleUntil_ = -1;
}

void QualityGovernor::restart(double now) {
  settleUntil_ = now + options_.settleSeconds;
  windowStart_ = settleUntil_;
  costs_.clear();
}

Quality QualityGovernor::frame(double workMs, double intervalMs, double now) {
  if (!automatic_) return quality_;
  if (settleUntil_ < 0 || intervalMs > options_.pauseMs) {
    restart(now);
    return quality_;
  }
  if (now < settleUntil_) return quality_;
  const bool late = lateIntervalMs_ > 0 && intervalMs > lateIntervalMs_;
  costs_.push_back(late ? std::max(workMs, intervalMs) : workMs);
  if (now - windowStart_ < options_.windowSeconds || int(costs_.size()) < options_.minFrames) return quality_;
  std::vector<double> sorted(costs_.begin(), costs_.end());
  std::nth_element(sorted.begin(), sorted.begin() + ptrdiff_t(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  if (median > options_.targetMs && quality_ != Quality::Low) {
    const Quality from = quality_;
    quality_ = Quality(int(quality_) - 1);
    ++drops_;
    log::info("render: frames took " + std::to_string(std::lround(median)) + " ms at quality " +
              qualityName(from) + " (goal " + std::to_string(std::lround(options_.targetMs)) +
              " ms); drawing at " + qualityName(quality_));
    restart(now);
  } else {
    // A window that kept to the goal: measuring goes on (a heavier view may come), the tier stays.
    windowStart_ = now;
    costs_.clear();
  }
  if (prefs::getString(kPreference) != qualityName(quality_)) {
    prefs::setString(kPreference, qualityName(quality_));
    prefs::save();
  }
  return quality_;
}

}  // namespace ls::render
