// Advanced search figures over the large fixture: from pressing Search to the filled time
// line (a whole day, which meets the 1000-row limit, and four hours), each beside the bare
// index search of the same range, in one run.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDateEdit>
#include <QPushButton>
#include <QTimeEdit>

#include <utility>

#include "norvik/dialogs/advanced_search_dlg.h"
#include "norvik/dialogs/list_ctrl_ex.h"
#include "norvik/search/bench/large_index.h"
#include "norvik/search/index_search.h"
#include "platform/message_box.h"

namespace {

using norvik::CalendarTime;
using norvik::bench::openLargeIndex;

struct Range {
  const char* begin;
  const char* end;  // the end hour; the search runs to its 59:59
};
constexpr Range kDay{"2012-02-10 00:00:00", "2012-02-10 23:00:00"};
constexpr Range kFourHours{"2012-02-10 08:00:00", "2012-02-10 11:00:00"};

norvik::AdvancedCriteria criteria(const Range& range) {
  norvik::AdvancedCriteria c;
  c.begin = *CalendarTime::parse(range.begin);
  c.end = *CalendarTime::parse(range.end);
  c.end.minute = c.end.second = 59;
  c.cameraMask = 0xFFFF;
  return c;
}

// The recording files of both ranges, in a temporary working folder.
class Workspace {
 public:
  Workspace() {
    platform::setMessageBoxObserver([](const platform::MessageBoxInfo&) { return true; });
  }
  ~Workspace() { platform::setMessageBoxObserver(nullptr); }

 private:
  norvik::bench::RecordingFolder files_{"norvik-search-bench",
                                        norvik::rowFilterFor(criteria(kFourHours))};
};

void setPickers(norvik::CAdvancedSearchDlg& dlg, const Range& range) {
  const CalendarTime b = *CalendarTime::parse(range.begin);
  const CalendarTime e = *CalendarTime::parse(range.end);
  dlg.beginDatePicker().setDate(QDate(b.year, b.month, b.day));
  dlg.beginHourPicker().setTime(QTime(b.hour, 0));
  dlg.endDatePicker().setDate(QDate(e.year, e.month, e.day));
  dlg.endHourPicker().setTime(QTime(e.hour, 0));
}

// Search clicked through to the repainted time line, the index read afresh each time as
// the bare search below does.
void dialogSearch(benchmark::State& state, const Range& range) {
  Workspace workspace;
  norvik::RecordingIndex index;
  openLargeIndex(index);
  norvik::AdvancedSearchContext context;
  context.cameraMask = 0xFFFF;  // every camera there, the remember-search flag clear
  norvik::CAdvancedSearchDlg dlg(index, std::move(context));
  dlg.show();
  setPickers(dlg, range);
  for (auto _ : state) {
    index.dropCache();
    dlg.searchButton().click();
  }
  state.counters["cameras"] = dlg.cameraList().GetItemCount();
}

void indexSearch(benchmark::State& state, const Range& range) {
  Workspace workspace;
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
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
