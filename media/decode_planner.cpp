// The decoding level of each group, from the measured cost of its pictures.
#include "media/decode_planner.h"

#include <algorithm>
#include <cmath>

namespace media {
namespace {

using namespace std::chrono_literals;

// Weight of a new measurement in the running averages.
constexpr double kWeight = 0.25;
// A step this short says little about the share of the processor the thread got.
constexpr auto kShortestJudged = 200us;
constexpr double kLeastShare = 0.02;
// A share no longer measured comes back towards the whole processor with this time constant.
constexpr double kShareRecoverySeconds = 1.0;
// A level is kept while its expected time fits this share of the budget; one that decodes more
// than the group before must fit well within it (no back and forth at the edge).
constexpr double kKeepMargin = 0.85;
constexpr double kStepUpMargin = 0.6;

void average(double& into, double sample) {
  into = into == 0 ? sample : into + kWeight * (sample - into);
}

}  // namespace

void DecodePlanner::note(SampleClass sample, std::chrono::nanoseconds cpu,
                         std::chrono::nanoseconds wall, std::chrono::nanoseconds now) {
  const auto cost = static_cast<double>(cpu.count());
  switch (sample) {
    case SampleClass::kKey:
      average(keyCost_, cost);
      break;
    case SampleClass::kReference:
      average(referenceCost_, cost);
      break;
    case SampleClass::kOther:
      average(otherCost_, cost);
      break;
    default:
      return;
  }
  if (wall < kShortestJudged) return;
  const double got = std::clamp(static_cast<double>(cpu.count()) / static_cast<double>(wall.count()),
                                kLeastShare, 1.0);
  const double current = share(now);
  share_ = current + kWeight * (got - current);
  measuredAt_ = now;
}

double DecodePlanner::share(std::chrono::nanoseconds now) const {
  const double since = std::chrono::duration<double>(now - measuredAt_).count();
  if (since <= 0) return share_;
  return 1.0 - (1.0 - share_) * std::exp(-since / kShareRecoverySeconds);
}

std::chrono::nanoseconds DecodePlanner::expected(const GroupWork& work, int level,
                                                 std::chrono::nanoseconds now) const {
  // A kind not measured yet costs what the nearest measured kind does.
  const double reference = referenceCost_ != 0 ? referenceCost_ : std::max(keyCost_, otherCost_);
  const double key = keyCost_ != 0 ? keyCost_ : reference;
  const double other = otherCost_ != 0 ? otherCost_ : reference;
  double cpu = work.keys * key;
  if (level <= kLevelReferences) cpu += work.references * reference;
  if (level == kLevelAll) cpu += work.others * other;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(cpu / share(now)));
}

int DecodePlanner::choose(const GroupWork& work, std::chrono::nanoseconds budget, int previous,
                          std::chrono::nanoseconds now) const {
  for (int level = kLevelAll; level < kLevelKeys; ++level) {
    const double margin = level < previous ? kStepUpMargin : kKeepMargin;
    if (static_cast<double>(expected(work, level, now).count()) <= margin * static_cast<double>(budget.count())) {
      return level;
    }
  }
  return kLevelKeys;
}

}  // namespace media
