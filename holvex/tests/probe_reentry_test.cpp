// Calls that reach Holvex while VDetectDevice probes: the event loop that keeps the "Please
// Wait" window going also serves the host's timers and messages, so they arrive while a helper
// thread is inside a driver's probe. They are refused, reach no driver and unload nothing;
// once the probe has returned everything works as before.
#include <QCoreApplication>
#include <QTimer>

#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "holvex/tests/holvex_fixture.h"

namespace holvex_test {
namespace {

constexpr int32_t kProbeResult = 66;  // the gated driver's VDetectDevice answer
constexpr int32_t kProbeWord = 5;     // and what it leaves in the result word
constexpr int32_t kGatedResult = 44;  // its other calls
constexpr int32_t kRecResult = 77;    // the recording driver

// Driver 0 ("gated.so", models ending in G) holds its probe until the gate file exists;
// driver 1 ("rec.so", models ending in R) logs every call. Channel 3 is bound to rec.so,
// channel 4 to gated.so.
class ProbeReentryTest : public HolvexTest {
 protected:
  void SetUp() override {
    HolvexTest::SetUp();
    installDriver(GATED_PROBE_DRIVER, "gated.so");
    installRecorder("rec.so");
    writeIni("[main]\nCount=2\n0=gated.so\n1=rec.so\n[type]\nG=0\nR=1\n");
    setenv("HOLVEX_TEST_PROBE_GATE", gate().c_str(), 1);
    ASSERT_EQ(VInitial(host_.arg(), 0, 0, 0), 1);
    ASSERT_EQ(connect(3, "CAM-R"), kRecResult);
    ASSERT_EQ(connect(4, "CAM-G"), kGatedResult);
    host_.setGeometry(100, 100, 640, 480);
    host_.show();
    clearLog();
  }

  std::string gate() const { return home() + "probe-may-end"; }

  int32_t connect(VArg channel, const char* model) {
    return VConnect(channel, 0, str(model), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host_.arg(), 0,
                    0);
  }

  int32_t detect(int32_t& word, VArg byModel, const char* model, PlatformHandle parent) {
    return VDetectDevice(1, 2, 3, 4, str(model), reinterpret_cast<VArg>(&word), 7, byModel, parent,
                         str("Probing"), 0);
  }

  HostWindow host_;
};

TEST_F(ProbeReentryTest, HostCallsDuringAProbeAreRefusedAndUnloadNothing) {
  int32_t nestedWord = 123;
  VArg text = 0;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"VDetectDevice with window", [&] { return detect(nestedWord, 1, "CAM-G", host_.handle()); }},
      {"VDetectDevice every driver", [&] { return detect(nestedWord, 0, "CAM-R", 0); }},
      {"VConnect", [&] { return connect(5, "CAM-R"); }},
      {"VConnect unknown model", [&] { return connect(6, "CAM-ZZ"); }},
      {"VGetJPEG on the probing driver", [] { return VGetJPEG(4, 0, 0); }},
      {"VBeginRecord", [] { return VBeginRecord(3, 1, 2, 3, 4, 5); }},
      {"VBeginRecord unbound", [] { return VBeginRecord(9, 1, 2, 3, 4, 5); }},  // 0, not -1
      {"VGetPTZStatus", [] { return VGetPTZStatus(str("CAM-R"), 0, 0, 0, 0); }},
      {"VInitSysInfo", [] { return VInitSysInfo(str("CAM-R"), 0, 0, 0, 0); }},
      {"VDGet", [&] { return VDGet(0, text, 0, 0, 0, 0, 0, 0, 0); }},
      {"VInitial", [&] { return VInitial(host_.arg(), 0, 0, 0); }},
      {"VDisconnect",
       [] {
         VDisconnect(3);
         return 0;
       }},
      {"VDisconnectAll",
       [] {
         VDisconnectAll();
         return 0;
       }},
      {"VSetHWnd",
       [] {
         VSetHWnd(9);
         return 0;
       }},
      {"VDBegin",
       [&] {
         VDBegin(host_.arg());
         return 0;
       }},
      {"VDEnd",
       [] {
         VDEnd();
         return 0;
       }},
      {"VRelease",
       [] {
         VRelease();
         return 0;
       }},
  };
  const std::string probeLine = "gated.so VDetectDevice \"CAM-G\" other busy=0";

  // The host's own timer; the probe's event loop serves it once the probe is in the driver.
  bool fired = false;
  std::vector<std::pair<std::string, int32_t>> answers;
  std::vector<std::string> logDuringProbe;
  QTimer hostTimer;
  hostTimer.setInterval(10);
  QObject::connect(&hostTimer, &QTimer::timeout, [&] {
    if (fired || log() != std::vector<std::string>{probeLine}) return;
    fired = true;
    for (const auto& [name, call] : calls) answers.emplace_back(name, call());
    logDuringProbe = log();
    std::ofstream(gate()) << "go";
  });
  hostTimer.start();
  int32_t word = 0;
  EXPECT_EQ(detect(word, 1, "CAM-G", host_.handle()), kProbeResult);
  hostTimer.stop();
  EXPECT_EQ(word, kProbeWord);

  ASSERT_TRUE(fired) << "the host's timer never ran during the probe";
  for (const auto& [name, result] : answers) {
    EXPECT_EQ(result, 0) << name;
  }
  EXPECT_EQ(nestedWord, 123);
  // Only the probe itself reached a driver: no nested probe, channel call, release or unload.
  EXPECT_EQ(logDuringProbe, std::vector<std::string>{probeLine});
  EXPECT_EQ(log(), (std::vector<std::string>{probeLine, "gated.so VDetectDevice-end other"}));
  QCoreApplication::processEvents();
  EXPECT_TRUE(host_.messages.empty());  // neither WM_VNOTYPE nor WM_VDDONE

  // Afterwards: the bindings are as they were, a new probe and the release run normally, and
  // the release unloads each driver after its VRelease.
  clearLog();
  EXPECT_EQ(VBeginRecord(3, 1, 2, 3, 4, 5), kRecResult);
  EXPECT_EQ(VGetJPEG(4, 0, 0), kGatedResult);
  word = 0;
  EXPECT_EQ(detect(word, 1, "CAM-G", host_.handle()), kProbeResult);
  EXPECT_EQ(word, kProbeWord);
  VRelease();
  EXPECT_EQ(VGetJPEG(4, 0, 0), 0);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "rec.so VBeginRecord 3 1 2 3 4 5",
                       "gated.so VGetJPEG 4 main busy=0",
                       probeLine,
                       "gated.so VDetectDevice-end other",
                       "gated.so VRelease main busy=0",
                       "gated.so unload main busy=0",
                       "rec.so VRelease",
                   }));
}

}  // namespace
}  // namespace holvex_test
