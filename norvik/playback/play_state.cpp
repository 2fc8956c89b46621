// The process-wide playback values and the play rate table.
#include "norvik/playback/play_state.h"

namespace norvik {

const PlayRate kPlayRateTable[kPlayRateCount] = {
    {1.0 / 8, "1/8"}, {1.0 / 7, "1/7"}, {1.0 / 6, "1/6"}, {1.0 / 5, "1/5"}, {1.0 / 4, "1/4"},
    {1.0 / 3, "1/3"}, {1.0 / 2, "1/2"}, {1.0, "x1"},      {2.0, "x2"},      {3.0, "x3"},
    {4.0, "x4"},      {5.0, "x5"},      {6.0, "x6"},      {7.0, "x7"},      {8.0, "x8"},
};

PlaybackShared& playback() {
  static PlaybackShared shared;
  return shared;
}

}  // namespace norvik
