// The builder pool: graph builds and graph releases off the owner's thread.
#include "tamblo/graph_builder.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>

#include "media/decode_planner.h"
#include "platform/thread_priority.h"

namespace tamblo {

namespace {

// Decoding is what a build mostly does: as many builders as cores, at least two, so that a
// fly over sixteen channels builds side by side.
int builderCount() {
  return static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
}

// The decoder threads of freed graphs leave their pictures in per-thread heaps that the C
// library keeps; after this many graphs are freed the heaps are trimmed, so that repeated
// flies do not pile up memory nobody uses.
constexpr int kTrimAfterFreed = 4;

}  // namespace

std::shared_ptr<media::MediaGraph> GraphBuild::take(std::int32_t* code, std::string* trace) {
  platform::LockGuard lock(mutex_);
  if (code != nullptr) *code = code_;
  if (trace != nullptr) *trace = std::move(trace_);
  return std::move(graph_);
}

void GraphBuild::run() {
  std::int32_t code = media::kOk;
  std::string trace;
  // A build for a positioning opens with the target's picture where it can.
  std::optional<std::int64_t> positionAt;
  if (frame_ != kFirstPicture) positionAt = frame_ == kLastFrame ? -1 : frame_;
  std::shared_ptr<media::MediaGraph> graph = media::MediaGraph::build(
      path_, &code, [&trace](const std::string& text) { trace += text; },
      media::WallClock::system(), positionAt);
  if (!graph && code >= 0) code = media::kFailCannotRender;
  // The channels play and jump but never step back: no copies of a group are kept for it.
  if (graph) graph->setStepCache(false);
  if (graph && frame_ == kFirstPicture) {
    // Paused rather than stopped: a stopped graph decodes its file again from the top when
    // it is run, which froze a file start for a few frame times; a paused one has decoded
    // the pictures after the first meanwhile and runs at once.
    graph->pause();
  } else if (graph) {
    // Paused at the frame; the picture decodes on the graph's own thread meanwhile, so the
    // builders go on with the next file.
    graph->setTimeFormat(media::TimeFormat::kFrame);
    std::int64_t frame = frame_;
    if (frame == kLastFrame) {
      std::int64_t length = 0;
      graph->duration(&length);
      frame = length - 1;
    }
    graph->pause();
    graph->setCurrentPosition(frame);
  }
  media::PlayingGraphs::positioning(&positioning_, false);
  {
    platform::LockGuard lock(mutex_);
    if (!abandoned_) graph_ = std::move(graph);
    code_ = code;
    trace_ = std::move(trace);
    done_ = true;
  }
  // Abandoned meanwhile: freed here, on the pool, not by whoever drops the build last.
  graph.reset();
}

GraphBuilder& GraphBuilder::instance() {
  // Never destroyed, like the engine: a build may still run when the process ends.
  static auto* builder = new GraphBuilder;
  return *builder;
}

std::shared_ptr<GraphBuild> GraphBuilder::build(const std::string& path, std::int64_t frame,
                                                platform::Handle notify, platform::Msg message,
                                                platform::LParam tag) {
  auto job = std::make_shared<GraphBuild>(path, frame);
  // Paused graphs do not decode ahead while a positioning waits for its build.
  if (frame != GraphBuild::kFirstPicture) media::PlayingGraphs::positioning(&job->positioning_, true);
  submit([job, notify, message, tag] {
    job->run();
    if (notify != 0) platform::postMessage(notify, message, 0, tag);
  });
  return job;
}

void GraphBuilder::dispose(std::shared_ptr<media::MediaGraph> graph) {
  if (!graph) return;
  graph->setSink(nullptr);
  graph->setNotifyTarget(0, 0, 0);
  graph->stop();
  bool trim = false;
  {
    platform::LockGuard lock(mutex_);
    if (++freedSinceTrim_ >= kTrimAfterFreed && !trimQueued_) {
      trim = true;
      trimQueued_ = true;
      freedSinceTrim_ = 0;
    }
  }
  // A lambda holding the last reference: the graph is freed when the job is done.
  submit([graph = std::move(graph)]() mutable { graph.reset(); }, true);
  if (!trim) return;
  submit([this] {
    {
      platform::LockGuard lock(mutex_);
      trimQueued_ = false;
    }
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
  }, true);
}

void GraphBuilder::abandon(std::shared_ptr<GraphBuild> build) {
  if (!build) return;
  std::shared_ptr<media::MediaGraph> graph;
  {
    platform::LockGuard lock(build->mutex_);
    build->abandoned_ = true;
    graph = std::move(build->graph_);
  }
  dispose(std::move(graph));
}

void GraphBuilder::wait(const GraphBuild& build) {
  platform::waitServing([&build] { return build.done(); }, std::chrono::milliseconds(1));
}

void GraphBuilder::submit(std::function<void()> job, bool chore) {
  {
    platform::LockGuard lock(mutex_);
    (chore ? chores_ : jobs_).push_back(std::move(job));
    if (threads_.empty()) {
      for (int i = 0; i < builderCount(); ++i) threads_.emplace_back([this] { work(); });
    }
  }
  wake_.notify_one();
}

void GraphBuilder::work() {
  platform::nameThread("graph-builder");
  for (;;) {
    std::function<void()> job;
    {
      platform::UniqueLock lock(mutex_);
      while (jobs_.empty() && chores_.empty()) wake_.wait(lock.native());
      std::deque<std::function<void()>>& from = jobs_.empty() ? chores_ : jobs_;
      job = std::move(from.front());
      from.pop_front();
    }
    job();
  }
}

}  // namespace tamblo
