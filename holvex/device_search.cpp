// The network device search: hidden "Control" target, device table, worker and timer.
#include "holvex/device_search.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "holvex/multiplexer.h"
#include "platform/message.h"

namespace holvex {

namespace {

using platform::LParam;
using platform::LResult;
using platform::Msg;
using platform::WParam;

// Messages the hidden target gets from Holvex itself, above the drivers' range.
constexpr Msg kMsgStartTimer = platform::kWmUser + 0x700;  // wParam: period in ms
// Only DeviceSearch itself sends these to the hidden target: kMsgMapId from begin, kMsgGet from
// get, kMsgTake from destroyControl and kMsgStartTimer from the worker.
constexpr Msg kMsgMapId = platform::kWmUser + 0x701;       // wParam: driver id, lParam: index
constexpr Msg kMsgGet = platform::kWmUser + 0x702;         // lParam: GetRequest*
constexpr Msg kMsgTake = platform::kWmUser + 0x703;        // lParam: unique_ptr<DeviceTable>*
constexpr std::uintptr_t kSearchTimerId = 1000;

// Carries get's arguments to the target's thread; result stays 0 unless the index names a found
// device.
struct GetRequest {
  VArg index = 0;
  VArg textA = 0, lengthA = 0, textB = 0, lengthB = 0, textC = 0, lengthC = 0;
  VArg valueD = 0, valueE = 0;
  std::int32_t result = 0;
};

// Read on every go. Unset, empty, non-numeric or non-positive text gives kSearchTimeoutMs; strtol
// takes the leading digits, so "1500ms" gives 1500.
unsigned searchTimeoutMs() {
  const char* text = std::getenv("HOLVEX_SEARCH_TIMEOUT_MS");
  if (text == nullptr || *text == '\0') return kSearchTimeoutMs;
  const long value = std::strtol(text, nullptr, 10);
  return value > 0 ? static_cast<unsigned>(value) : kSearchTimeoutMs;
}

// At most VD_TEXT_SIZE - 1 bytes plus a terminator are written, so the target needs VD_TEXT_SIZE
// bytes.
void copyText(const char* from, VArg to) {
  if (to == 0) return;
  auto* out = reinterpret_cast<char*>(to);
  // A driver may fill all VD_TEXT_SIZE bytes without a terminator; the copy stays inside.
  const std::size_t length = strnlen(from, VD_TEXT_SIZE - 1);
  std::memcpy(out, from, length);
  out[length] = '\0';
}

void copyInt(std::int32_t value, VArg to) {
  if (to != 0) *reinterpret_cast<std::int32_t*>(to) = value;
}

// The state of one search; lives in the hidden target and is touched on its thread only.
struct SearchState {
  PlatformHandle notify = 0;
  std::vector<VDGetFn> getters;  // per driver, resolved on the host's thread at VDBegin
  int reporting = 0;             // drivers that report the end of their search (not skipped ones)
  // Maps the id each driver's VDBegin returned to that driver's index in getters. begin fills it
  // with -1, so an id never mapped is rejected in onFound.
  std::array<int, HOLVEX_DRIVER_ID_COUNT> idMap{};
  int finished = 0;
  // Owned here until kMsgTake moves it out; onFound and onTimeout check for null after that.
  std::unique_ptr<DeviceTable> table = std::make_unique<DeviceTable>();

  int driverCount() const { return static_cast<int>(getters.size()); }

  LResult handle(platform::MessageTarget& self, Msg msg, WParam wParam, LParam lParam) {
    switch (msg) {
      case WM_VDFOUND:
        onFound(wParam, lParam);
        return 0;
      // The host hears WM_VDDONE once, when the count reaches reporting. With 2 reporting drivers
      // the second done notifies, and a later one overshoots and is ignored.
      case WM_VDDONE:
        ++finished;
        if (finished == reporting) platform::postMessage(notify, WM_VDDONE, 0, 0);
        return 0;
      case platform::kWmTimer:
        if (wParam == kSearchTimerId) onTimeout(self);
        return 0;
      case kMsgStartTimer:
        self.setWindowTimer(kSearchTimerId, static_cast<unsigned>(wParam));
        return 0;
      case kMsgMapId:
        if (wParam < idMap.size()) idMap[wParam] = static_cast<int>(lParam);
        return 0;
      case kMsgGet: {
        auto* request = reinterpret_cast<GetRequest*>(lParam);
        if (request->index < 0 || request->index >= table->found) return 0;
        copyDevice(table->devices[static_cast<std::size_t>(request->index)], request->textA,
                   request->lengthA, request->textB, request->lengthB, request->textC,
                   request->lengthC, request->valueD, request->valueE);
        request->result = 1;
        return 0;
      }
      case kMsgTake:
        *reinterpret_cast<std::unique_ptr<DeviceTable>*>(lParam) = std::move(table);
        return 0;
      default:
        return 0;
    }
  }

  // A device is dropped when the table is full or taken, when the driver id is out of range or
  // unmapped, or when that driver has no VDGet. For example, id 7 mapped to index 2 uses
  // getters[2].
  void onFound(WParam device, LParam driverId) {
    if (!table || table->found >= HOLVEX_DEVICE_CAPACITY) return;
    if (driverId < 0 || driverId >= HOLVEX_DRIVER_ID_COUNT) return;
    const int index = idMap[static_cast<std::size_t>(driverId)];
    if (index < 0 || index >= driverCount()) return;
    const VDGetFn get = getters[static_cast<std::size_t>(index)];
    if (get == nullptr) return;
    DetectedDevice& record = table->devices[static_cast<std::size_t>(table->found)];
    record = {};
    record.lengthA = record.lengthB = record.lengthC = VD_TEXT_SIZE;
    const auto address = [](auto* field) { return reinterpret_cast<VArg>(field); };
    if (get(static_cast<VArg>(device), address(record.textA), address(&record.lengthA),
            address(record.textB), address(&record.lengthB), address(record.textC),
            address(&record.lengthC), address(&record.valueD), address(&record.valueE)) == 0) {
      // A device that VDGet refuses is not counted, so the next device overwrites this slot.
      return;
    }
    ++table->found;
    platform::postMessage(notify, WM_VDFOUND, static_cast<WParam>(table->found - 1), 0);
  }

  // Fires once: if some reporting driver has not ended, the host gets every found index again from
  // 0, then WM_VDDONE. The timer is killed either way.
  void onTimeout(platform::MessageTarget& self) {
    if (finished != reporting && table) {
      for (int i = 0; i < table->found; ++i) {
        platform::postMessage(notify, WM_VDFOUND, static_cast<WParam>(i), 0);
      }
      platform::postMessage(notify, WM_VDDONE, 0, 0);
    }
    self.killWindowTimer(kSearchTimerId);
  }
};

// The hidden target: a hidden window when the host has widgets on this thread, otherwise a
// plain object (it only needs the thread's event loop).
template <class Base>
class ControlTarget final : public Base, public platform::MessageTarget {
 public:
  explicit ControlTarget(SearchState state) : MessageTarget(this), state_(std::move(state)) {}

  // Each message goes to the state together with the target, so the state can set and kill its own
  // timer.
  LResult windowProc(Msg msg, WParam wParam, LParam lParam) override {
    return state_.handle(*this, msg, wParam, lParam);
  }

 private:
  SearchState state_;
};

}  // namespace

void copyDevice(const DetectedDevice& device, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                VArg textC, VArg lengthC, VArg valueD, VArg valueE) {
  copyText(device.textA, textA);
  copyInt(device.lengthA, lengthA);
  copyText(device.textB, textB);
  copyInt(device.lengthB, lengthB);
  copyText(device.textC, textC);
  copyInt(device.lengthC, lengthC);
  copyInt(device.valueD, valueD);
  copyInt(device.valueE, valueE);
}

DeviceSearch& DeviceSearch::instance() {
  // Never destroyed, so no destructor runs at exit. The language makes this initialisation run
  // once even when several threads call.
  static DeviceSearch* search = new DeviceSearch;  // leaked like the multiplexer
  return *search;
}

// Clears the earlier worker, target and kept table first. With no drivers or no Qt application the
// host gets WM_VDDONE at once and no target is made.
void DeviceSearch::begin(PlatformHandle notify) {
  stopWorker();
  destroyControl(false);
  kept_.reset();

  Multiplexer& mux = Multiplexer::instance();
  const int count = mux.driverCount();
  auto* app = QCoreApplication::instance();
  if (count == 0 || app == nullptr) {
    platform::postMessage(notify, WM_VDDONE, 0, 0);
    return;
  }

  SearchState state;
  state.notify = notify;
  state.idMap.fill(-1);
  for (int i = 0; i < count; ++i) {
    // One slot per driver even when the entry is missing, so getters keeps the multiplexer's
    // indices; only drivers that are present count toward reporting.
    state.getters.push_back(mux.driverEntry<VDGetFn>(i, DriverEntry::kVDGet));
    if (mux.driver(i) != nullptr) ++state.reporting;
  }
  // QWidget needs a QApplication and the GUI thread; otherwise a plain QObject on the current
  // thread is used.
  if (qobject_cast<QApplication*>(app) != nullptr && QThread::currentThread() == app->thread()) {
    auto* window = new ControlTarget<QWidget>(std::move(state));
    window->setWindowTitle("Control");
    window->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    window->setGeometry(0, 0, 0, 0);
    control_ = window;
    handle_ = window->handle();
  } else {
    auto* object = new ControlTarget<QObject>(std::move(state));
    object->setObjectName("Control");
    control_ = object;
    handle_ = object->handle();
  }

  for (int i = 0; i < count; ++i) {
    auto vdBegin = mux.driverEntry<VDBeginFn>(i, DriverEntry::kVDBegin);
    if (vdBegin == nullptr) continue;
    // Drivers get the target's handle and return their id; ids outside HOLVEX_DRIVER_ID_COUNT are
    // not mapped, so that driver's reports are dropped.
    const std::int32_t id = vdBegin(static_cast<VArg>(handle_));
    if (id < 0 || id >= HOLVEX_DRIVER_ID_COUNT) continue;
    platform::sendMessage(handle_, kMsgMapId, static_cast<WParam>(id), i);
  }
}

// The worker calls each VDGo in turn, waiting kDriverPauseMs after each one, then asks the target
// to start the completion timer unless stopped. With 3 drivers that is at least 600 ms before the
// timer starts.
void DeviceSearch::go() {
  if (control_ == nullptr) return;
  stopWorker();
  Multiplexer& mux = Multiplexer::instance();
  std::vector<VDGoFn> starters;
  for (int i = 0; i < mux.driverCount(); ++i) {
    starters.push_back(mux.driverEntry<VDGoFn>(i, DriverEntry::kVDGo));
  }
  {
    // Cleared before the worker exists, so an earlier stop cannot end this search.
    std::lock_guard lock(stopMutex_);
    stop_ = false;
  }
  workerDone_.store(false);
  worker_ = std::thread(
      [this, starters = std::move(starters), handle = handle_, timeout = searchTimeoutMs()] {
        bool stopped = false;
        for (const VDGoFn start : starters) {
          if (start != nullptr) start(kDriverSearchMs);
          std::unique_lock lock(stopMutex_);
          // Wakes early only when stop_ is set, then returns true; returns false after the full
          // pause.
          stopped = stopWake_.wait_for(lock, std::chrono::milliseconds(kDriverPauseMs),
                                       [this] { return stop_; });
          if (stopped) break;
        }
        // The timer belongs to the hidden target, so its start is queued to that thread.
        if (!stopped) platform::postMessage(handle, kMsgStartTimer, timeout, 0);
        workerDone_.store(true);
      });
}

// During a search only the target's thread touches the table, so the request goes there;
// afterwards kept_ is read directly.
std::int32_t DeviceSearch::get(VArg index, VArg textA, VArg lengthA, VArg textB, VArg lengthB,
                               VArg textC, VArg lengthC, VArg valueD, VArg valueE) {
  if (control_ != nullptr) {
    GetRequest request{index, textA, lengthA, textB, lengthB, textC, lengthC, valueD, valueE, 0};
    platform::sendMessage(handle_, kMsgGet, 0, reinterpret_cast<LParam>(&request));
    return request.result;
  }
  if (!kept_ || index < 0 || index >= kept_->found) return 0;
  copyDevice(kept_->devices[static_cast<std::size_t>(index)], textA, lengthA, textB, lengthB, textC,
             lengthC, valueD, valueE);
  return 1;
}

// The table moves into kept_ and the target is removed before any VDEnd is called.
void DeviceSearch::end() {
  stopWorker();
  destroyControl(true);
  Multiplexer& mux = Multiplexer::instance();
  for (int i = 0; i < mux.driverCount(); ++i) {
    if (auto vdEnd = mux.driverEntry<VDEndFn>(i, DriverEntry::kVDEnd)) vdEnd();
  }
}

void DeviceSearch::shutdown() {
  stopWorker();
  destroyControl(false);
  kept_.reset();
}

void DeviceSearch::stopWorker() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard lock(stopMutex_);
    // Set under the mutex, so the worker cannot test the flag and then sleep through the notify.
    stop_ = true;
  }
  stopWake_.notify_all();
  // A driver inside VDGo may be sending to a target of this thread.
  platform::joinServing(worker_, [this] { return workerDone_.load(); });
}

// Without keepDevices, kept_ is left as it is. The target is deleted at once on its own thread,
// otherwise by its thread's event loop. Clearing control_ makes get fall back to kept_ and go do
// nothing.
void DeviceSearch::destroyControl(bool keepDevices) {
  if (control_ == nullptr) return;
  if (keepDevices) {
    platform::sendMessage(handle_, kMsgTake, 0, reinterpret_cast<LParam>(&kept_));
  }
  if (control_->thread() == QThread::currentThread()) {
    delete control_;
  } else {
    control_->deleteLater();
  }
  control_ = nullptr;
  handle_ = 0;
}

}  // namespace holvex
