// Graph building away from the owner's thread. Opening a recording (reading its index,
// opening the decoders, decoding its first picture) takes long enough to hold up every
// view's painting, so a small pool of builder threads does it, and cues the new graph at
// the frame asked for. The owner's thread either waits for a build while serving sends (a
// fly positions every channel before it returns) or is told by a posted message that one is
// ready. Graphs let go are freed on the pool too: their destructors join decoder threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/media_graph.h"
#include "platform/message.h"
#include "platform/thread_annotations.h"

namespace tamblo {

/// One build: asked for on the owner's thread, carried out on the pool, taken back on the
/// owner's thread once done() holds.
class GraphBuild {
 public:
  /// -1: the graph stays where building left it (stopped at its first picture).
  static constexpr std::int64_t kFirstPicture = -1;
  /// The file's last frame.
  static constexpr std::int64_t kLastFrame = -2;

  GraphBuild(std::string path, std::int64_t frame) : path_(std::move(path)), frame_(frame) {}

  const std::string& path() const { return path_; }
  std::int64_t frame() const { return frame_; }
  bool done() const EXCLUDES(mutex_) {
    platform::LockGuard lock(mutex_);
    return done_;
  }
  /// The graph (none on failure) with the result code and the trace text of a failure;
  /// once done(), on the owner's thread, once.
  std::shared_ptr<media::MediaGraph> take(std::int32_t* code, std::string* trace)
      EXCLUDES(mutex_);

 private:
  friend class GraphBuilder;
  void run() EXCLUDES(mutex_);

  const std::string path_;
  const std::int64_t frame_;
  mutable platform::Mutex mutex_;
  bool done_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;  // nobody takes the graph: the pool frees it
  // A build for a positioning counts among the positionings under way (media::PlayingGraphs)
  // from its request until its graph has the seek (its worker counts from there while it
  // decodes towards the picture): set by the requester, cleared by run().
  bool positioning_ = false;
  std::shared_ptr<media::MediaGraph> graph_ GUARDED_BY(mutex_);
  std::int32_t code_ GUARDED_BY(mutex_) = media::kOk;
  std::string trace_ GUARDED_BY(mutex_);
};

class GraphBuilder {
 public:
  /// The pool of the process; its threads start with the first job and never end (the
  /// engine is never destroyed either).
  static GraphBuilder& instance();

  /// Builds `path` (cued paused at `frame` unless kFirstPicture). When `notify` names a
  /// target, `message` is posted to it (wParam 0, lParam `tag`) once the build is done.
  std::shared_ptr<GraphBuild> build(const std::string& path, std::int64_t frame,
                                    platform::Handle notify = 0, platform::Msg message = 0,
                                    platform::LParam tag = 0) EXCLUDES(mutex_);
  /// Stops the graph and frees it on the pool.
  void dispose(std::shared_ptr<media::MediaGraph> graph) EXCLUDES(mutex_);
  /// Nobody will take the build's graph: freed on the pool, whether done or not.
  void abandon(std::shared_ptr<GraphBuild> build) EXCLUDES(mutex_);
  /// Waits, serving sends, until `build` is done.
  static void wait(const GraphBuild& build);

 private:
  GraphBuilder() = default;
  // Builds go before chores (freeing graphs, trimming the heap): a fly's pictures wait for
  // builds only.
  void submit(std::function<void()> job, bool chore = false) EXCLUDES(mutex_);
  void work() EXCLUDES(mutex_);

  platform::Mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_ GUARDED_BY(mutex_);
  std::deque<std::function<void()>> chores_ GUARDED_BY(mutex_);
  // Graphs freed since the heap was last trimmed, and whether a trim is queued.
  int freedSinceTrim_ GUARDED_BY(mutex_) = 0;
  bool trimQueued_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_ GUARDED_BY(mutex_);
};

}  // namespace tamblo
