// Tests of the device search (VDBegin/VDGo/VDGet/VDEnd with searching driver plug-ins) and
// of the device probe with its "Please Wait" window.
#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QTimer>
#include <QVariant>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "holvex/tests/holvex_fixture.h"

namespace holvex_test {
namespace {

// The completion message carries no parameters; tests count it to tell that a search ended, and
// expect exactly one per search.
constexpr Message kDone{WM_VDDONE, 0, 0};
// The found message carries the device's index in the table as its wParam, so announcements are
// expected in order 0, 1, 2 and so on.
Message found(platform::WParam index) {
  return Message{WM_VDFOUND, index, 0};
}

// One VDGet result; the lengths are those the search reported, which can exceed what was copied
// (150 reported, 99 characters kept for device 1).
struct Device {
  std::string a, b, c;
  int32_t lengthA = 0, lengthB = 0, lengthC = 0, d = 0, e = 0;
  bool bufferIntact = true;  // nothing written beyond VD_TEXT_SIZE bytes
};

// Reads device `index` through VDGet into buffers larger than needed, to catch overruns.
bool getDevice(int index, Device& out) {
  // Each buffer is twice VD_TEXT_SIZE and prefilled with '#', so any byte written past
  // VD_TEXT_SIZE changes a '#' in the tail and clears bufferIntact.
  constexpr std::size_t kBuffer = 2 * VD_TEXT_SIZE;
  char a[kBuffer], b[kBuffer], c[kBuffer];
  std::memset(a, '#', kBuffer);
  std::memset(b, '#', kBuffer);
  std::memset(c, '#', kBuffer);
  auto arg = [](auto* p) { return reinterpret_cast<VArg>(p); };
  // VDGet answers 0 when there is no device at that index, whether negative or past the number
  // found; out's texts are then left as they were.
  if (VDGet(index, arg(a), arg(&out.lengthA), arg(b), arg(&out.lengthB), arg(c), arg(&out.lengthC),
            arg(&out.d), arg(&out.e)) == 0) {
    return false;
  }
  // Copying stops at the first NUL, so these strings show where VDGet terminated each text.
  out.a = a;
  out.b = b;
  out.c = c;
  // Only the tail, bytes VD_TEXT_SIZE to kBuffer - 1, is checked; VDGet may use all VD_TEXT_SIZE
  // bytes before it.
  for (const char* text : {a, b, c}) {
    out.bufferIntact = out.bufferIntact && std::all_of(text + VD_TEXT_SIZE, text + kBuffer,
                                                       [](char ch) { return ch == '#'; });
  }
  return true;
}

class SearchTest : public HolvexTest {
 protected:
  void initialise(const std::vector<std::string>& drivers) {
    // For {FINDER_A, FINDER_B} this gives "[main]\nCount=2\n0=FINDER_A\n1=FINDER_B\n", with each
    // driver's own name in its slot.
    std::string ini = "[main]\nCount=" + std::to_string(drivers.size()) + "\n";
    for (std::size_t i = 0; i < drivers.size(); ++i)
      ini += std::to_string(i) + "=" + drivers[i] + "\n";
    writeIni(ini);
    ASSERT_EQ(VInitial(host_.arg(), 0, 0, 0), 1);
  }

  // True once at least `count` completion messages have reached host_, so a test can wait for one
  // or more searches to finish.
  bool waitForDone(std::size_t count = 1) {
    return waitFor([&] {
      return static_cast<std::size_t>(
                 std::count(host_.messages.begin(), host_.messages.end(), kDone)) >= count;
    });
  }

  HostWindow host_;
};

TEST_F(SearchTest, DevicesOfTwoDriversAreAnnouncedThenOneDone) {
  // The two finders give three devices in all, announced before the single completion.
  initialise({FINDER_A, FINDER_B});
  VDBegin(host_.arg());
  VDGo(0);
  ASSERT_TRUE(waitForDone());
  EXPECT_EQ(host_.messages, (std::vector<Message>{found(0), found(1), found(2), kDone}));

  Device device;
  ASSERT_TRUE(getDevice(0, device));
  EXPECT_EQ(device.a, "A7.0");
  EXPECT_EQ(device.b, "B7.0");
  EXPECT_EQ(device.c, "C7.0");
  EXPECT_EQ(device.lengthA, 4);
  EXPECT_EQ(device.d, 7);
  EXPECT_EQ(device.e, 1234);
  EXPECT_TRUE(device.bufferIntact);

  // Device 1's text B filled all 100 bytes without a terminator: it is cut, never overrun.
  ASSERT_TRUE(getDevice(1, device));
  // The 150-byte text is cut to VD_TEXT_SIZE - 1 characters plus a terminator, while lengthB keeps
  // the reported 150.
  EXPECT_EQ(device.b, std::string(VD_TEXT_SIZE - 1, 'x'));
  EXPECT_EQ(device.lengthB, 150);
  EXPECT_EQ(device.c, "C7.1");
  EXPECT_TRUE(device.bufferIntact);

  ASSERT_TRUE(getDevice(2, device));
  EXPECT_EQ(device.d, 27);
  // Three devices were found, so index 3 is one past the end.
  EXPECT_FALSE(getDevice(3, device));  // index = found
  EXPECT_FALSE(getDevice(-1, device));

  VDEnd();
  // The table outlives VDEnd; only a new search replaces it.
  ASSERT_TRUE(getDevice(2, device));  // still readable after the search ended
  EXPECT_EQ(device.a, "A7.2");
}

TEST_F(SearchTest, DriverThatNeverEndsIsCompletedByTheTimer) {
  // With a 200 ms timeout, FINDER_ENDLESS never reports its end, so the timer completes the search
  // by announcing every stored device again (0 to 3) and then the completion.
  setenv("HOLVEX_SEARCH_TIMEOUT_MS", "200", 1);
  initialise({FINDER_B, FINDER_ENDLESS});
  VDBegin(host_.arg());
  VDGo(0);
  ASSERT_TRUE(waitForDone());
  // Four devices as they arrived, then all of them again and the end, from the timer.
  EXPECT_EQ(host_.messages, (std::vector<Message>{found(0), found(1), found(2), found(3), found(0),
                                                  found(1), found(2), found(3), kDone}));
  Device device;
  ASSERT_TRUE(getDevice(3, device));
  // Index 3 is the fourth device to arrive, which here is the endless finder's first.
  EXPECT_EQ(device.a, "A5.0");
  VDEnd();
}

TEST_F(SearchTest, TimerDoesNothingWhenEveryDriverEnded) {
  setenv("HOLVEX_SEARCH_TIMEOUT_MS", "50", 1);
  initialise({FINDER_A, FINDER_B});
  VDBegin(host_.arg());
  VDGo(0);
  ASSERT_TRUE(waitForDone());
  // Past the timer (it fires 50 ms after the worker): a second completion would show here.
  HostWindow marker;
  // The marker window serves only as a clock: 500 ms is well past the 50 ms timer, so a second
  // completion from it would already be in host_.messages.
  QTimer::singleShot(500, &marker, [&] { marker.messages.push_back(Message{1, 0, 0}); });
  ASSERT_TRUE(waitFor([&] { return !marker.messages.empty(); }));
  EXPECT_EQ(host_.messages, (std::vector<Message>{found(0), found(1), found(2), kDone}));
  VDEnd();
}

TEST_F(SearchTest, FullTableStoresAndAnnouncesNoMore) {
  // The finder offers 105 devices; only the first HOLVEX_DEVICE_CAPACITY are stored and announced,
  // and the completion still follows.
  setenv("HOLVEX_TEST_FINDER_COUNT", "105", 1);
  initialise({FINDER_B});
  VDBegin(host_.arg());
  VDGo(0);
  ASSERT_TRUE(waitForDone());
  std::vector<Message> expected;
  for (int i = 0; i < HOLVEX_DEVICE_CAPACITY; ++i)
    expected.push_back(found(static_cast<platform::WParam>(i)));
  expected.push_back(kDone);
  EXPECT_EQ(host_.messages, expected);
  Device device;
  EXPECT_TRUE(getDevice(HOLVEX_DEVICE_CAPACITY - 1, device));
  EXPECT_FALSE(getDevice(HOLVEX_DEVICE_CAPACITY, device));
  VDEnd();
}

TEST_F(SearchTest, WithoutDriversTheSearchEndsAtOnce) {
  // No VInitial, so no drivers: VDBegin alone posts the completion, and VDGo and VDEnd afterwards
  // must do nothing harmful.
  VDBegin(host_.arg());  // not initialised: no drivers
  ASSERT_TRUE(waitForDone());
  EXPECT_EQ(host_.messages, std::vector<Message>{kDone});
  Device device;
  EXPECT_FALSE(getDevice(0, device));
  VDGo(0);
  VDEnd();
}

TEST_F(SearchTest, NonSearchingDriversAreToldToBeginGoAndEnd) {
  setUpRecorders({"rec_a.so", "rec_b.so"}, "");
  ASSERT_EQ(VInitial(host_.arg(), 0, 0, 0), 1);
  clearLog();
  VDBegin(host_.arg());
  VDGo(0);
  // Two VDBegin and two VDGo lines; VDEnd then adds two more, for six.
  ASSERT_TRUE(waitFor([&] { return log().size() >= 4; }));
  VDEnd();
  const std::vector<std::string> lines = log();
  ASSERT_EQ(lines.size(), 6u);
  // The hidden target's handle is handed to VDBegin; it is a live target until VDEnd.
  const std::string prefix = "rec_a.so VDBegin ";
  ASSERT_EQ(lines[0].rfind(prefix, 0), 0u);
  // The handle is parsed from the text after the prefix; the isTarget check runs after VDEnd, so
  // false shows the hidden target was destroyed.
  const platform::Handle hidden = std::stoull(lines[0].substr(prefix.size()));
  EXPECT_NE(hidden, host_.handle());
  EXPECT_FALSE(platform::isTarget(hidden));
  EXPECT_EQ(lines[1], "rec_b.so VDBegin " + std::to_string(hidden));
  // VDGo(0) reaches each driver as 5000.
  EXPECT_EQ(lines[2], "rec_a.so VDGo 5000");
  EXPECT_EQ(lines[3], "rec_b.so VDGo 5000");
  EXPECT_EQ(lines[4], "rec_a.so VDEnd");
  EXPECT_EQ(lines[5], "rec_b.so VDEnd");
}

class DetectTest : public HolvexTest {
 protected:
  void SetUp() override {
    HolvexTest::SetUp();
    // Models ending in B2 go to driver 1 and those ending in C3 to driver 2; anything else goes to
    // driver 0. VInitial gets no host window here.
    setUpRecorders({"rec_a.so", "rec_b.so", "rec_c.so"}, "B2=1\nC3=2\n");
    ASSERT_EQ(VInitial(0, 0, 0, 0), 1);
    clearLog();
  }

  // Holds every probe until the returned file exists.
  std::string gateProbes() {
    const std::string gate = home() + "probe-may-end";
    setenv("HOLVEX_TEST_DETECT_GATE", gate.c_str(), 1);
    return gate;
  }
  // The host window a Please Wait window is centred on.
  static void showParent(HostWindow& parent) {
    parent.setGeometry(200, 150, 640, 480);
    parent.show();
  }

  int32_t detect(int32_t& word, VArg byModel, const char* model = "CAM-C3",
                 PlatformHandle parent = 0, const char* text = "Searching", VArg fontFlag = 0) {
    return VDetectDevice(1, 2, 3, 4, str(model), reinterpret_cast<VArg>(&word), 7, byModel, parent,
                         str(text), fontFlag);
  }

  // The log line a recorder writes for a detect call with the fixed arguments used by detect(),
  // including the result word's address.
  std::string line(const char* driver, const int32_t& word, const char* model = "CAM-C3") {
    return std::string(driver) + " VDetectDevice 1 2 3 4 \"" + model + "\" " +
           std::to_string(reinterpret_cast<VArg>(&word)) + " 7 0";
  }
};

TEST_F(DetectTest, AllDriversAreAskedUntilOneSetsTheWord) {
  setenv("HOLVEX_TEST_DETECT_SETS", "rec_b.so", 1);
  int32_t word = 0;
  // Drivers are asked in order until one sets the word: rec_b sets 9, so rec_c is never asked.
  EXPECT_EQ(detect(word, 0), 0);
  EXPECT_EQ(word, 9);
  EXPECT_EQ(log(), (std::vector<std::string>{line("rec_a.so", word), line("rec_b.so", word)}));

  clearLog();
  unsetenv("HOLVEX_TEST_DETECT_SETS");
  word = 0;
  // When no driver sets the word, all three are asked, the word stays 0 and the answer is 0.
  EXPECT_EQ(detect(word, 0), 0);
  EXPECT_EQ(word, 0);
  EXPECT_EQ(log().size(), 3u);
}

TEST_F(DetectTest, ByModelAsksOnlyThatDriverAndAnswersItsResult) {
  int32_t word = 0;
  // By model, CAM-C3 goes to rec_c only, and its own result, 77, is returned.
  EXPECT_EQ(detect(word, 1), 77);
  EXPECT_EQ(log(), std::vector<std::string>{line("rec_c.so", word)});
  clearLog();
  EXPECT_EQ(detect(word, 1, "UNLISTED"), 77);  // default driver 0
  EXPECT_EQ(log(), std::vector<std::string>{line("rec_a.so", word, "UNLISTED")});
}

TEST_F(DetectTest, PleaseWaitWindowAnimatesDuringASlowProbe) {
  const std::string gate = gateProbes();
  HostWindow parent;
  showParent(parent);

  QRect seenGeometry;
  std::set<QString> lines;
  bool seenBlue = false;
  QTimer watcher;
  watcher.setInterval(20);
  // Every 20 ms the visible Please Wait window is sampled for its geometry, its "line" text and
  // any pure blue pixel; the gate opens once two dot steps and blue ink were seen.
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (widget->windowTitle() != "Please Wait" || !widget->isVisible()) continue;
      seenGeometry = widget->geometry();
      lines.insert(widget->property("line").toString());
      if (!seenBlue) {
        const QImage image = widget->grab().toImage();
        for (int y = 0; y < image.height() && !seenBlue; ++y) {
          for (int x = 0; x < image.width() && !seenBlue; ++x) {
            seenBlue = image.pixelColor(x, y) == QColor(0, 0, 255);
          }
        }
      }
      // Two steps of the dots seen: the probe may finish.
      if (lines.size() >= 2 && seenBlue) std::ofstream(gate) << "go";
    }
  });
  watcher.start();

  int32_t word = 0;
  EXPECT_EQ(detect(word, 1, "CAM-C3", parent.handle(), "Searching"), 77);
  watcher.stop();

  // The 300 by 150 window is centred on the 640 by 480 parent at (200, 150): x = 200 + 170 = 370,
  // y = 150 + 165 = 315.
  EXPECT_EQ(seenGeometry, QRect(200 + (640 - 300) / 2, 150 + (480 - 150) / 2, 300, 150));
  EXPECT_TRUE(seenBlue);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_TRUE(lines.count("Searching           "));  // no dot, padded to 20
  EXPECT_TRUE(lines.count("Searching.          "));
  // Once the probe returns, the Please Wait window is gone.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    EXPECT_NE(widget->windowTitle(), "Please Wait");
  }
}

// The font's height of 28 is its character cell (ascent + descent), as a positive font height
// means; the text, centred by that cell, keeps within the cell's rows of the window.
TEST_F(DetectTest, PleaseWaitTextHasACellOf28Pixels) {
  const std::string gate = gateProbes();
  HostWindow parent;
  showParent(parent);
  for (VArg fontFlag : {0, 1}) {
    SCOPED_TRACE(fontFlag);
    // Removing the gate keeps the file left by the previous round from releasing this probe at
    // once.
    std::filesystem::remove(gate);
    int cell = 0;
    // top starts at the window's height of 150 and bottom at -1, so any ink found narrows them.
    int top = 150, bottom = -1;  // the rows with blue ink
    QTimer watcher;
    watcher.setInterval(20);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        // cell != 0 limits the measurement to the first visible frame of each round.
        if (widget->windowTitle() != "Please Wait" || !widget->isVisible() || cell != 0) continue;
        const QFontMetrics metrics(widget->font());
        cell = metrics.ascent() + metrics.descent();
        const QImage image = widget->grab().toImage();
        for (int y = 0; y < image.height(); ++y) {
          for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue exceeding red by more than 64 also counts the blended edge pixels of the text
            // as ink.
            if (c.blue() > c.red() + 64) top = std::min(top, y), bottom = std::max(bottom, y);
          }
        }
        if (const char* shots = std::getenv("NORVIK_SCREENSHOTS")) {
          image.save(QString("%1/please_wait_%2.png").arg(shots).arg(fontFlag));
        }
        std::ofstream(gate) << "go";
      }
    });
    watcher.start();
    int32_t word = 0;
    EXPECT_EQ(detect(word, 1, "CAM-C3", parent.handle(), "Searching", fontFlag), 77);
    watcher.stop();

    EXPECT_EQ(cell, 28);
    // (150 - 28) / 2 = 61, so all ink must lie in rows 61 to 88; a spread of more than 14 rows
    // shows the text was actually drawn.
    const int cellTop = (150 - 28) / 2;
    EXPECT_GE(top, cellTop);
    EXPECT_LT(bottom, cellTop + 28);
    EXPECT_GT(bottom - top, 14) << "the text is drawn";
  }
}

}  // namespace
}  // namespace holvex_test
