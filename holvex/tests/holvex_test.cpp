// Tests of the driver table and the call forwarding through the exports, as a host calls
// them: configuration, damaged drivers, initial order, routing, channel bindings, refusals,
// release.
#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "holvex/tests/holvex_fixture.h"

namespace holvex_test {
namespace {

// Equals the recording driver's kResult. Holvex's own refusals are 0 or -1, so the two cannot be
// confused.
constexpr int32_t kDriverResult = 77;  // what the recording driver answers

using ForwardingTest = HolvexTest;

// Two recording drivers: models ending in A1 go to rec_a, B2 to rec_b.
class TwoDriverTest : public HolvexTest {
 protected:
  // Table index 0 serves models ending in A1 and index 1 serves B2. VInitial runs here, and the
  // log is cleared afterwards so each test sees only its own calls.
  void SetUp() override {
    HolvexTest::SetUp();
    setUpRecorders({"rec_a.so", "rec_b.so"}, "A1=0\nB2=1\n");
    ASSERT_EQ(VInitial(11, 12, 13, 14), 1);
    clearLog();
  }

  // Connects `channel` to the driver of `model` and forgets the log.
  void connect(VArg channel, const char* model) {
    // host_.arg() is the seventeenth argument, the window to which Holvex posts WM_VNOTYPE for an
    // unknown model.
    ASSERT_EQ(VConnect(channel, 2, str(model), 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                       host_.arg(), 18, 19),
              kDriverResult);
    clearLog();
  }

  // A fixture member, so its handle stays valid through the whole test and the VRelease in
  // TearDown.
  HostWindow host_;
};

TEST_F(TwoDriverTest, VConnectPassesNineteenArgumentsAndAZero) {
  EXPECT_EQ(VConnect(5, 102, str("CAM-B2"), 104, 105, 106, 107, 108, 109, 110, 111, 112, 113, 114,
                     115, 116, host_.arg(), 118, 119),
            kDriverResult);
  // The nineteen values arrive unchanged and in order, followed by a twentieth logged as 0.
  const std::string expected = "rec_b.so VConnect 5 102 \"CAM-B2\" 104 105 106 107 108 109 110 " +
                               std::string("111 112 113 114 115 116 ") +
                               std::to_string(host_.arg()) + " 118 119 0";
  EXPECT_EQ(log(), std::vector<std::string>{expected});
}

// After channel 7 is bound to rec_b, each case must produce exactly one log line in rec_b with the
// same arguments. Cases marked hasResult also check that the driver's 77 comes back.
TEST_F(TwoDriverTest, ChannelCallsReachTheBoundDriverUnchanged) {
  connect(7, "X-B2");
  struct Case {
    const char* name;
    std::function<int32_t()> call;  // answers the export's result (0 for "None")
    bool hasResult;
    std::string logged;
  };
  const std::vector<Case> cases = {
      {"VGetJPEG", [] { return VGetJPEG(7, 21, 22); }, true, "VGetJPEG 7 21 22"},
      {"VGetBMP", [] { return VGetBMP(7, 1, 2, 3, 4, 5, 6); }, true, "VGetBMP 7 1 2 3 4 5 6"},
      {"VGetBMPRGB", [] { return VGetBMPRGB(7, 1, 2, 3, 4, 5); }, true, "VGetBMPRGB 7 1 2 3 4 5"},
      {"VBeginDecode", [] { return VBeginDecode(7, 31); }, true, "VBeginDecode 7 31"},
      {"VEndDecode",
       [] {
         VEndDecode(7, 32);
         return 0;
       },
       false, "VEndDecode 7 32"},
      {"VRead",
       [] {
         // VRead reaches the driver's VSync entry, so its expected log line is "VSync 7".
         VRead(7);
         return 0;
       },
       false, "VSync 7"},
      {"VSync",
       [] {
         VSync(7);
         return 0;
       },
       false, "VSync 7"},
      {"VSetDisplayHWnd",
       [] {
         VSetDisplayHWnd(7, 4242);
         return 0;
       },
       false, "VSetDisplayHWnd 7 4242"},
      {"VSetAudioVolume",
       [] {
         VSetAudioVolume(7, -3);
         return 0;
       },
       false, "VSetAudioVolume 7 -3"},
      {"VBeginRecord", [] { return VBeginRecord(7, 1, 2, 3, 4, 5); }, true,
       "VBeginRecord 7 1 2 3 4 5"},
      {"VEndRecord",
       [] {
         VEndRecord(7);
         return 0;
       },
       false, "VEndRecord 7"},
      {"VMoveCamera", [] { return VMoveCamera(7, 1, 2, 3); }, true, "VMoveCamera 7 1 2 3"},
      {"VGetResolution",
       [] {
         VGetResolution(7, 8, 9);
         return 0;
       },
       false, "VGetResolution 7 8 9"},
      {"VGetSnapShot", [] { return VGetSnapShot(7, 8, 9); }, true, "VGetSnapShot 7 8 9"},
      {"VSaveSnapShot",
       [] {
         VSaveSnapShot(7, 8);
         return 0;
       },
       false, "VSaveSnapShot 7 8"},
      {"VSetRecord",
       [] {
         VSetRecord(7, 1);
         return 0;
       },
       false, "VSetRecord 7 1"},
      {"VBeginTalk",
       [] {
         VBeginTalk(7);
         return 0;
       },
       false, "VBeginTalk 7"},
      {"VEndTalk",
       [] {
         VEndTalk(7);
         return 0;
       },
       false, "VEndTalk 7"},
      {"VCheckTalk", [] { return VCheckTalk(7); }, true, "VCheckTalk 7"},
      {"VSetDo",
       [] {
         VSetDo(7, 1, 0);
         return 0;
       },
       false, "VSetDo 7 1 0"},
      {"VSendPTZCommand",
       [] {
         VSendPTZCommand(7, 1, 2, 3, 4);
         return 0;
       },
       false, "VSendPTZCommand 7 1 2 3 4"},
      {"VGetDeviceInfo", [] { return VGetDeviceInfo(7, 1, 2, 3); }, true, "VGetDeviceInfo 7 1 2 3"},
      {"VSetStream",
       [] {
         VSetStream(7, 2);
         return 0;
       },
       false, "VSetStream 7 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is cleared per case, so each check sees only that one forwarded call.
    clearLog();
    const int32_t result = c.call();
    if (c.hasResult) {
      EXPECT_EQ(result, kDriverResult);
    }
    EXPECT_EQ(log(), std::vector<std::string>{"rec_b.so " + c.logged});
  }

  // Disconnected, the channel reaches no driver any more.
  clearLog();
  // VDisconnect still reaches rec_b and then drops the binding. Afterwards a channel call answers
  // 0, VBeginRecord answers -1, and nothing is logged.
  VDisconnect(7);
  EXPECT_EQ(log(), std::vector<std::string>{"rec_b.so VDisconnect 7"});
  clearLog();
  EXPECT_EQ(VGetJPEG(7, 1, 2), 0);
  EXPECT_EQ(VBeginRecord(7, 1, 2, 3, 4, 5), -1);
  EXPECT_TRUE(log().empty());
}

// Matching ignores case: "b2" goes to rec_b. "X-Y-B2" shows that the part after the last dash
// counts. For this model-routed export, NOPE, whose type matches nothing, falls back to table
// index 0.
TEST_F(TwoDriverTest, ModelSuffixChoosesTheDriver) {
  struct Case {
    const char* model;
    const char* driver;
  };
  const Case cases[] = {
      {"IPCAM-A1", "rec_a.so"}, {"A1", "rec_a.so"},  {"b2", "rec_b.so"},
      {"X-Y-B2", "rec_b.so"},   {"A1-", "rec_a.so"}, {"NOPE", "rec_a.so"},  // default 0
      {"B2-A1", "rec_a.so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    clearLog();
    EXPECT_EQ(VGetStreamStatusNoID(str(c.model), 2, 3, 4), kDriverResult);
    EXPECT_EQ(log(), std::vector<std::string>{std::string(c.driver) + " VGetStreamStatusNoID \"" +
                                              c.model + "\" 2 3 4"});
  }
}

TEST_F(TwoDriverTest, UnknownModelPostsNoTypeToTheGivenWindow) {
  HostWindow other;
  // Checked with and without a dash before the unknown type.
  for (const char* model : {"CAM-ZZ", "ZZ"}) {
    SCOPED_TRACE(model);
    other.messages.clear();
    // Posts WM_VNOTYPE with the channel as wParam to the window given in this call, not to the
    // fixture's host_, then answers 0 without calling a driver.
    EXPECT_EQ(VConnect(9, 0, str(model), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, other.arg(), 0, 0),
              0);
    // The message is posted, not sent, so it arrives only once the event loop runs; waitFor spins
    // that loop.
    ASSERT_TRUE(waitFor([&] { return !other.messages.empty(); }));
    EXPECT_EQ(other.messages, std::vector<Message>{(Message{WM_VNOTYPE, 9, 0})});
    EXPECT_EQ(VBeginRecord(9, 1, 2, 3, 4, 5), -1);  // the channel is not bound
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(TwoDriverTest, TypeIndexOfNoLoadedDriverCountsAsUnknown) {
  // Q9 maps to index 9, but only two drivers are loaded. VConnect treats Q9 as unknown, and a
  // model-routed export refuses it with 0.
  writeIni("[main]\nCount=2\n0=rec_a.so\n1=rec_b.so\n[type]\nA1=0\nB2=1\nQ9=9\n");
  EXPECT_EQ(VConnect(3, 0, str("CAM-Q9"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host_.arg(), 0, 0),
            0);
  ASSERT_TRUE(waitFor([&] { return !host_.messages.empty(); }));
  EXPECT_EQ(host_.messages.front(), (Message{WM_VNOTYPE, 3, 0}));
  EXPECT_EQ(VGetPTZStatus(str("CAM-Q9"), 1, 2, 3, 4), 0);  // model-routed: refused
  EXPECT_TRUE(log().empty());
}

TEST_F(TwoDriverTest, EmptyOrNullModelIsRefusedWithoutMessage) {
  EXPECT_EQ(VConnect(3, 0, str(""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host_.arg(), 0, 0), 0);
  EXPECT_EQ(VConnect(3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host_.arg(), 0, 0), 0);
  EXPECT_EQ(VGetStreamStatus(0, 1, 2, 3, 4), 0);
  // Runs any message already posted, so the empty check below would catch a WM_VNOTYPE.
  QCoreApplication::processEvents();
  EXPECT_TRUE(host_.messages.empty());
  EXPECT_TRUE(log().empty());
}

// Channels run from 0 to 129. An in-range channel with no binding answers -1 from VBeginRecord, a
// channel outside the range answers 0, and VConnect refuses channel 130 with 0.
TEST_F(TwoDriverTest, BeginRecordAnswersByChannelState) {
  connect(4, "A1");
  EXPECT_EQ(VBeginRecord(4, 1, 2, 3, 4, 5), kDriverResult);
  EXPECT_EQ(VBeginRecord(5, 1, 2, 3, 4, 5), -1);   // never connected
  EXPECT_EQ(VBeginRecord(130, 1, 2, 3, 4, 5), 0);  // out of range
  EXPECT_EQ(VBeginRecord(-1, 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(VConnect(130, 0, str("A1"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  connect(129, "A1");  // the last channel exists
  EXPECT_EQ(VCheckTalk(129), kDriverResult);
}

TEST_F(TwoDriverTest, DigitalIoAndSystemInformationFollowTheirDriver) {
  // DIO and system-information calls go to the driver chosen by the last VBeginDIOByIP or
  // VInitSysInfo. Before either call, they go to table index 0.
  VSetDoByIP(1, 2);  // before any VBeginDIOByIP: driver 0
  EXPECT_EQ(VBeginDIOByIP(str("IO-B2"), 2, 3, 4, 5), kDriverResult);
  VSetDoByIP(6, 7);
  EXPECT_EQ(VGetDiByIP(8, 9), kDriverResult);
  VEndDIOByIP();
  VReleaseSysInfo();  // before any VInitSysInfo: driver 0
  EXPECT_EQ(VInitSysInfo(str("B2"), 2, 3, 4, 5), kDriverResult);
  EXPECT_EQ(VGetSysInfo(1, 2, 3), kDriverResult);
  EXPECT_EQ(VSetSysInfo(4, 5, 6), kDriverResult);
  EXPECT_EQ(VUpdateSysInfo(), kDriverResult);
  EXPECT_EQ(VUpgradeFirmware(7, 8), kDriverResult);
  // Still goes to rec_b, the driver chosen by the VInitSysInfo above.
  VReleaseSysInfo();
  // These three exports are routed by their own model argument, not by an earlier choice.
  EXPECT_EQ(VGetDeviceInfoByModel(str("M-B2"), 2, 3, 4, 5, 6, 7), kDriverResult);
  EXPECT_EQ(VGetPTZStatus(str("A1"), 2, 3, 4, 5), kDriverResult);
  EXPECT_EQ(VGetStreamStatus(str("B2"), 2, 3, 4, 5), kDriverResult);
  const std::vector<std::string> expected = {
      "rec_a.so VSetDoByIP 1 2",
      "rec_b.so VBeginDIOByIP \"IO-B2\" 2 3 4 5",
      "rec_b.so VSetDoByIP 6 7",
      "rec_b.so VGetDiByIP 8 9",
      "rec_b.so VEndDIOByIP",
      "rec_a.so VReleaseSysInfo",
      "rec_b.so VInitSysInfo \"B2\" 2 3 4 5 0",
      "rec_b.so VGetSysInfo 1 2 3",
      "rec_b.so VSetSysInfo 4 5 6",
      "rec_b.so VUpdateSysInfo",
      "rec_b.so VUpgradeFirmware 7 8",
      "rec_b.so VReleaseSysInfo",
      "rec_b.so VGetDeviceInfoByModel \"M-B2\" 2 3 4 5 6 7",
      "rec_a.so VGetPTZStatus \"A1\" 2 3 4 5",
      "rec_b.so VGetStreamStatus \"B2\" 2 3 4 5",
  };
  EXPECT_EQ(log(), expected);
}

TEST_F(TwoDriverTest, CallsToEveryDriverGoInTableOrder) {
  connect(1, "A1");
  connect(2, "B2");
  // VSetHWnd and VDisconnectAll reach every driver in table order. VDisconnectAll also drops every
  // binding, as the refusals below show.
  VSetHWnd(555);
  VDisconnectAll();
  EXPECT_EQ(log(),
            (std::vector<std::string>{"rec_a.so VSetHWnd 555", "rec_b.so VSetHWnd 555",
                                      "rec_a.so VDisconnectAll", "rec_b.so VDisconnectAll"}));
  clearLog();
  EXPECT_EQ(VCheckTalk(1), 0);
  EXPECT_EQ(VBeginRecord(2, 0, 0, 0, 0, 0), -1);
  EXPECT_TRUE(log().empty());
}

TEST_F(TwoDriverTest, ReleaseCallsEachDriverOnceAndRefusesAfterwards) {
  connect(1, "A1");
  // While already initialised, VInitial answers 1 without calling any driver: the log after
  // release holds only VRelease lines.
  EXPECT_EQ(VInitial(1, 2, 3, 4), 1);  // already initialised: nothing happens
  VRelease();
  EXPECT_EQ(log(), (std::vector<std::string>{"rec_a.so VRelease", "rec_b.so VRelease"}));
  clearLog();
  EXPECT_EQ(VCheckTalk(1), 0);
  EXPECT_EQ(VGetStreamStatus(str("A1"), 1, 2, 3, 4), 0);
  // After release, a second VRelease calls no driver.
  VRelease();
  EXPECT_TRUE(log().empty());
}

// Before VInitial, every export answers 0. Even an unknown model posts no WM_VNOTYPE, and no
// driver is called.
TEST_F(ForwardingTest, EverythingIsRefusedBeforeInitial) {
  setUpRecorders({"rec_a.so"}, "A1=0\n");
  HostWindow host;
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"VConnect",
       [&] {
         return VConnect(0, 0, str("ZZ"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host.arg(), 0, 0);
       }},
      {"VBeginRecord", [] { return VBeginRecord(0, 0, 0, 0, 0, 0); }},
      {"VGetJPEG", [] { return VGetJPEG(0, 0, 0); }},
      {"VBeginDIOByIP", [] { return VBeginDIOByIP(str("A1"), 0, 0, 0, 0); }},
      {"VGetDiByIP", [] { return VGetDiByIP(0, 0); }},
      {"VInitSysInfo", [] { return VInitSysInfo(str("A1"), 0, 0, 0, 0); }},
      {"VUpdateSysInfo", [] { return VUpdateSysInfo(); }},
      {"VGetPTZStatus", [] { return VGetPTZStatus(str("A1"), 0, 0, 0, 0); }},
      {"VDetectDevice",
       [] {
         int32_t word = 0;
         // The host-side VDetectDevice takes eleven arguments, while the drivers export eight.
         return VDetectDevice(0, 0, 0, 0, str("A1"), reinterpret_cast<VArg>(&word), 0, 1, 0, 0, 0);
       }},
      {"VSetHWnd",
       [] {
         VSetHWnd(1);
         return 0;
       }},
      {"VDisconnectAll",
       [] {
         VDisconnectAll();
         return 0;
       }},
      {"VSync",
       [] {
         VSync(0);
         return 0;
       }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), 0);
  }
  QCoreApplication::processEvents();
  EXPECT_TRUE(host.messages.empty());
  EXPECT_TRUE(log().empty());
}

// Drivers 5 to 9 are initialised first, then 10 onwards, then 0 to 4; missing indices are skipped.
// With 7 drivers the order is 5, 6, 0, 1, 2, 3, 4. Release always runs in table order.
TEST_F(ForwardingTest, InitialCallsDriversFiveToNineThenTheRestThenZeroToFour) {
  struct Case {
    int count;
    std::vector<int> order;
  };
  const Case cases[] = {
      {3, {0, 1, 2}},
      {7, {5, 6, 0, 1, 2, 3, 4}},
      {12, {5, 6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<std::string> names;
    for (int i = 0; i < c.count; ++i) names.push_back("rec_" + std::to_string(i) + ".so");
    // Each case rewrites Holvex.ini, and the VRelease at the end of each pass makes the next
    // VInitial read it afresh.
    setUpRecorders(names, "");
    clearLog();
    ASSERT_EQ(VInitial(31, 32, 33, 34), 1);
    std::vector<std::string> expected;
    for (int i : c.order)
      expected.push_back(names[static_cast<std::size_t>(i)] + " VInitial 31 32 33 34");
    EXPECT_EQ(log(), expected);

    clearLog();
    VRelease();
    expected.clear();
    for (const std::string& name : names) expected.push_back(name + " VRelease");
    EXPECT_EQ(log(), expected);
  }
}

TEST_F(ForwardingTest, ConfigurationErrorsAreShownAndAllowARetry) {
  struct Case {
    const char* name;
    std::string ini;  // empty: no file
    const char* box;
  };
  // A missing file and a Count that is absent, zero or negative all show "No Library!". An entry
  // whose file is missing, a missing key, or a file that is not a library shows "Can't Load
  // Library!".
  const Case cases[] = {
      {"no file", "", "No Library!"},
      {"Count 0", "[main]\nCount=0\n", "No Library!"},
      {"Count missing", "[main]\n0=rec_a.so\n", "No Library!"},
      {"Count negative", "[main]\nCount=-2\n", "No Library!"},
      {"missing library", "[main]\nCount=2\n0=rec_a.so\n1=nowhere.so\n", "Can't Load Library!"},
      {"missing key", "[main]\nCount=2\n0=rec_a.so\n", "Can't Load Library!"},
      {"not a library", "[main]\nCount=1\n0=Holvex.ini\n", "Can't Load Library!"},
  };
  installRecorder("rec_a.so");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home() + "Holvex.ini");
    if (!c.ini.empty()) writeIni(c.ini);
    // Each failed VInitial must add exactly one box.
    const std::size_t before = boxes().size();
    EXPECT_EQ(VInitial(1, 2, 3, 4), 0);
    ASSERT_EQ(boxes().size(), before + 1);
    EXPECT_EQ(boxes().back(), c.box);
    // A failed VInitial leaves Holvex uninitialised, so the call is refused.
    EXPECT_EQ(VGetStreamStatus(str("A1"), 1, 2, 3, 4), 0);  // still uninitialised
  }
  // rec_a.so may be loaded during an attempt that fails on a later entry, but it must never be
  // called.
  EXPECT_TRUE(log().empty());  // a driver of a failed attempt is never called

  // Fixed configuration: the retry loads afresh and initialises each driver once.
  setUpRecorders({"rec_a.so", "rec_b.so"}, "");
  // The earlier failures leave no state behind.
  EXPECT_EQ(VInitial(1, 2, 3, 4), 1);
  EXPECT_EQ(log(),
            (std::vector<std::string>{"rec_a.so VInitial 1 2 3 4", "rec_b.so VInitial 1 2 3 4"}));
}

// A Holvex.ini that is no file is never waited on: it reads as missing.
TEST_F(ForwardingTest, IniThatIsAFifoOrAFolderReadsAsMissing) {
  const std::string ini = home() + "Holvex.ini";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    // Puts either a FIFO or a folder at the Holvex.ini path.
    ASSERT_TRUE(fifo ? ::mkfifo(ini.c_str(), 0600) == 0 : std::filesystem::create_directory(ini));
    // Should VInitial wait on the FIFO for a writer, one comes and goes, so the test fails
    // instead of hanging.
    std::promise<void> returned;
    std::thread watchdog([&ini, done = returned.get_future()] {
      if (done.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
        ::close(::open(ini.c_str(), O_WRONLY | O_NONBLOCK));
      }
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(VInitial(1, 2, 3, 4), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    // Wakes the watchdog at once, so join does not wait out its 10 s.
    returned.set_value();
    watchdog.join();
    // Five seconds is well below the watchdog's ten, so a VInitial that only returned because of
    // the watchdog still fails here.
    EXPECT_LT(took, std::chrono::seconds(5));
    ASSERT_FALSE(boxes().empty());
    EXPECT_EQ(boxes().back(), "No Library!");
    std::filesystem::remove(ini);
  }
}

// A driver file that is no loadable shared object of this machine would crash or hang the
// loader (a cut copy faults with SIGBUS): it is skipped and reported, keeps its place in the
// table, and the other drivers load and serve as usual.
TEST_F(ForwardingTest, DamagedDriverIsSkippedAndTheOthersLoad) {
  const std::string bad = home() + "bad.so";
  // The string starts as zero bytes, so a source shorter than `bytes` gives a copy padded with
  // zeros.
  auto cutCopy = [&](const char* source, std::size_t bytes) {
    std::ifstream in(source, std::ios::binary);
    std::string head(bytes, '\0');
    in.read(head.data(), static_cast<std::streamsize>(bytes));
    std::ofstream(bad, std::ios::binary) << head;
  };
  // Overwrites bytes at `offset` in a full copy of the recording driver. The reason the loader
  // reports quotes the value written.
  auto patchedCopy = [&](std::size_t offset, std::string bytes) {
    // copy_file without overwrite would throw if bad.so existed; the remove_all before each case
    // prevents that.
    std::filesystem::copy_file(REC_DRIVER, bad);
    std::fstream file(bad, std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Case {
    const char* name;
    std::function<void()> make;  // puts the damaged driver at `bad`
    const char* reason;
  };
  const Case cases[] = {
      {"demo driver cut at 5000 bytes", [&] { cutCopy(DEMO_DRIVER, 5000); }, "past the end"},
      {"cut inside the program headers", [&] { cutCopy(REC_DRIVER, 100); }, "past the end"},
      {"cut inside the ELF header", [&] { cutCopy(REC_DRIVER, 20); }, "shorter than"},
      {"text", [&] { std::ofstream(bad) << "[main]\nCount=1\n"; }, "not an ELF file"},
      {"other machine", [&] { patchedCopy(offsetof(Elf64_Ehdr, e_machine), "\x28\x00"); },
       "machine 40"},
      {"32-bit class", [&] { patchedCopy(EI_CLASS, "\x01"); }, "ELF class 1"},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0); }, "not a regular file"},
      {"folder", [&] { std::filesystem::create_directory(bad); }, "not a regular file"},
  };
  installRecorder("rec_a.so");
  // bad.so is index 0 and serves type Z, while rec_a at index 1 serves A1.
  writeIni("[main]\nCount=2\n0=bad.so\n1=rec_a.so\n[type]\nA1=1\nZ=0\n");
  HostWindow host;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's file, FIFO or folder, so make() starts from nothing.
    std::filesystem::remove_all(bad);
    c.make();
    clearLog();
    const std::size_t boxesBefore = boxes().size();
    // The skip reason goes to stderr, not to a message box, so the box count must stay unchanged.
    testing::internal::CaptureStderr();
    const int32_t initial = VInitial(1, 2, 3, 4);
    const std::string reported = testing::internal::GetCapturedStderr();
    // VInitial still answers 1 because the other driver loads.
    ASSERT_EQ(initial, 1);
    EXPECT_EQ(boxes().size(), boxesBefore);
    EXPECT_NE(reported.find("driver 0 \"bad.so\" skipped: "), std::string::npos) << reported;
    EXPECT_NE(reported.find(c.reason), std::string::npos) << reported;

    EXPECT_EQ(VConnect(4, 0, str("CAM-A1"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host.arg(), 0,
                       0),
              kDriverResult);
    host.messages.clear();
    // Z maps to the skipped index 0, so VConnect refuses it as an unknown type.
    EXPECT_EQ(VConnect(5, 0, str("CAM-Z"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, host.arg(), 0, 0),
              0);  // the skipped driver's models are unknown
    ASSERT_TRUE(waitFor([&] { return !host.messages.empty(); }));
    EXPECT_EQ(host.messages.front(), (Message{WM_VNOTYPE, 5, 0}));
    EXPECT_EQ(VGetStreamStatus(str("Z"), 1, 2, 3, 4), 0);  // model-routed: refused
    // The skipped driver is never called, so VSetHWnd and VRelease each reach only rec_a.
    VSetHWnd(9);
    VRelease();
    const std::string connected = "rec_a.so VConnect 4 0 \"CAM-A1\" 0 0 0 0 0 0 0 0 0 0 0 0 0 " +
                                  std::to_string(host.arg()) + " 0 0 0";
    EXPECT_EQ(log(), (std::vector<std::string>{"rec_a.so VInitial 1 2 3 4", connected,
                                               "rec_a.so VSetHWnd 9", "rec_a.so VRelease"}));
  }
}

TEST_F(ForwardingTest, DriverNamedByPathIsLoaded) {
  std::filesystem::create_directories(home() + "sub");
  std::filesystem::copy_file(REC_DRIVER, home() + "sub/rel.so");
  // One entry is relative to the host directory and one is an absolute path. The log names each
  // driver by its file name only.
  writeIni("[main]\nCount=2\n0=sub/rel.so\n1=" + std::string(SPARSE_DRIVER) + "\n");
  ASSERT_EQ(VInitial(1, 2, 3, 4), 1);
  const std::string sparse = std::filesystem::path(SPARSE_DRIVER).filename();
  EXPECT_EQ(log(),
            (std::vector<std::string>{"rel.so VInitial 1 2 3 4", sparse + " VInitial 1 2 3 4"}));
}

TEST_F(ForwardingTest, MissingEntryPointsAnswerAsRefused) {
  installRecorder("rec_a.so");
  writeIni("[main]\nCount=2\n0=rec_a.so\n1=" + std::string(SPARSE_DRIVER) + "\n[type]\nS=1\n");
  ASSERT_EQ(VInitial(1, 2, 3, 4), 1);
  const std::string sparse = std::filesystem::path(SPARSE_DRIVER).filename();
  clearLog();
  // The sparse driver's own 55 is passed back unchanged.
  EXPECT_EQ(VConnect(6, 0, str("CAM-S"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 55);
  // These exports are missing from the bound driver: the channel calls answer 0, and VSync does
  // nothing.
  EXPECT_EQ(VGetJPEG(6, 1, 2), 0);
  EXPECT_EQ(VBeginRecord(6, 1, 2, 3, 4, 5), 0);  // bound, but the driver cannot record
  VSync(6);
  // A missing VGetPTZStatus answers -1, unlike the other missing model-routed exports, which
  // answer 0.
  EXPECT_EQ(VGetPTZStatus(str("S"), 1, 2, 3, 4), -1);
  EXPECT_EQ(VGetStreamStatus(str("S"), 1, 2, 3, 4), 0);
  EXPECT_EQ(VInitSysInfo(str("S"), 1, 2, 3, 4), 0);
  EXPECT_EQ(VGetSysInfo(1, 2, 3), 0);
  VDisconnect(6);
  // Only the two exports the sparse driver has reach it.
  EXPECT_EQ(log(), (std::vector<std::string>{sparse + " VConnect 6 \"CAM-S\"",
                                             sparse + " VDisconnect 6"}));
}

TEST_F(ForwardingTest, CompanionIsStartedFromTheHostDirectoryAndKept) {
  const std::string marker = home() + "companion-ran";
  const std::string script = home() + "companion.sh";
  // The script marks its run by creating the marker file.
  std::ofstream(script) << "#!/bin/sh\ntouch '" << marker << "'\n";
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // Not executable: never started.
  std::ofstream(home() + "Ostrel") << "#!/bin/sh\ntouch '" << home() << "wrong-ran'\n";

  installRecorder("rec_a.so");
  // The Companion key names a program in the host directory that VInitial starts.
  writeIni("[main]\nCount=1\n0=rec_a.so\nCompanion=companion.sh\n");
  ASSERT_EQ(VInitial(1, 2, 3, 4), 1);
  // The companion runs apart from VInitial, so the test waits for its marker instead of checking
  // at once.
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(marker); }));
  VRelease();
  EXPECT_TRUE(std::filesystem::exists(script));  // nothing is deleted at release

  writeIni("[main]\nCount=1\n0=rec_a.so\n");  // default name "Ostrel": not executable
  ASSERT_EQ(VInitial(1, 2, 3, 4), 1);
  VRelease();
  // Release leaves the default-named file in place.
  EXPECT_TRUE(std::filesystem::exists(home() + "Ostrel"));
}

}  // namespace
}  // namespace holvex_test
