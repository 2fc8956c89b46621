// Test files of our AVI writer: a video stream with the given header values and tiny chunks,
// for what the engine reads from headers alone (lengths, rates, frame counts).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "avi/avi_file.h"

namespace tamblo::test {

/// Writes `path`: one MJPEG-labelled (or `handler`) 16x16 video stream at `rate`/`scale` with
/// `frames` chunks of 8 bytes; left without its index and final header unless `close`.
inline void writeHeaderFile(const std::string& path, std::uint32_t scale, std::uint32_t rate,
                            std::uint32_t frames, std::uint32_t handler = 0, bool close = true) {
  auto writer = avi::Writer::create(path);
  ASSERT_NE(writer, nullptr) << path;
  avi::StreamHeader h;
  h.type = avi::fourcc("vids");
  h.handler = handler != 0 ? handler : avi::fourcc("MJPG");
  h.scale = scale;
  h.rate = rate;
  std::vector<std::uint8_t> format(40, 0);
  format[0] = 40;
  format[4] = 16;  // width
  format[8] = 16;  // height
  format[12] = 1;
  format[14] = 24;
  std::memcpy(format.data() + 16, &h.handler, 4);
  writer->addStream(h, format);
  const std::uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::uint32_t i = 0; i < frames; ++i) writer->writeChunk(0, junk, sizeof junk, true);
  if (close) writer->close();
}

}  // namespace tamblo::test
