// The plan of one camera's export: which samples of which recordings go into the file, each
// with its presentation and decoding time. Times are in 100 ns units counted from the first
// picture shown (the file's time zero).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/sample_index.h"
#include "export/camera_export.h"
#include "export/display_order.h"
#include "export/source_reader.h"

namespace norvik::exporting {

/// What tells a changed file: its size and modification time.
struct Fingerprint {
  std::int64_t size = -1;
  std::int64_t mtimeNs = 0;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};
std::optional<Fingerprint> fingerprintOf(const std::string& path);

/// A source recording opened for the export.
struct PlannedSource {
  SourceFile file;
  std::unique_ptr<media::SampleIndex> index;
  std::unique_ptr<SourceReader> reader;  // every byte the export takes from the file
  Fingerprint before;
  SourceUse use;
  // Times in the export (100 ns from time zero): where the recording's own time zero falls,
  // where its first picture shown starts and where its last one ends.
  std::int64_t origin = 0;
  std::int64_t shownFrom = 0;
  std::int64_t shownUntil = 0;
};

/// One sample to write.
struct PlannedPacket {
  std::uint32_t source = 0;
  std::uint32_t sample = 0;
  std::int32_t prefix = -1;  // a sample of parameter sets alone, written in front of this one
  bool key = false;
  std::int64_t pts = 0;
  std::int64_t dts = 0;
  std::int64_t duration = 0;
};

struct CameraPlan {
  std::vector<PlannedSource> sources;  // the recordings that contribute, in order
  std::vector<PlannedPacket> packets;  // decoding order
  std::int64_t zeroSerial = 0;         // wall-clock second of time zero
  std::int64_t visibleEnd = 0;         // where the last picture shown ends
  std::int64_t lastShownPts = 0;       // where the last picture shown starts
};

/// The spans between sources where no picture shows (joins shorter than a second are none).
std::vector<Gap> gapsOf(const CameraPlan& plan);

/// A hole of `camera` for `file`, as its index row lists it.
Hole holeOf(int camera, const SourceFile& file, std::string reason);

/// Opens the camera's recordings and plans its packets. Recordings without a picture in the
/// range are left out; an empty plan (no source) means nothing to export. A recording that
/// is missing, cannot be read or ends before its index says is told in `holes`.
void planCamera(const CameraJob& job, CameraPlan* plan, std::vector<Hole>* holes);

/// Decoding times for packets whose presentation times are set: increasing, never after the
/// presentation, and across a gap taken from after it (so that composition offsets stay
/// within a group of pictures however long the gap).
void assignDecodingTimes(std::vector<PlannedPacket>& packets);

}  // namespace norvik::exporting
