// The decoding level of each group, from the measured cost of its pictures.
#include "media/decode_planner.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace media {
namespace {

using namespace std::chrono_literals;

// Weight of a new measurement in the running averages.
constexpr double kWeight = 0.25;
// A step this short says little about the share of the processor the thread got.
constexpr auto kShortestJudged = 200us;
constexpr double kLeastShare = 0.02;
// A window of the scheduler's counts (one group) is judged when the thread wanted a processor
// at least this long in it; the last group weighs half.
constexpr auto kShortestWindow = 5ms;
constexpr double kWindowWeight = 0.5;
// A share no longer measured comes back towards the whole processor with this time constant.
constexpr double kShareRecoverySeconds = 1.0;
// A level is kept while its expected time fits this share of the budget; one that decodes more
// than the group before must fit well within it (no back and forth at the edge).
constexpr double kKeepMargin = 0.85;
constexpr double kStepUpMargin = 0.6;
// The part of the processors the playing graphs plan to use between them: the rest is the
// painter's, the display server's and the sound's.
constexpr double kUsableShare = 0.85;
// Faster than real time, the reference pictures alone are worth decoding only when a picture
// of them costs at most this much more than a picture of the whole group.
constexpr double kDearerAlone = 1.3;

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
  if (scheduled_ || wall < kShortestJudged) return;
  const double got = std::clamp(static_cast<double>(cpu.count()) / static_cast<double>(wall.count()),
                                kLeastShare, 1.0);
  const double current = share(now);
  share_ = current + kWeight * (got - current);
  measuredAt_ = now;
}

void DecodePlanner::noteShown(std::chrono::nanoseconds cpu) {
  average(showCost_, static_cast<double>(cpu.count()));
}

void DecodePlanner::noteSchedule(std::chrono::nanoseconds running, std::chrono::nanoseconds waiting,
                                 std::chrono::nanoseconds now) {
  scheduled_ = true;
  const auto wanted = running + waiting;
  if (wanted < kShortestWindow) return;  // it hardly wanted a processor: nothing to judge
  const double got = std::clamp(static_cast<double>(running.count()) / static_cast<double>(wanted.count()),
                                kLeastShare, 1.0);
  const double current = share(now);
  share_ = current + kWindowWeight * (got - current);
  measuredAt_ = now;
}

double DecodePlanner::share(std::chrono::nanoseconds now) const {
  const double since = std::chrono::duration<double>(now - measuredAt_).count();
  if (since <= 0) return share_;
  return 1.0 - (1.0 - share_) * std::exp(-since / kShareRecoverySeconds);
}

std::chrono::nanoseconds DecodePlanner::cost(const GroupWork& work, int level) const {
  // A kind not measured yet costs what the nearest measured kind does.
  const double reference = referenceCost_ != 0 ? referenceCost_ : std::max(keyCost_, otherCost_);
  const double key = keyCost_ != 0 ? keyCost_ : reference;
  const double other = otherCost_ != 0 ? otherCost_ : reference;
  // Every picture decoded is converted to be shown, too.
  double cpu = work.keys * (key + showCost_);
  if (level <= kLevelReferences) cpu += work.references * (reference + showCost_);
  if (level == kLevelAll) cpu += work.others * (other + showCost_);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(cpu));
}

std::chrono::nanoseconds DecodePlanner::expected(const GroupWork& work, int level,
                                                 std::chrono::nanoseconds now) const {
  return std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(cost(work, level).count()) / share(now)));
}

int DecodePlanner::choose(const GroupWork& work, std::chrono::nanoseconds span, std::chrono::nanoseconds budget,
                          double allowance, int previous, std::chrono::nanoseconds now) const {
  for (int level = kLevelAll; level < kLevelKeys; ++level) {
    const double margin = level < previous ? kStepUpMargin : kKeepMargin;
    const auto cpu = static_cast<double>(cost(work, level).count());
    const bool withinPart = cpu <= margin * allowance * static_cast<double>(span.count());
    const bool inTime = static_cast<double>(expected(work, level, now).count()) <= margin * static_cast<double>(budget.count());
    if (withinPart && inTime) return level;
  }
  return kLevelKeys;
}

// Every picture of a group costs the least per picture: pictures no other refers to are the
// cheapest to decode. The references alone are chosen only when they do not cost much more a
// picture (no such cheap pictures), or when the whole group is paid for and still does not fit;
// the key frame alone, dear as it is, keeps a picture coming
// when a whole group cannot be paid for.
int DecodePlanner::chooseFast(const GroupWork& work, std::chrono::nanoseconds span,
                              std::chrono::nanoseconds budget, double part, double left,
                              std::chrono::nanoseconds now, bool wholeOnly) {
  const double spanNs = static_cast<double>(span.count());
  const double all = static_cast<double>(cost(work, kLevelAll).count());
  // Earned over the group's span, or over the wall time since the last plan when that was
  // longer (the graph's clock paused or slowed meanwhile).
  const double since = lastFastPlan_.count() > 0 ? static_cast<double>((now - lastFastPlan_).count()) : 0.0;
  lastFastPlan_ = now;
  const double earned = part * std::max(spanNs, since);
  credit_ = std::min(credit_ + earned, std::max(all, earned));
  const auto fits = [&](int level) {
    const double cpu = static_cast<double>(cost(work, level).count());
    const bool paid = cpu <= credit_;
    const bool room = cpu <= kKeepMargin * left * spanNs;
    const bool inTime = static_cast<double>(expected(work, level, now).count()) <=
                        kKeepMargin * static_cast<double>(budget.count());
    return paid && room && inTime;
  };
  const int pictures = work.keys + work.references + work.others;
  const int referencePictures = work.keys + work.references;
  const double references = static_cast<double>(cost(work, kLevelReferences).count());
  const bool referencesDearer =
      referencePictures == 0 || pictures == 0 ||
      references / referencePictures > kDearerAlone * all / pictures;
  // Saving up helps only while the whole group is not paid for yet; once it is and still does
  // not fit (no room, or not in time), the references are the most that can be shown.
  const bool allPaid = all <= credit_;
  int level = kLevelNone;
  if (fits(kLevelAll)) {
    level = kLevelAll;
  } else if (wholeOnly) {
    return kLevelNone;
  } else if ((!referencesDearer || allPaid) && work.references > 0 && fits(kLevelReferences)) {
    level = kLevelReferences;
  } else if (fits(kLevelKeys)) {
    level = kLevelKeys;
  }
  if (level != kLevelNone) credit_ -= static_cast<double>(cost(work, level).count());
  return level;
}

namespace {
// The sum of the published plans, in millionths of a core.
std::atomic<std::int64_t> gPlanned{0};
// The graphs with a plan published.
std::atomic<int> gPlaying{0};
// Graphs decoding towards a positioning's picture.
std::atomic<int> gPositionings{0};
// Paused graphs holding a turn to decode ahead.
std::atomic<int> gAheadTurns{0};
constexpr double kMicro = 1e6;
}  // namespace

void PlayingGraphs::publish(double* mine, double cores) {
  const auto before = static_cast<std::int64_t>(*mine * kMicro);
  const auto after = static_cast<std::int64_t>(cores * kMicro);
  gPlanned.fetch_add(after - before, std::memory_order_relaxed);
  if ((*mine > 0) != (cores > 0)) gPlaying.fetch_add(cores > 0 ? 1 : -1, std::memory_order_relaxed);
  *mine = cores;
}

void PlayingGraphs::positioning(bool* mine, bool now) {
  if (*mine == now) return;
  gPositionings.fetch_add(now ? 1 : -1, std::memory_order_relaxed);
  *mine = now;
}

bool PlayingGraphs::positioningsUnderWay() { return gPositionings.load(std::memory_order_relaxed) > 0; }

namespace {
double processors() {
  static const double cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}
}  // namespace

bool PlayingGraphs::aheadTurn(bool* mine, bool want) {
  if (want == *mine) return *mine;
  if (!want) {
    gAheadTurns.fetch_sub(1, std::memory_order_relaxed);
    *mine = false;
    return false;
  }
  const int turns = static_cast<int>(processors());
  int taken = gAheadTurns.load(std::memory_order_relaxed);
  while (taken < turns) {
    if (gAheadTurns.compare_exchange_weak(taken, taken + 1, std::memory_order_relaxed)) {
      *mine = true;
      return true;
    }
  }
  return false;
}

double PlayingGraphs::evenPart(double mine) {
  const int playing = gPlaying.load(std::memory_order_relaxed) + (mine > 0 ? 0 : 1);
  return processors() * kUsableShare / std::max(playing, 1);
}

double PlayingGraphs::left(double mine) {
  const double cores = processors();
  const double others = static_cast<double>(gPlanned.load(std::memory_order_relaxed)) / kMicro - mine;
  return std::max(cores * kUsableShare - others, 0.0);
}

}  // namespace media
