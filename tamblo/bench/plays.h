// The seeded schedule played for a while at one rate, by the engine through its exports and
// by bare media graphs chained file after file into surfaces of the same size: process CPU,
// pictures painted and recording seconds played by each.
#pragma once

#include <QWidget>
#include <string>
#include <vector>

#include "media/video_surface.h"
#include "tamblo/bench/bench_common.h"
#include "tamblo/bench/engine_session.h"

namespace enginebench {

// The bare graphs' window: the same grid, surfaces where the channel views' pictures are.
struct GraphWall {
  QWidget view;
  std::vector<media::VideoSurface*> surfaces;

  GraphWall();
  long painted() const;
};

struct PlayFigures {
  double cpu = 0;           // process CPU seconds over the window
  double wall = 0;          // seconds
  double mediaSeconds = 0;  // recording seconds played over all channels
  long pictures = 0;        // pictures painted by the surfaces
  double scheduled = -1;    // engine: recording seconds between the range begin and the
                            // playback time reached (a check on mediaSeconds)
  std::string load;
  std::string cpuShare;  // the whole machine's and this process's
  bool ok = true;

  double cpuPerRecordingSecond() const { return mediaSeconds > 0 ? cpu / mediaSeconds : 0.0; }
};

PlayFigures playGraphsAlone(GraphWall& wall, const Schedule& schedule, double rate, int seconds);

PlayFigures playEngine(const EngineSession& session, const Schedule& schedule, double rate,
                       int seconds);

void printPlay(const char* name, const PlayFigures& f);

}  // namespace enginebench
