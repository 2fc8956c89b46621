// One camera's export: its recordings in the range remuxed into one file, joined across
// files, gaps kept as gaps in presentation time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/exporter.h"

namespace norvik::exporting {

/// A recording of the camera as the index lists it.
struct SourceFile {
  std::string path;
  std::int64_t beginSerial = 0;  // CalendarTime::serial() of the index begin
  std::optional<std::int64_t> endSerial;  // of the index end; none when the row has none
  bool beingWritten = false;
};

/// Time without pictures between two recordings of an exported file, in 100 ns units from
/// the file's time zero (the wall clock of time zero is CameraOutcome::beginSerial).
struct Gap {
  std::int64_t begin = 0;  // where the last picture before it ends
  std::int64_t end = 0;    // where the first picture after it starts
};

/// One source recording used, for the manifest.
struct SourceUse {
  std::string path;
  std::int64_t size = 0;
  std::string sha256;
  std::int64_t firstFrame = 0;  // frame numbers of the file, as the viewer counts them
  std::int64_t lastFrame = 0;
  std::int64_t firstSerial = 0;  // wall-clock seconds those frames show at
  std::int64_t lastSerial = 0;
  std::int64_t pictures = 0;  // the pictures of it the export shows
  bool inProgress = false;  // still being written: size and sha256 cover the bytes used
};

struct CameraJob {
  int camera = 0;
  std::vector<SourceFile> files;  // ascending begin
  std::int64_t fromSerial = 0;
  std::int64_t toSerial = 0;
  Container container = Container::kMp4;
  bool audio = true;
  std::string outDir;
};

struct CameraOutcome {
  ExportStatus status = ExportStatus::kFailed;  // kNothingToExport: no picture in the range
  std::string message;
  std::string path;  // the file written
  std::int64_t beginSerial = 0;  // what it holds, wall-clock seconds
  std::int64_t endSerial = 0;
  std::vector<SourceUse> sources;
  std::vector<Gap> gaps;
  std::vector<Hole> holes;  // recordings of the range that could not be used whole
};

/// The file name of a camera's export: CAMnn_YYYYMMDD-hhmmss_YYYYMMDD-hhmmss.mp4 (or .mkv).
std::string exportFileName(int camera, std::int64_t beginSerial, std::int64_t endSerial,
                           Container container);

/// Exports one camera. Writes under a temporary name in the output folder and renames at the
/// end; on failure or cancel nothing of it is left.
CameraOutcome exportCamera(const CameraJob& job, const ExportHooks& hooks);

}  // namespace norvik::exporting
