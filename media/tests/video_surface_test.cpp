// The video surface: the newest picture painted, any rectangle, clicks passed to the view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <thread>

#include "media/video_surface.h"

namespace media {
namespace {

std::shared_ptr<VideoFrame> solid(int w, int h, std::uint32_t colour, std::int64_t number) {
  auto f = std::make_shared<VideoFrame>();
  f->width = w;
  f->height = h;
  f->frameNumber = number;
  f->pixels.assign(static_cast<std::size_t>(w * h), colour);
  return f;
}

class View : public QWidget {
 public:
  int clicks = 0;
  QPoint lastClick;

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    ++clicks;
    lastClick = e->position().toPoint();
  }
};

TEST(VideoSurfaceTest, PaintsTheNewestPictureOnly) {
  View view;
  view.resize(400, 300);
  VideoSurface surface(&view);
  surface.setGeometry(0, 0, 400, 300);
  view.show();
  int w = 0, h = 0;
  surface.targetSize(w, h);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(h, 300);
  // Three pictures from another thread before the GUI thread paints: only the last counts.
  std::thread worker([&] {
    surface.present(solid(400, 300, 0xffff0000, 1));
    surface.present(solid(400, 300, 0xff00ff00, 2));
    surface.present(solid(400, 300, 0xff0000ff, 3));
  });
  worker.join();
  const QImage grabbed = surface.grab().toImage();
  ASSERT_NE(surface.shownFrame(), nullptr);
  EXPECT_EQ(surface.shownFrame()->frameNumber, 3);
  EXPECT_EQ(surface.presentedCount(), 3);
  EXPECT_EQ(QColor(grabbed.pixel(200, 150)), QColor(0, 0, 255));
}

TEST(VideoSurfaceTest, StandsAtAnyRectangleAndPassesClicksToTheView) {
  View view;
  view.resize(400, 300);
  VideoSurface surface(&view);
  // Zoom 2 around the centre: larger than the view and at negative offsets.
  surface.setGeometry(-200, -150, 800, 600);
  view.show();
  int w = 0, h = 0;
  surface.targetSize(w, h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(h, 600);
  QTest::mouseClick(&surface, Qt::LeftButton, {}, QPoint(250, 200));
  EXPECT_EQ(view.clicks, 1);
  EXPECT_EQ(view.lastClick, QPoint(50, 50));  // in the view's coordinates
}

}  // namespace
}  // namespace media

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
