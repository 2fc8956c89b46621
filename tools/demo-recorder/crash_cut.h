// A recording cut off by a crash: a child process of demo-recorder records one demo camera
// in real time through Holvex, the demo camera driver and Quenda, and is killed with SIGKILL
// in the middle of its file, as a recorder that crashes would be. The file keeps what the
// writer had written; nothing finishes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/demo-recorder/schedule.h"

namespace demorec {

/// The hidden first argument that makes demo-recorder the recording child.
inline constexpr const char* kCrashChildOption = "--crash-child";

/// The child's arguments after kCrashChildOption: record camera `setup` into `recordDir`
/// (absolute, ending in '/'):
///   --record-dir DIR --channel C --codec h264|mpeg4|mjpeg --size WxH --fps N
///   --key-seconds N [--audio]
std::vector<std::string> crashChildArguments(const CameraSetup& setup,
                                             const std::string& recordDir);

/// The codec names of those arguments, and back.
const char* codecName(std::uint32_t fourcc);
std::optional<std::uint32_t> codecFourcc(const std::string& name);

/// The child mode (crash_child.cpp); `args` follow kCrashChildOption. Connects the camera,
/// begins its recording without pre-record, writes the file's path and a newline to
/// standard output, and records on the real clock until it is killed; it ends the file
/// itself only after ten minutes, and dies with its parent. Answers the exit status: 1 the
/// recording could not begin (the message on standard error says why), 2 bad arguments.
int runCrashChild(const std::vector<std::string>& args);

struct CutRecording {
  std::string path;
  std::int64_t bytes = 0;
  std::uint32_t videoSamples = 0;  // complete video chunks, H.264 parameter sets included
};

/// Runs `program` (demo-recorder) in the child mode for `setup`, waits until its file holds
/// at least `seconds` of pictures, kills it with SIGKILL and reaps it. False, with `error`
/// set, when the child fails, its file does not grow in time, or the file was finished
/// after all.
bool recordCutFile(const std::string& program, const CameraSetup& setup,
                   const std::string& recordDir, int seconds, CutRecording& cut,
                   std::string& error);

}  // namespace demorec
