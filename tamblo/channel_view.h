// A channel of multi-channel playback: plays the channel's current file in its own media
// graph, shows the picture of a time, starts files when the clock asks, zooms on clicks.
#pragma once

#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>

#include "tamblo/engine.h"
#include "tamblo/graph_view.h"

namespace tamblo {

class GraphBuild;

class ChannelView : public GraphView {
  Q_OBJECT

 public:
  ChannelView(PlaybackEngine& engine, QWidget* engineWindow, const QRect& rect);
  ~ChannelView() override;

  /// 1 added, 0 rejected (no usable stream header, or the view holds no channel).
  int addFile(const std::string& path, std::int64_t begin);
  /// Shows the picture of `t` (last: the last frame of the last file): seeks, or asks the
  /// builder pool for a graph of another file and returns. The graph comes in
  /// finishPosition, on the pool's notice, which also records the open file; a start of the
  /// same file before then takes the build over. The old picture stays until the new one is
  /// drawn.
  void startPosition(std::int64_t t, bool last);
  void finishPosition();
  /// Starts file `k`, the clock's request under transport `generation`. A file the channel
  /// was positioned in starts at the picture of the playback time, so its pictures follow
  /// the clock; any other from its beginning (the first file from the range begin). The
  /// file before it, still playing its last frames, plays them out first. A graph to build
  /// comes from the builder pool; whether it runs or waits paused is decided when it is
  /// there, by the transport state then.
  void playFile(int k, std::uint64_t generation);
  std::int32_t stopChannel();
  std::int32_t setRate(double rate);
  void pause();
  void resume();
  /// Puts the video window back at the client area (undoes a click zoom).
  void refit();

  double playRate() const { return playRate_; }
  /// A graph for the last positioning is still being built.
  bool positioning() const { return positioning_ != nullptr; }
  double zoomFactor() const { return zoomFactor_; }

 protected:
  platform::LResult windowProc(platform::Msg msg, platform::WParam wParam,
                               platform::LParam lParam) override;
  void mousePressEvent(QMouseEvent* event) override;
  void onComplete() override;

 private:
  /// Starts file `k` now: a seek of the positioned graph, a graph built ahead, or a build.
  void startFile(int k, std::uint64_t generation);
  /// Makes a finished start build the channel's graph.
  void finishStart();
  /// How far the start of file `k`, right after the graph's file, is dated back: the time
  /// since the graph's clock passed its end, within limits.
  std::chrono::nanoseconds carriedOverrun(int k);
  /// When a start of `file` asked now was due.
  std::chrono::steady_clock::time_point dueSince(const ChannelFile& file) const;
  /// Whether `file` was under way when play began, and play began a moment ago.
  bool dueAtPlay(const ChannelFile& file) const;
  /// Whether the graph still plays the last frames of the file before `k`, for at most a
  /// few seconds, so that `k` should wait for its end.
  bool playsOut(int k);
  /// Builds file k + 1 ahead when it follows file k without a gap worth the name, a few
  /// seconds before file k ends.
  void armAhead(int k, std::int64_t startFrame);
  void buildAhead();
  /// Drops every start under way and the graph built ahead.
  void dropStarts();

  // The owner's thread only. What the clock thread reads of the channel (its files, the
  // file open and the one positioned in, the graph) lives in the engine's channel table.
  double playRate_ = 1.0;
  double zoomFactor_ = 1.0;
  int pendingOpen_ = -1;  // set by startPosition when a new graph still has to show its picture
  int graphFile_ = -1;    // the file the graph holds (-1: none)
  std::int64_t positionedTime_ = 0;  // the time the channel was last positioned at
  bool completed_ = false;  // the graph played its file to the end
  // A build of another file for startPosition, taken by finishPosition.
  std::shared_ptr<GraphBuild> positioning_;
  long positioningTag_ = 0;
  std::int64_t startSeek_ = -1;  // a start taken over from positioning seeks here (-1: not)
  std::chrono::steady_clock::time_point startAskedAt_{};  // when the awaited start was asked
  // A file start waiting for its graph from the builder pool.
  std::shared_ptr<GraphBuild> starting_;
  int startingFile_ = -1;
  std::uint64_t startingGeneration_ = 0;
  // The pool's notices name their build by a tag, so that one for a build dropped since is
  // told from the one awaited.
  long buildTag_ = 0;
  long startingTag_ = 0;
  // The next file, built ahead of its start; once it starts, its notice is the awaited one.
  std::shared_ptr<GraphBuild> ahead_;
  int aheadFile_ = -1;
  long aheadTag_ = 0;
  QTimer aheadTimer_;
  // A start waiting for the file before it to play out, with a guard in case the end
  // never comes.
  int deferredFile_ = -1;
  std::uint64_t deferredGeneration_ = 0;
  QTimer deferGuard_;
};

}  // namespace tamblo
