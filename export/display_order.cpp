// The whole recording's frame order, group by group, from the media layer's reading of the
// samples' headers.
#include "export/display_order.h"

#include "media/frame_order.h"
#include "media/sample_index.h"

namespace norvik::exporting {

FrameOrder frameOrder(const media::SampleIndex& index, std::string* error) {
  const std::size_t count = index.video().size();
  media::FrameOrder order(index);
  FrameOrder result;
  result.number.assign(count, kNoPicture);
  result.disposable.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    if (!order.prepare(i, error)) {
      // A group whose headers do not tell keeps its stored order; one that cannot be read
      // fails the whole recording.
      if (error != nullptr && !error->empty()) return {};
      result.number[i] = static_cast<std::int64_t>(i);
      continue;
    }
    result.number[i] = order.number(i);
    result.disposable[i] = index.family() == media::VideoFamily::kMpeg4 && !order.reference(i);
  }
  return result;
}

}  // namespace norvik::exporting
