// Tests of message targets (posts, sends across threads, timers, dead targets, the C
// exports) and of the OK message box.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/message.h"
#include "platform/message_box.h"

namespace platform {
namespace {

// Generous bound for conditions that normally hold within milliseconds.
constexpr int kWaitMs = 20000;

bool waitFor(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, kWaitMs);
}

struct Call {
  Msg msg = 0;
  WParam wParam = 0;
  LParam lParam = 0;
  QThread* thread = nullptr;
};

// Records every message with the thread it ran on; answers wParam + lParam unless a
// handler says otherwise.
class Recorder : public QObject, public MessageTarget {
 public:
  using Handler = std::function<LResult(Msg, WParam, LParam)>;
  explicit Recorder(Handler handler = {}) : MessageTarget(this), handler_(std::move(handler)) {}
  // QObject::killTimer(int) would make the name ambiguous.

  LResult windowProc(Msg msg, WParam wParam, LParam lParam) override {
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(Call{msg, wParam, lParam, QThread::currentThread()});
    }
    if (handler_) return handler_(msg, wParam, lParam);
    return static_cast<LResult>(wParam) + lParam;
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  std::size_t count(Msg msg, WParam wParam) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
      return c.msg == msg && c.wParam == wParam;
    }));
  }

 private:
  Handler handler_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;  // guarded by mutex_
};

// A Recorder living on a QThread that runs an event loop.
class LoopThreadTarget {
 public:
  LoopThreadTarget() : target_(new Recorder) {
    // `finished` is emitted on the thread after its last event; the flag makes that order
    // visible to the thread sanitizer, which cannot see the futex QThread::wait may use.
    QObject::connect(&thread_, &QThread::finished, &thread_, [this] { finished_ = true; },
                     Qt::DirectConnection);
    thread_.start();
    target_->moveToThread(&thread_);
  }
  ~LoopThreadTarget() {
    thread_.quit();
    thread_.wait();
    EXPECT_TRUE(finished_.load());
    // The thread is gone, so nothing can reach the target any more.
    delete target_;
  }
  LoopThreadTarget(const LoopThreadTarget&) = delete;
  LoopThreadTarget& operator=(const LoopThreadTarget&) = delete;
  Recorder& target() { return *target_; }
  QThread* thread() { return &thread_; }

 private:
  QThread thread_;
  Recorder* target_;
  std::atomic<bool> finished_{false};
};

// A Recorder living on a plain std::thread that has no event loop and serves sends
// through waitServing until stopped.
class ServingThreadTarget {
 public:
  ServingThreadTarget() {
    thread_ = std::thread([this] {
      Recorder target;
      handle_ = target.handle();
      waitServing([this] { return stop_.load(); });
    });
    EXPECT_TRUE(waitFor([this] { return handle_.load() != 0; }));
  }
  ~ServingThreadTarget() {
    stop_ = true;
    thread_.join();
  }
  Handle handle() const { return handle_; }

 private:
  std::atomic<Handle> handle_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(PostTest, DeliversInOrderOnTheTargetThreadLater) {
  constexpr int kCount = 50;
  Recorder guiTarget;
  LoopThreadTarget loopTarget;
  struct Case {
    const char* name;
    Recorder* target;
    QThread* thread;
  };
  const Case cases[] = {
      {"target on the GUI thread", &guiTarget, QThread::currentThread()},
      {"target on a thread with an event loop", &loopTarget.target(), loopTarget.thread()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Handle handle = c.target->handle();
    // From this thread and from a worker: each sender's messages keep their order.
    ASSERT_TRUE(postMessage(handle, kWmUser + 1, 0, -1));
    std::thread sender([handle] {
      for (int i = 0; i < kCount; ++i) EXPECT_TRUE(postMessage(handle, kWmUser, i, 2 * i));
    });
    sender.join();
    if (c.thread == QThread::currentThread()) {
      EXPECT_TRUE(c.target->calls().empty());
    }
    ASSERT_TRUE(waitFor([&] { return c.target->calls().size() == static_cast<std::size_t>(kCount) + 1; }));
    const std::vector<Call> calls = c.target->calls();
    EXPECT_EQ(calls[0].msg, kWmUser + 1);
    EXPECT_EQ(calls[0].lParam, -1);
    for (int i = 0; i < kCount; ++i) {
      EXPECT_EQ(calls[i + 1].msg, kWmUser);
      EXPECT_EQ(calls[i + 1].wParam, static_cast<WParam>(i));
      EXPECT_EQ(calls[i + 1].lParam, 2 * i);
    }
    for (const Call& call : calls) EXPECT_EQ(call.thread, c.thread);
  }
}

TEST(SendTest, OnTheTargetThreadRunsAtOnce) {
  Recorder target;
  EXPECT_EQ(sendMessage(target.handle(), kWmUser, 40, 2), 42);
  ASSERT_EQ(target.calls().size(), 1u);
  EXPECT_EQ(target.calls()[0].thread, QThread::currentThread());
}

// How the GUI thread spends its time while a worker sends to one of its targets.
enum class GuiWait { kEventLoop, kJoinServing, kWaitServing };

class SendToGuiTest : public ::testing::TestWithParam<GuiWait> {};

TEST_P(SendToGuiTest, WorkerGetsTheResultComputedOnTheGuiThread) {
  Recorder target;
  const Handle handle = target.handle();
  std::atomic<LResult> result{-1};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = sendMessage(handle, kWmUser, 40, 2);
    finished = true;
  });
  switch (GetParam()) {
    case GuiWait::kEventLoop:
      ASSERT_TRUE(waitFor([&] { return finished.load(); }));
      worker.join();
      break;
    case GuiWait::kJoinServing:
      // The GUI thread waits for a worker that is inside a send to the GUI thread.
      joinServing(worker, [&] { return finished.load(); });
      break;
    case GuiWait::kWaitServing:
      waitServing([&] { return finished.load(); });
      worker.join();
      break;
  }
  EXPECT_EQ(result.load(), 42);
  ASSERT_EQ(target.calls().size(), 1u);
  EXPECT_EQ(target.calls()[0].thread, QThread::currentThread());
}

INSTANTIATE_TEST_SUITE_P(GuiWaits, SendToGuiTest,
                         ::testing::Values(GuiWait::kEventLoop, GuiWait::kJoinServing,
                                           GuiWait::kWaitServing),
                         [](const ::testing::TestParamInfo<GuiWait>& info) {
                           switch (info.param) {
                             case GuiWait::kEventLoop: return "EventLoop";
                             case GuiWait::kJoinServing: return "JoinServing";
                             case GuiWait::kWaitServing: return "WaitServing";
                           }
                           return "Unknown";
                         });

TEST(SendTest, FromGuiToWorkerTargetsRunsOnTheirThread) {
  {
    SCOPED_TRACE("target on a thread with an event loop");
    LoopThreadTarget loop;
    EXPECT_EQ(sendMessage(loop.target().handle(), kWmUser, 1, 2), 3);
    ASSERT_EQ(loop.target().calls().size(), 1u);
    EXPECT_EQ(loop.target().calls()[0].thread, loop.thread());
  }
  {
    SCOPED_TRACE("target on a thread inside waitServing");
    ServingThreadTarget serving;
    EXPECT_EQ(sendMessage(serving.handle(), kWmUser, 5, 6), 11);
    EXPECT_EQ(PlatformSendMessage(serving.handle(), kWmUser, 7, 8), 15);
  }
}

TEST(SendTest, TargetThatSendsBackToTheWaitingSenderDoesNotDeadlock) {
  // The worker sends to a GUI target whose windowProc sends back to a target on the
  // worker, while the GUI thread itself waits for the worker to end.
  std::atomic<Handle> workerHandle{0};
  std::atomic<QThread*> workerThread{nullptr};
  Recorder guiTarget([&](Msg, WParam wParam, LParam) {
    return sendMessage(workerHandle, kWmUser + 2, wParam, 0) + 1;
  });
  const Handle guiHandle = guiTarget.handle();
  std::atomic<LResult> result{-1};
  std::atomic<bool> finished{false};
  std::vector<Call> workerCalls;
  std::thread worker([&] {
    {
      Recorder workerTarget([](Msg, WParam wParam, LParam) { return 1000 + wParam; });
      workerThread = QThread::currentThread();
      workerHandle = workerTarget.handle();
      result = sendMessage(guiHandle, kWmUser + 1, 5, 0);
      workerCalls = workerTarget.calls();
    }
    finished = true;
  });
  joinServing(worker, [&] { return finished.load(); });

  EXPECT_EQ(result.load(), 1006);
  ASSERT_EQ(guiTarget.calls().size(), 1u);
  EXPECT_EQ(guiTarget.calls()[0].thread, QThread::currentThread());
  ASSERT_EQ(workerCalls.size(), 1u);
  EXPECT_EQ(workerCalls[0].msg, kWmUser + 2);
  EXPECT_EQ(workerCalls[0].thread, workerThread.load());
}

TEST(SendTest, ExceptionOfTheTargetReachesTheSender) {
  Recorder target([](Msg, WParam, LParam) -> LResult { throw std::runtime_error("refused"); });
  const Handle handle = target.handle();
  std::string caught;
  std::atomic<LResult> exported{-1};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    try {
      sendMessage(handle, kWmUser, 0, 0);
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    // The C export stops it and answers 0.
    exported = PlatformSendMessage(handle, kWmUser, 0, 0);
    finished = true;
  });
  // Served from the event loop, where an escaping exception would end the process.
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(caught, "refused");
  EXPECT_EQ(exported.load(), 0);
  EXPECT_EQ(PlatformSendMessage(handle, kWmUser, 0, 0), 0);
  EXPECT_EQ(target.calls().size(), 3u);
}

TEST(DeadTargetTest, PostAndSendFailAndHandlesAreNotReused) {
  Handle dead = 0;
  {
    Recorder target;
    dead = target.handle();
    ASSERT_TRUE(isTarget(dead));
    // Work still queued when the target dies is dropped with it.
    ASSERT_TRUE(target.setWindowTimer(1, 10));
    ASSERT_TRUE(postMessage(dead, kWmUser, 0, 0));
  }
  QTest::qWait(50);
  Recorder next;
  EXPECT_NE(next.handle(), dead);
  EXPECT_NE(next.handle(), 0u);

  for (const Handle handle : {dead, Handle{0}}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(isTarget(handle));
    EXPECT_FALSE(postMessage(handle, kWmUser, 1, 2));
    EXPECT_EQ(sendMessage(handle, kWmUser, 1, 2), 0);
    EXPECT_EQ(PlatformPostMessage(handle, kWmUser, 1, 2), 0);
    EXPECT_EQ(PlatformSendMessage(handle, kWmUser, 1, 2), 0);
    std::atomic<LResult> fromWorker{-1};
    std::thread([&] { fromWorker = sendMessage(handle, kWmUser, 1, 2); }).join();
    EXPECT_EQ(fromWorker.load(), 0);
  }
}

// Swallows the proxy's wake-ups, so sends to the watched target stay pending until the
// target is gone.
class WakeSwallower : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() < QEvent::User) return false;
    swallowed_ = true;
    return true;
  }
  std::atomic<bool> swallowed_{false};
};

TEST(DeadTargetTest, SenderWaitingForATargetThatDiesGetsZero) {
  std::atomic<int> served{0};
  auto* target = new Recorder([&](Msg, WParam, LParam) {
    ++served;
    return 1;
  });
  WakeSwallower swallower;
  for (QObject* child : target->children()) child->installEventFilter(&swallower);
  const Handle handle = target->handle();
  std::atomic<LResult> result{-1};
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    result = sendMessage(handle, kWmUser, 1, 1);
    finished = true;
  });
  ASSERT_TRUE(waitFor([&] { return swallower.swallowed_.load(); }));
  delete target;
  // Only the event loop runs here, so the sender has to notice the death by itself.
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  worker.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(served.load(), 0);
}

TEST(TimerTest, FiresWithItsIdUntilKilled) {
  Recorder target;
  ASSERT_TRUE(target.setWindowTimer(7, 10));
  ASSERT_TRUE(target.setWindowTimer(9, 20));
  ASSERT_TRUE(waitFor([&] { return target.count(kWmTimer, 7) >= 3 && target.count(kWmTimer, 9) >= 3; }));
  for (const Call& call : target.calls()) {
    EXPECT_EQ(call.msg, kWmTimer);
    EXPECT_EQ(call.lParam, 0);
    EXPECT_EQ(call.thread, QThread::currentThread());
  }

  EXPECT_TRUE(target.killWindowTimer(7));
  EXPECT_FALSE(target.killWindowTimer(7));
  EXPECT_FALSE(target.killWindowTimer(8));
  const std::size_t killedCount = target.count(kWmTimer, 7);
  const std::size_t runningCount = target.count(kWmTimer, 9);
  ASSERT_TRUE(waitFor([&] { return target.count(kWmTimer, 9) >= runningCount + 5; }));
  EXPECT_EQ(target.count(kWmTimer, 7), killedCount);
}

TEST(TimerTest, SettingARunningIdRestartsItWithTheNewPeriod) {
  Recorder target;
  ASSERT_TRUE(target.setWindowTimer(5, 10));
  ASSERT_TRUE(waitFor([&] { return target.count(kWmTimer, 5) >= 1; }));
  // An hour: had the 10 ms timer kept running beside it, it would fire many times here.
  ASSERT_TRUE(target.setWindowTimer(5, 3'600'000));
  const std::size_t before = target.count(kWmTimer, 5);
  QTest::qWait(300);
  EXPECT_EQ(target.count(kWmTimer, 5), before);

  ASSERT_TRUE(target.setWindowTimer(5, 10));
  ASSERT_TRUE(waitFor([&] { return target.count(kWmTimer, 5) >= before + 2; }));
}

TEST(TimerTest, OnlyTheTargetThreadSetsTimers) {
  Recorder target;
  ASSERT_TRUE(target.setWindowTimer(3, 10));
  std::thread([&] {
    EXPECT_FALSE(target.setWindowTimer(4, 10));
    EXPECT_FALSE(target.killWindowTimer(3));
  }).join();
  EXPECT_TRUE(target.killWindowTimer(3));
}

TEST(CExportTest, PostAndSendReachTheTarget) {
  Recorder target;
  EXPECT_EQ(PlatformPostMessage(target.handle(), kWmUser + 3, 4, 5), 1);
  EXPECT_EQ(PlatformSendMessage(target.handle(), kWmUser + 6, 7, -8), -1);
  ASSERT_TRUE(waitFor([&] { return target.calls().size() == 2; }));
  EXPECT_EQ(target.calls()[0].msg, kWmUser + 6);
  EXPECT_EQ(target.calls()[1].msg, kWmUser + 3);
  EXPECT_EQ(target.calls()[1].lParam, 5);

  Recorder thrower([](Msg, WParam, LParam) -> LResult { throw std::runtime_error("no"); });
  EXPECT_EQ(PlatformSendMessage(thrower.handle(), kWmUser, 1, 1), 0);
}

// What a shown box looked like.
struct ShownBox {
  QString title;
  QString text;
  QWidget* parent = nullptr;
  bool hasOk = false;
};

// Clicks OK on the next modal message box the GUI thread shows and describes it.
class BoxCloser {
 public:
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      QPushButton* ok = qobject_cast<QPushButton*>(box->button(QMessageBox::Ok));
      boxes_.push_back(ShownBox{box->windowTitle(), box->text(), box->parentWidget(), ok != nullptr});
      if (ok != nullptr) {
        ok->click();
      } else {
        box->reject();
      }
    });
    timer_.start(10);
  }
  const std::vector<ShownBox>& boxes() const { return boxes_; }

 private:
  QTimer timer_;
  std::vector<ShownBox> boxes_;
};

class MessageBoxTest : public ::testing::Test {
 protected:
  void TearDown() override { setMessageBoxObserver(nullptr); }
};

TEST_F(MessageBoxTest, ObserverThatAcceptsTheBoxKeepsItFromShowing) {
  std::vector<MessageBoxInfo> seen;
  setMessageBoxObserver([&](const MessageBoxInfo& info) {
    seen.push_back(info);
    return true;
  });
  BoxCloser closer;
  messageBox(nullptr, "Caption", "Text \xC3\xA4");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].caption, "Caption");
  EXPECT_EQ(seen[0].text, "Text \xC3\xA4");
  EXPECT_TRUE(closer.boxes().empty());
}

TEST_F(MessageBoxTest, ShowsAModalOkBoxOwnedByTheOwner) {
  std::atomic<int> observed{0};
  setMessageBoxObserver([&](const MessageBoxInfo&) {
    ++observed;
    return false;
  });
  QWidget owner;
  BoxCloser closer;
  messageBox(&owner, "Norvik", "<b>not markup</b> \xC3\xA4");
  EXPECT_EQ(observed.load(), 1);
  ASSERT_EQ(closer.boxes().size(), 1u);
  const ShownBox& box = closer.boxes()[0];
  EXPECT_EQ(box.title, "Norvik");
  EXPECT_EQ(box.text, QString::fromUtf8("<b>not markup</b> \xC3\xA4"));
  EXPECT_EQ(box.parent, &owner);
  EXPECT_TRUE(box.hasOk);
}

TEST_F(MessageBoxTest, FromAWorkerShowsOnTheGuiThreadAndWaitsForOk) {
  BoxCloser closer;
  std::atomic<bool> finished{false};
  std::thread worker([&] {
    messageBox(nullptr, "From worker", "Line");
    finished = true;
  });
  ASSERT_TRUE(waitFor([&] { return finished.load(); }));
  worker.join();
  ASSERT_EQ(closer.boxes().size(), 1u);
  EXPECT_EQ(closer.boxes()[0].title, "From worker");
  EXPECT_EQ(closer.boxes()[0].text, "Line");
}

}  // namespace
}  // namespace platform

#if defined(__SANITIZE_THREAD__)
// Qt and glib are not instrumented and lock with futexes the sanitizer cannot see, so
// it reports their internals (an event loop's wake-up descriptor, moving an object to a
// thread, a QThread's end) as racing with themselves. A report names a glib frame only
// for a call glib makes itself (ours are called by Qt), so nothing here hides an access
// made by our own code.
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so.0\n"
         "race:QObject::moveToThread\n"
         "race:QWaitCondition::~QWaitCondition\n";
}
#endif

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
