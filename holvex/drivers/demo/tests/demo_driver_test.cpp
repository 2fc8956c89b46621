// Tests of the demo camera driver, loaded with dlopen and called through its exports as
// Holvex calls it; FFmpeg's tools and ImageMagick read what it made.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <QCoreApplication>
#include <QObject>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "demo_driver.h"
#include "holvex_driver.h"
#include "platform/message.h"
#include "quenda.h"
#include "tests/support/temp_dir.h"

namespace {

// Four-character codes with the first character in the low byte, as VConnect takes them.
constexpr std::uint32_t kH264 = 0x34363248;
constexpr std::uint32_t kMpg4 = 0x3447504D;
constexpr std::uint32_t kMjpg = 0x47504A4D;
// The upper bound for every waitUntil; when it passes, the wait returns false and the caller's
// ASSERT fails.
constexpr auto kPatience = std::chrono::seconds(60);

// The plug-in as Holvex sees it: a dlopen handle and entry points looked up by name.
class Plugin {
 public:
  // Never unloaded: the driver brings libQuenda.so, whose fatal handler stays installed.
  Plugin() : handle_(dlopen(DEMO_DRIVER_PATH, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    // main checks loaded() and exits with 1 before running any test.
    if (!handle_) std::fprintf(stderr, "dlopen: %s\n", dlerror());
  }
  ~Plugin() {
    if (handle_) dlclose(handle_);
  }
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  template <typename Fn>
  Fn get(const char* name) const {
    // A missing export, or an unloaded plug-in, throws; googletest reports the exception as a
    // failure of the running test.
    void* symbol = handle_ ? dlsym(handle_, name) : nullptr;
    if (!symbol) throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<Fn>(symbol);
  }

 private:
  void* handle_;
};

// A function-local static, so the plug-in is loaded once, on first use, which is the loaded()
// check in main.
Plugin& plugin() {
  static Plugin instance;
  return instance;
}

// An argument as Holvex passes it through: pointer-sized, pointers and numbers alike.
template <typename T>
VArg arg(T value) {
  // Pointers are reinterpreted into VArg and numbers converted, matching how Holvex passes every
  // argument as pointer-sized.
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<VArg>(value);
  } else {
    return static_cast<VArg>(value);
  }
}

template <typename Fn, typename... Args>
auto call(const char* name, Args... args) {
  return plugin().get<Fn>(name)(arg(args)...);
}

VArg text(const char* s) { return reinterpret_cast<VArg>(s); }
template <typename T>
VArg out(T* p) {
  return reinterpret_cast<VArg>(p);
}

// Twenty arguments: channel, a2, model, fourcc, width, height, fps, keySeconds, audio, then eleven
// zeros for a10..a16, notifyWindow, a18, a19 and the last zero.
int32_t connect(int channel, const char* model, std::uint32_t fourcc, int width, int height,
                int fps, int keySeconds, bool audio) {
  return plugin().get<VConnectFn>("VConnect")(channel, 0, text(model), fourcc, width, height, fps,
                                              keySeconds, audio ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              0, 0, 0);
}

std::uint32_t framesMade(int channel) {
  // The answer is ignored. frames starts at 0, so a call that writes nothing reads as no frames
  // made.
  std::uint32_t frames = 0;
  std::int64_t lastMs = 0;
  call<VGetDeviceInfoFn>("VGetDeviceInfo", channel, out(&frames), out(&lastMs), 0);
  return frames;
}

// Polls every 5 ms. Callers that wait on Qt messages pump events inside done.
bool waitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads all of the command's standard output. status gets the exit code, or -1 when the command
// did not exit normally. Trailing newlines are trimmed so single values compare directly.
std::string run(const std::string& command, int* status = nullptr) {
  std::string result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.append(buffer.data(), n);
  const int rc = ::pclose(pipe);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

// Prints one field of the selected stream with no key or section; the output is empty when the
// file has no such stream, which is how the audio check expects "".
std::string probe(const std::string& file, const char* stream, const char* field) {
  return run(std::string("ffprobe -v error -select_streams ") + stream + " -show_entries stream=" +
             field + " -of default=nw=1:nk=1 '" + file + "'");
}

// -count_frames decodes the whole stream to count it. An empty answer gives -1; other non-numeric
// output makes stoi throw.
int countFrames(const std::string& file) {
  const std::string n = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of default=nw=1:nk=1 '" + file + "'");
  return n.empty() ? -1 : std::stoi(n);
}

double durationSeconds(const std::string& file) {
  const std::string d = run("ffprobe -v error -show_entries format=duration "
                            "-of default=nw=1:nk=1 '" + file + "'");
  return d.empty() ? -1.0 : std::stod(d);
}

// True when ffmpeg decodes the whole file with no message other than its notes on the layout:
// the zero bytes behind the format look like H.264 codec data without a start code, and the
// parameter sets stored as samples of their own carry no picture. The output keeps the file's
// time base: the rate Quenda measures is fractional (46 frames in 3 s), and retiming to whole
// frames per second would put two frames on one tick and make ffmpeg complain of its own dts.
bool decodesCleanly(const std::string& file, std::string* messages) {
  int status = 0;
  *messages =
      run("ffmpeg -nostdin -v error -i '" + file + "' -enc_time_base -1 -f null - 2>&1", &status);
  // Every non-empty line of ffmpeg's output must contain one of these notes, and the exit status
  // must be 0.
  static const char* const kLayoutNotes[] = {
      "No start code is found", "Last message repeated", "missing picture in access unit",
      "no frame!", "Invalid data found when processing input"};
  std::size_t pos = 0;
  while (pos < messages->size()) {
    std::size_t end = messages->find('\n', pos);
    if (end == std::string::npos) end = messages->size();
    const std::string line = messages->substr(pos, end - pos);
    bool known = line.empty();
    for (const char* note : kLayoutNotes) known = known || line.find(note) != std::string::npos;
    if (!known) return false;
    pos = end + 1;
  }
  return status == 0;
}

// A fresh folder for recordings, removed afterwards unless HOLVEX_DEMO_KEEP is set (to look
// at the files of a failed run).
class TempDir {
 public:
  // dir_ is constructed before this body runs, so keep() applies to the folder just made.
  TempDir() {
    if (std::getenv("HOLVEX_DEMO_KEEP")) dir_.keep();
  }
  const std::string& path() const { return path_; }

 private:
  norvik::test::TempDir dir_{"holvex-demo"};
  // Initialised after dir_, because members are initialised in declaration order.
  std::string path_ = dir_.str();
};

// Starts a recording into `dir`; answers VBeginRecord's result and the file's path.
std::pair<int32_t, std::string> beginRecord(int channel, const std::string& dir) {
  // The buffer must hold QND_PATH_BUFFER_SIZE bytes because VBeginRecord rewrites it with the
  // file's full path. The folder is passed with its trailing '/', and preRecord is 0.
  std::array<char, QND_PATH_BUFFER_SIZE> path{};
  std::snprintf(path.data(), path.size(), "%s/", dir.c_str());
  const int32_t result = call<VBeginRecordFn>("VBeginRecord", channel, path.data(), 0, 0, 0, 0);
  return {result, std::string(path.data())};
}

// ---- Recording in real time, one row per codec ----

struct CodecCase {
  const char* name;
  std::uint32_t fourcc;  // as passed to VConnect
  int width;             // as passed; 0 = the default 352x288
  int height;
  int fps;  // as passed; 0 = the default 10
  int keySeconds;
  bool audio;
  const char* codec;  // ffprobe's name
  // The file* fields are what ffprobe must find: the size, frame rate and key interval the driver
  // actually uses.
  int fileWidth;
  int fileHeight;
  int fileFps;
  int fileKeySeconds;
};

// The Defaults row passes all zeros and expects the documented defaults: H.264, 352x288, 10 fps, a
// key frame every 2 s.
const CodecCase kCodecCases[] = {
    {"H264", kH264, 352, 288, 10, 1, true, "h264", 352, 288, 10, 1},
    {"MPG4", kMpg4, 176, 144, 15, 1, false, "mpeg4", 176, 144, 15, 1},
    {"MJPG", kMjpg, 704, 576, 5, 1, true, "mjpeg", 704, 576, 5, 1},
    {"Defaults", 0, 0, 0, 0, 0, false, "h264", 352, 288, 10, 2},
};

// Makes googletest print a parameter by its row name.
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class DemoRecording : public ::testing::TestWithParam<CodecCase> {};

TEST_P(DemoRecording, ThreeSecondsMakeAFileFFmpegReads) {
  const CodecCase& c = GetParam();
  const int channel = 3;
  TempDir dir;
  ASSERT_EQ(connect(channel, "DVR-DEMO", c.fourcc, c.width, c.height, c.fps, c.keySeconds, c.audio),
            1);
  // Waits for the first frame so the channel's thread is running before recording starts.
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= 1; }));
  const std::uint32_t before = framesMade(channel);
  const auto [result, file] = beginRecord(channel, dir.path());
  ASSERT_EQ(result, 1);
  // Three seconds of frames: the H264 row wants 30 more than before.
  const std::uint32_t wanted = before + 3 * static_cast<std::uint32_t>(c.fileFps);
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= wanted; }));
  const auto made = static_cast<int>(framesMade(channel) - before);
  EXPECT_EQ(call<VEndRecordFn>("VEndRecord", channel), 1);
  // Closing the slot finalises the file.
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 1);

  EXPECT_EQ(probe(file, "v:0", "codec_name"), c.codec);
  EXPECT_EQ(probe(file, "v:0", "width"), std::to_string(c.fileWidth));
  EXPECT_EQ(probe(file, "v:0", "height"), std::to_string(c.fileHeight));
  // The file starts with the group of pictures running when recording began.
  const int frames = countFrames(file);
  // Up to two frames may be lost at the edges. The upper bound allows one whole group of pictures
  // plus 3 more, because the file begins with the group that was running: 30 + 10 * 1 + 3 = 43 for
  // the H264 row.
  EXPECT_GE(frames, made - 2);
  EXPECT_LE(frames, made + c.fileFps * c.fileKeySeconds + 3);
  // PCM audio reaches the file as GSM 6.10, which ffprobe calls gsm_ms. Without audio there is no
  // stream and the probe is empty.
  EXPECT_EQ(probe(file, "a:0", "codec_name"), c.audio ? "gsm_ms" : "");
  std::string messages;
  EXPECT_TRUE(decodesCleanly(file, &messages)) << messages;
}

// Names each instance after its row, e.g.
// Codecs/DemoRecording.ThreeSecondsMakeAFileFFmpegReads/MJPG.
INSTANTIATE_TEST_SUITE_P(Codecs, DemoRecording, ::testing::ValuesIn(kCodecCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Simulated clock ----

std::atomic<std::int64_t> g_fakeNow{0};
// The driver's threads call this concurrently with the test's stores, hence the atomic.
std::int64_t fakeNow() { return g_fakeNow.load(); }

TEST(DemoClock, SixtySimulatedSecondsRecordSixtySecondsOfVideo) {
  constexpr std::int64_t kStart = 1700000000;
  constexpr int kSeconds = 60;
  constexpr int kFps = 10;
  const int channel = 20;
  TempDir dir;
  const auto setClock = plugin().get<void (*)(DemoClock)>("DemoSetClock");
  g_fakeNow.store(kStart);
  // The clock is set before VConnect, so the connect time is kStart.
  setClock(&fakeNow);
  // Back to real time however the test ends, for the tests after it.
  const std::unique_ptr<void, std::function<void(void*)>> realTime(
      reinterpret_cast<void*>(1), [&](void*) { setClock(nullptr); });
  ASSERT_EQ(connect(channel, "DVR-DEMO", kH264, 352, 288, kFps, 1, true), 1);
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= 1; }));
  const auto [result, file] = beginRecord(channel, dir.path());
  ASSERT_EQ(result, 1);

  const auto realStart = std::chrono::steady_clock::now();
  for (int s = 1; s <= kSeconds; ++s) {
    // After second s, frames 0..s*10 exist: 11 after the first second, 601 after the sixtieth.
    g_fakeNow.store(kStart + s);
    // Frame k is made once the clock reaches k / fps seconds after the connection.
    ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= std::uint32_t(s * kFps + 1); }))
        << "second " << s;
  }
  const double realSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
  // Exactly 601 frames: none was made ahead of the clock.
  EXPECT_EQ(framesMade(channel), std::uint32_t(kSeconds * kFps + 1)) << "ran ahead of the clock";
  std::int64_t lastMs = 0;
  call<VGetDeviceInfoFn>("VGetDeviceInfo", channel, 0, out(&lastMs), 0);
  // Frame 600 is 600 * 100 ms after kStart, which is kStart + 60 s, in milliseconds.
  EXPECT_EQ(lastMs, (kStart + kSeconds) * 1000);
  EXPECT_EQ(call<VEndRecordFn>("VEndRecord", channel), 1);
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 1);
  // Stores the real time taken in googletest's report, alongside the test result.
  RecordProperty("real_seconds", std::to_string(realSeconds));

  // Named after the simulated local time of its first frame.
  const std::time_t start = kStart;
  // The expected name is built from the local time of kStart, the same time base the simulated
  // clock drives.
  std::tm local{};
  localtime_r(&start, &local);
  char name[32] = {};
  std::strftime(name, sizeof name, "%Y%m%d%H%M%S21.avi", &local);
  EXPECT_EQ(file, dir.path() + "/" + name);
  EXPECT_NEAR(countFrames(file), kSeconds * kFps + 1, 3);
  // Sixty simulated seconds must be sixty seconds of file, however little real time passed.
  EXPECT_NEAR(durationSeconds(file), kSeconds, 1.5);
  std::string messages;
  EXPECT_TRUE(decodesCleanly(file, &messages)) << messages;
}

// ---- Device search and probe ----

class Inbox : public QObject, public platform::MessageTarget {
 public:
  // Records every message delivered to its handle, in arrival order, for comparison with the
  // expected list.
  Inbox() : MessageTarget(this) {}
  platform::LResult windowProc(platform::Msg msg, platform::WParam w, platform::LParam l) override {
    messages.push_back({msg, w, l});
    return 0;
  }
  struct Message {
    platform::Msg msg;
    platform::WParam w;
    platform::LParam l;
    bool operator==(const Message&) const = default;
  };
  std::vector<Message> messages;
};

TEST(DemoSearch, GoPostsTwoDevicesThenDone) {
  Inbox inbox;
  // VDBegin answers the driver id 0.
  EXPECT_EQ(call<VDBeginFn>("VDBegin", inbox.handle()), 0);
  EXPECT_EQ(call<VDGoFn>("VDGo", 5000), 1);
  ASSERT_TRUE(waitUntil([&] {
    // Posted messages arrive only when this thread processes Qt events, so the wait pumps them.
    QCoreApplication::processEvents();
    return inbox.messages.size() >= 3;
  }));
  const std::vector<Inbox::Message> expected = {
      {WM_VDFOUND, 0, 0}, {WM_VDFOUND, 1, 0}, {WM_VDDONE, 0, 0}};
  EXPECT_EQ(inbox.messages, expected);

  // After VDEnd the driver has no window to report to.
  EXPECT_EQ(call<VDEndFn>("VDEnd"), 1);
  // With no window remembered, VDGo answers 0 and posts nothing, so the inbox stays at three
  // messages.
  EXPECT_EQ(call<VDGoFn>("VDGo", 5000), 0);
  QCoreApplication::processEvents();
  EXPECT_EQ(inbox.messages.size(), 3u);
}

TEST(DemoSearch, GetCopiesWithinTheGivenLengths) {
  struct Case {
    int device;
    int32_t capacity;
    int32_t answer;
    const char* name;  // expected textA
    const char* address;
  };
  // Capacity 5 cuts the name to "Demo" plus its zero; capacity 1 leaves only the zero. Devices 2
  // and -1 are refused and leave every output as it was.
  const Case cases[] = {
      {0, VD_TEXT_SIZE, 1, "Demo camera 1", "192.0.2.11"},
      {1, VD_TEXT_SIZE, 1, "Demo camera 2", "192.0.2.12"},
      {0, 5, 1, "Demo", "192."},
      {0, 1, 1, "", ""},
      {2, VD_TEXT_SIZE, 0, "", ""},
      {-1, VD_TEXT_SIZE, 0, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "device " << c.device << " capacity " << c.capacity);
    // One byte more than the capacity, to see that nothing is written behind it.
    std::array<char, VD_TEXT_SIZE + 1> a{}, b{}, m{};
    a.fill('#');
    b.fill('#');
    m.fill('#');
    // The first byte is zeroed so an untouched buffer reads as "", and the '#' at index capacity
    // shows any write past the limit.
    a[0] = b[0] = m[0] = '\0';
    int32_t lengthA = c.capacity, lengthB = c.capacity, lengthC = c.capacity;
    int32_t port = -1, inputs = -1;
    EXPECT_EQ(plugin().get<VDGetFn>("VDGet")(c.device, out(a.data()), out(&lengthA), out(b.data()),
                                             out(&lengthB), out(m.data()), out(&lengthC),
                                             out(&port), out(&inputs)),
              c.answer);
    EXPECT_STREQ(a.data(), c.name);
    EXPECT_STREQ(b.data(), c.address);
    EXPECT_EQ(a[static_cast<std::size_t>(c.capacity)], '#');
    EXPECT_EQ(b[static_cast<std::size_t>(c.capacity)], '#');
    if (c.answer == 1) {
      // The reported length is that of the copied, possibly cut, text: 4 for capacity 5.
      EXPECT_EQ(lengthA, static_cast<int32_t>(std::strlen(c.name)));
      // The model is cut the same way: capacity 1 gives "".
      EXPECT_EQ(std::string(m.data()), std::string("DEMO").substr(0, std::size_t(c.capacity - 1)));
      EXPECT_EQ(port, 80);
      EXPECT_EQ(inputs, 1);
    } else {
      EXPECT_EQ(port, -1);
    }
  }
}

TEST(DemoSearch, DetectSetsTheResultWordForDemoModelsOnly) {
  const struct {
    const char* model;
    int32_t answer;
    int32_t word;
  } cases[] = {{"DVR-DEMO", 1, 1}, {"x-y-demo", 1, 1}, {"DEMO", 1, 1},
               {"DVR-A1", 0, 0},   {"DEMO-A1", 0, 0},  {"", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    int32_t word = 0;
    EXPECT_EQ(call<VDetectDeviceFn>("VDetectDevice", 0, 0, 0, 0, text(c.model), out(&word), 0, 0),
              c.answer);
    EXPECT_EQ(word, c.word);
  }
}

// ---- Snapshots ----

TEST(DemoSnapshot, SavedAndCopiedPicturesAreBmpsOfTheFrameSize) {
  const int channel = 7;
  TempDir dir;
  ASSERT_EQ(connect(channel, "DVR-DEMO", kMjpg, 176, 144, 10, 1, false), 1);
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= 1; }));

  const std::string file = dir.path() + "/snap.bmp";
  EXPECT_EQ(call<VSaveSnapShotFn>("VSaveSnapShot", channel, text(file.c_str())), 1);
  // identify must see the frame size and ImageMagick's BMP3 format.
  EXPECT_EQ(run("identify -format '%w %h %m' '" + file + "'"), "176 144 BMP3");
  // A folder that does not exist makes the write fail, and the call answers 0.
  EXPECT_EQ(call<VSaveSnapShotFn>("VSaveSnapShot", channel, text("/nonexistent/dir/x.bmp")), 0);

  // At 176 pixels a row is 528 bytes, already a multiple of 4, so there is no padding: 54 + 76032
  // = 76086 bytes.
  constexpr int32_t kImageBytes = 14 + 40 + 176 * 3 * 144;
  // The 16 spare bytes filled with 0xEE reveal any write beyond the image.
  std::vector<std::uint8_t> buffer(kImageBytes + 16, 0xEE);
  int32_t size = 100;
  EXPECT_EQ(call<VGetSnapShotFn>("VGetSnapShot", channel, out(buffer.data()), out(&size)), 0);
  EXPECT_EQ(size, kImageBytes) << "a buffer too small learns the size it needs";
  EXPECT_EQ(buffer[0], 0xEE) << "and gets nothing";
  size = static_cast<int32_t>(buffer.size());
  EXPECT_EQ(call<VGetSnapShotFn>("VGetSnapShot", channel, out(buffer.data()), out(&size)), 1);
  EXPECT_EQ(size, kImageBytes);
  EXPECT_EQ(std::memcmp(buffer.data(), "BM", 2), 0);
  EXPECT_EQ(buffer[static_cast<std::size_t>(kImageBytes)], 0xEE);
  // A null size pointer is refused.
  EXPECT_EQ(call<VGetSnapShotFn>("VGetSnapShot", channel, out(buffer.data()), 0), 0);

  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 1);
  size = static_cast<int32_t>(buffer.size());
  // After VDisconnect there is no picture to copy or save.
  EXPECT_EQ(call<VGetSnapShotFn>("VGetSnapShot", channel, out(buffer.data()), out(&size)), 0);
  EXPECT_EQ(call<VSaveSnapShotFn>("VSaveSnapShot", channel, text(file.c_str())), 0);
}

// ---- Connection life cycle ----

TEST(DemoConnect, DisconnectStopsTheCameraAndClosesItsSlot) {
  const int channel = 129;
  using AddFrameFn = int32_t (*)(uint32_t, const unsigned char*, int32_t, int32_t);
  const auto addFrame = plugin().get<AddFrameFn>("QND_AddFrame");
  const unsigned char byte = 0;
  // A lower-case model with every other value 0 connects with the defaults. The highest channel,
  // 129, is used.
  ASSERT_EQ(connect(channel, "dvr-demo", 0, 0, 0, 0, 0, true), 1);
  // Two frames show the channel's thread is running.
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= 2; }));
  EXPECT_EQ(connect(channel, "DVR-DEMO", 0, 0, 0, 0, 0, false), 0) << "already connected";
  int32_t width = 0, height = 0;
  EXPECT_EQ(call<VGetResolutionFn>("VGetResolution", channel, out(&width), out(&height)), 1);
  EXPECT_EQ(width, 352);
  EXPECT_EQ(height, 288);

  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 1);
  // Quenda refuses a frame, so VDisconnect closed the slot and did not just stop the thread.
  EXPECT_EQ(addFrame(channel, &byte, 1, 1), 0) << "the slot is closed";
  std::uint32_t frames = 99;
  // Not connected: answers 0, whatever frames holds.
  EXPECT_EQ(call<VGetDeviceInfoFn>("VGetDeviceInfo", channel, out(&frames), 0, 0), 0);
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 0);
  EXPECT_EQ(call<VSetRecordFn>("VSetRecord", channel, 1), 0);
  EXPECT_EQ(call<VEndRecordFn>("VEndRecord", channel), 0);
  // A valid folder, so only the closed channel causes the 0.
  char path[QND_PATH_BUFFER_SIZE] = "/tmp/";
  EXPECT_EQ(call<VBeginRecordFn>("VBeginRecord", channel, path, 0, 0, 0, 0), 0);

  // The slot can be had again.
  ASSERT_EQ(connect(channel, "DVR-DEMO", kMpg4, 176, 144, 5, 1, false), 1);
  // VDisconnectAll also releases channel 129, so a second VDisconnect finds nothing.
  EXPECT_EQ(call<VDisconnectAllFn>("VDisconnectAll"), 1);
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 0);
}

TEST(DemoConnect, RefusesWhatItCannotMake) {
  const struct {
    const char* what;
    int channel;
    const char* model;
    std::uint32_t fourcc;
    int width, height, fps, keySeconds;
  } cases[] = {
      {"channel 130", 130, "DVR-DEMO", kH264, 352, 288, 10, 1},
      {"negative channel", -1, "DVR-DEMO", kH264, 352, 288, 10, 1},
      {"other model", 5, "DVR-A1", kH264, 352, 288, 10, 1},
      {"no model", 5, nullptr, kH264, 352, 288, 10, 1},
      {"other fourcc", 5, "DVR-DEMO", 0x44495658 /* XVID */, 352, 288, 10, 1},
      {"odd width", 5, "DVR-DEMO", kH264, 351, 288, 10, 1},
      {"only a height", 5, "DVR-DEMO", kH264, 0, 288, 10, 1},
      {"huge", 5, "DVR-DEMO", kH264, 4096, 4096, 10, 1},
      {"31 fps", 5, "DVR-DEMO", kH264, 352, 288, 31, 1},
      {"negative fps", 5, "DVR-DEMO", kH264, 352, 288, -1, 1},
      {"61 s key interval", 5, "DVR-DEMO", kH264, 352, 288, 10, 61},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(connect(c.channel, c.model, c.fourcc, c.width, c.height, c.fps, c.keySeconds, false),
              0);
  }
  // Channel 5 must still be free, so none of the refused cases connected.
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", 5), 0);
}

TEST(DemoConnect, BeginRecordPassesQuendaRefusals) {
  const int channel = 9;
  // 400x300 is even and in range, so VConnect accepts it; only Quenda refuses it when recording
  // starts.
  ASSERT_EQ(connect(channel, "DVR-DEMO", kH264, 400, 300, 10, 1, false), 1);
  ASSERT_TRUE(waitUntil([&] { return framesMade(channel) >= 1; }));
  char path[QND_PATH_BUFFER_SIZE] = "/tmp/";
  EXPECT_EQ(call<VBeginRecordFn>("VBeginRecord", channel, path, 0, 0, 0, 0), QND_ERR_VIDEO_FORMAT)
      << "Quenda has no frame format 400 pixels wide";
  // A null path gives QND_ERR_FILE.
  EXPECT_EQ(call<VBeginRecordFn>("VBeginRecord", channel, 0, 0, 0, 0, 0), QND_ERR_FILE);
  EXPECT_EQ(call<VDisconnectFn>("VDisconnect", channel), 1);
}

}  // namespace

int main(int argc, char** argv) {
  // The Qt application object must exist before Inbox takes part in message delivery.
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!plugin().loaded()) return 1;
  // Holvex initialises the writer before it calls any driver.
  plugin().get<int32_t (*)()>("QND_Initial")();
  return RUN_ALL_TESTS();
}
