// The frame format table and its lookup rules.
#include "quenda/frame_format.h"

#include "avi/le_bytes.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace quenda {
namespace {

// Table order; the lookup below refers to entries by size, not by position.
const std::array<FrameSize, FrameFormatTable::kEntries> kSizes = {{
    {160, 112}, {160, 120}, {176, 112}, {176, 120}, {176, 144}, {320, 240},
    {352, 240}, {352, 288}, {640, 240}, {640, 480}, {704, 240}, {704, 480},
    {704, 288}, {704, 576}, {720, 480}, {320, 288}, {640, 576}, {720, 576},
    {176, 128}, {1024, 768}, {1280, 1024}, {800, 600}, {1280, 960}, {1600, 1200},
}};

constexpr int kDefaultDotsPerInch = 96;

// The size a request maps to; {0, 0} when the table has no entry for it.
FrameSize resolve(int width, int height) {
  // Most widths snap an unlisted height to a default, e.g. (640, 300) gives 640x480 and (176, 200)
  // gives 176x112. Widths 800, 1024 and 1600 need their exact height, and any other width gives
  // {0, 0}.
  switch (width) {
    case 160: return {160, height == 120 ? 120 : 112};
    case 176: return {176, height == 120 || height == 144 || height == 128 ? height : 112};
    case 320: return {320, height == 240 ? 240 : 288};
    case 352: return {352, height == 240 ? 240 : 288};
    case 640: return {640, height == 240 || height == 576 ? height : 480};
    case 704: return {704, height == 240 || height == 288 || height == 480 ? height : 576};
    case 720: return {720, height == 480 ? 480 : 576};
    case 800: return height == 600 ? FrameSize{800, 600} : FrameSize{0, 0};
    case 1024: return height == 768 ? FrameSize{1024, 768} : FrameSize{0, 0};
    case 1280: return {1280, height == 960 ? 960 : 1024};
    case 1600: return height == 1200 ? FrameSize{1600, 1200} : FrameSize{0, 0};
    default: return {0, 0};
  }
}

}  // namespace

const std::array<FrameSize, FrameFormatTable::kEntries>& FrameFormatTable::sizes() { return kSizes; }

FrameFormatTable::FrameFormatTable(int pixelsPerMetreX, int pixelsPerMetreY) {
  // Each entry is zeroed first, so every field not stored stays 0, the 18 trailing bytes included.
  // Entry i describes kSizes[i].
  for (int i = 0; i < kEntries; ++i) {
    VideoFormat& f = entries_[static_cast<std::size_t>(i)];
    f.fill(0);
    avi::store32(&f[0], kBitmapHeaderBytes);
    avi::store32(&f[4], static_cast<std::uint32_t>(kSizes[static_cast<std::size_t>(i)].width));
    avi::store32(&f[8], static_cast<std::uint32_t>(kSizes[static_cast<std::size_t>(i)].height));
    avi::store16(&f[12], 1);   // planes
    avi::store16(&f[14], 24);  // bits per pixel
    // compression 0, image size 0
    avi::store32(&f[24], static_cast<std::uint32_t>(pixelsPerMetreX));
    avi::store32(&f[28], static_cast<std::uint32_t>(pixelsPerMetreY));
  }
}

const VideoFormat* FrameFormatTable::lookup(int width, int height) const {
  const FrameSize size = resolve(width, height);
  // Every size resolve returns other than {0, 0} is in the table, so null comes only from an
  // unsupported request.
  for (int i = 0; i < kEntries; ++i) {
    const FrameSize& s = kSizes[static_cast<std::size_t>(i)];
    if (s.width == size.width && s.height == size.height) return &entries_[static_cast<std::size_t>(i)];
  }
  return nullptr;
}

FrameSize FrameFormatTable::sizeOf(const VideoFormat& format) {
  return {static_cast<int>(avi::load32(&format[4])), static_cast<int>(avi::load32(&format[8]))};
}

void screenPixelsPerMetre(int& x, int& y) {
  // 96 * 1000 / 25.4 is about 3779.53, plus 0.5 truncates to 3780.
  const int fallback = static_cast<int>(kDefaultDotsPerInch * 1000 / 25.4 + 0.5);
  x = y = fallback;
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  // xcb_connect returns a connection object even when it fails, which is why the disconnect below
  // runs on both paths.
  xcb_connection_t* c = xcb_connect(display, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Only the first screen is read. A zero millimetre size would divide by zero, so the fallback
    // is kept then.
    if (screen && screen->width_in_millimeters > 0 && screen->height_in_millimeters > 0) {
      // Truncating division: 1920 pixels over 508 mm gives 1920000 / 508 = 3779.
      x = static_cast<int>(screen->width_in_pixels * 1000 / screen->width_in_millimeters);
      y = static_cast<int>(screen->height_in_pixels * 1000 / screen->height_in_millimeters);
    }
  }
  xcb_disconnect(c);
}

}  // namespace quenda
