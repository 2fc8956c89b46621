// Advanced search figures over the large fixture: from pressing Search to the painted time
// line (a whole day of three cameras, and four hours of all sixteen), each beside the bare
// index search of the same range, in one run; then each dialog figure over its index one.
// Every case must list rows: one that lists none fails the run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QThread>
#include <QTimeEdit>
#include <QWindow>

#include <cstdint>
#include <utility>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/search/bench/bench_report.h"
#include "norvik/search/bench/large_index.h"
#include "norvik/search/index_search.h"
#include "platform/message_box.h"

namespace {

using norvik::CalendarTime;
using norvik::bench::openLargeIndex;

struct Range {
  const char* begin;
  const char* end;  // the end hour; the search runs to its 59:59
  std::uint32_t cameraMask;
};
// The fixture holds a file every 5 minutes on every camera: a day of all sixteen would be
// over the 1000-row limit and list nothing. Cameras 1-3 give the day's 864 rows.
constexpr Range kDay{"2012-02-10 00:00:00", "2012-02-10 23:00:00", 0x7};
// 768 rows.
constexpr Range kFourHours{"2012-02-10 08:00:00", "2012-02-10 11:00:00", 0xFFFF};

norvik::AdvancedCriteria criteria(const Range& range) {
  norvik::AdvancedCriteria c;
  c.begin = *CalendarTime::parse(range.begin);
  c.end = *CalendarTime::parse(range.end);
  c.end.minute = c.end.second = 59;
  c.cameraMask = range.cameraMask;
  return c;
}

// The recording files of a range, in a temporary working folder; message boxes answered.
class Workspace {
 public:
  explicit Workspace(const Range& range)
      : files_("norvik-search-bench", norvik::rowFilterFor(criteria(range))) {
    platform::setMessageBoxObserver([](const platform::MessageBoxInfo&) { return true; });
  }
  ~Workspace() { platform::setMessageBoxObserver(nullptr); }

 private:
  norvik::bench::RecordingFolder files_;
};

// True once the window system shows `dlg`, so that its paints are real ones.
bool waitExposed(QWidget& dlg) {
  for (int i = 0; i < 500; ++i) {
    QCoreApplication::processEvents();
    if (dlg.windowHandle() && dlg.windowHandle()->isExposed()) return true;
    QThread::msleep(10);
  }
  return false;
}

// The rows the dialog lists: every channel's files.
std::size_t listedRows(const norvik::CAdvancedSearchDlg& dlg) {
  std::size_t rows = 0;
  for (int channel = 1; channel <= 16; ++channel) rows += dlg.channelFiles(channel).paths.size();
  return rows;
}

void setPickers(norvik::CAdvancedSearchDlg& dlg, const Range& range) {
  const CalendarTime b = *CalendarTime::parse(range.begin);
  const CalendarTime e = *CalendarTime::parse(range.end);
  dlg.beginDatePicker().setDate(QDate(b.year, b.month, b.day));
  dlg.beginHourPicker().setTime(QTime(b.hour, 0));
  dlg.endDatePicker().setDate(QDate(e.year, e.month, e.day));
  dlg.endHourPicker().setTime(QTime(e.hour, 0));
}

// Search clicked through to the painted time line (the paints the search leaves pending
// are run), the index read afresh each time as the bare search below does.
void dialogSearch(benchmark::State& state, const Range& range) {
  Workspace workspace(range);
  norvik::RecordingIndex index;
  openLargeIndex(index);
  norvik::AdvancedSearchContext context;
  context.cameraMask = range.cameraMask;  // the cameras there, the remember-search flag clear
  norvik::CAdvancedSearchDlg dlg(index, std::move(context));
  dlg.show();
  if (!waitExposed(dlg)) {
    state.SkipWithError("the dialog was never shown");
    return;
  }
  setPickers(dlg, range);
  for (auto _ : state) {
    index.dropCache();
    dlg.searchButton().click();
    QCoreApplication::processEvents();
  }
  const auto rows = static_cast<double>(listedRows(dlg));
  state.counters["cameras"] = dlg.cameraList().GetItemCount();
  state.counters["rows"] = rows;
  norvik::bench::requireSome(state, rows, "rows listed");
}

void indexSearch(benchmark::State& state, const Range& range) {
  Workspace workspace(range);
  norvik::RecordingIndex index;
  openLargeIndex(index);
  norvik::SearchOptions options;
  options.kind = norvik::SearchKind::kAdvanced;
  std::size_t listed = 0;
  for (auto _ : state) {
    index.dropCache();
    listed = norvik::runSearch(index, norvik::rowFilterFor(criteria(range)), options).entries.size();
  }
  state.counters["listed"] = static_cast<double>(listed);
  norvik::bench::requireSome(state, static_cast<double>(listed), "listed");
}

void BM_DialogDay(benchmark::State& state) { dialogSearch(state, kDay); }
void BM_IndexDay(benchmark::State& state) { indexSearch(state, kDay); }
void BM_DialogFourHours(benchmark::State& state) { dialogSearch(state, kFourHours); }
void BM_IndexFourHours(benchmark::State& state) { indexSearch(state, kFourHours); }

BENCHMARK(BM_IndexDay)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DialogDay)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_IndexFourHours)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_DialogFourHours)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace

int main(int argc, char** argv) {
  if (!norvik::bench::largeIndexPresent("search_bench")) return 0;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  norvik::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printRatio("dialog / index search, day", "BM_DialogDay", "BM_IndexDay");
  reporter.printRatio("dialog / index search, four hours", "BM_DialogFourHours",
                      "BM_IndexFourHours");
  return reporter.failed() ? 1 : 0;
}
