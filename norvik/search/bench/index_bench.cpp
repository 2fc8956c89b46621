// Index search figures over the large fixture: a bare libmdb scan of DiskInfo, a cold
// search (nothing kept) and its index read alone, and a repeated search of the unchanged
// file, in one run; then the cold figures over the bare scan.
#include <benchmark/benchmark.h>
#include <glib.h>  // before mdbtools.h, which includes it inside extern "C"
#include <mdbtools.h>

#include <cstdint>
#include <cstdlib>
#include <variant>
#include <vector>

#include "norvik/search/bench/bench_report.h"
#include "norvik/search/bench/large_index.h"
#include "norvik/search/index_search.h"

namespace {

using norvik::bench::largeIndex;
using norvik::bench::openLargeIndex;

// 08:00 to 12:00 over all 16 cameras: 784 rows (the files starting at 12:00 too), under the
// 1000-row limit.
norvik::RowFilter benchFilter() {
  norvik::EventListCriteria c;
  c.begin = *norvik::CalendarTime::parse("2012-02-10 08:00:00");
  c.end = *norvik::CalendarTime::parse("2012-02-10 12:00:00");
  c.cameras.fill(true);
  c.continuous = c.motion = c.io = true;
  return norvik::rowFilterFor(c);
}

// The recording files the range lists, in a temporary working folder.
struct Workspace {
  norvik::bench::RecordingFolder files{"norvik-bench", benchFilter()};
};

// What libmdb alone does for the index read: open the file, find DiskInfo, and fetch every
// row, with the filename bound (its text is what the search needs) and the dates and
// numbers read raw where libmdb found them, as the index reads them. What is left out is
// ours: the rows kept, the selection and its order, and the record loop's file checks.
struct BareScan {
  std::int64_t rows = 0;
  std::int64_t dated = 0;  // rows whose two dates were read
  double checksum = 0;
};

BareScan bareMdbScan() {
  BareScan scan;
  MdbHandle* mdb = mdb_open(largeIndex(), MDB_NOFLAGS);
  if (!mdb || !mdb_read_catalog(mdb, MDB_TABLE)) std::abort();
  MdbTableDef* table = mdb_read_table_by_name(mdb, const_cast<char*>("DiskInfo"), MDB_TABLE);
  if (!table || !mdb_read_columns(table)) std::abort();
  auto column = [&](const char* name) -> MdbColumn* {
    for (unsigned i = 0; i < table->num_cols; ++i) {
      auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, i));
      if (g_ascii_strcasecmp(col->name, name) == 0) return col;
    }
    std::abort();
  };
  MdbColumn* begin = column("datetimebegin");
  MdbColumn* end = column("datetimeend");
  MdbColumn* camid = column("camid");
  MdbColumn* type = column("type");
  static char filename[MDB_BIND_SIZE];
  int filenameLength = 0;
  mdb_bind_column_by_name(table, const_cast<char*>("filename"), filename, &filenameLength);
  mdb_rewind_table(table);
  while (mdb_fetch_row(table)) {
    ++scan.rows;
    if (begin->cur_value_len >= 8 && end->cur_value_len >= 8) {
      ++scan.dated;
      scan.checksum += mdb_get_double(mdb->pg_buf, begin->cur_value_start) +
                       mdb_get_double(mdb->pg_buf, end->cur_value_start);
    }
    for (const MdbColumn* number : {camid, type}) {
      if (number->cur_value_len > 0) {
        scan.checksum += mdb_get_int16(mdb->pg_buf, number->cur_value_start);
      }
    }
    scan.checksum += filenameLength;
  }
  mdb_free_tabledef(table);
  mdb_close(mdb);
  return scan;
}

void BM_BareMdbScan(benchmark::State& state) {
  BareScan scan;
  for (auto _ : state) {
    scan = bareMdbScan();
    benchmark::DoNotOptimize(scan);
  }
  state.counters["rows"] = static_cast<double>(scan.rows);
  norvik::bench::requireSome(state, static_cast<double>(scan.rows), "rows");
  if (scan.dated != scan.rows) state.SkipWithError("dates not read on every row");
}

void BM_ColdSearch(benchmark::State& state) {
  Workspace workspace;
  norvik::RecordingIndex index;
  openLargeIndex(index);
  std::size_t listed = 0;
  for (auto _ : state) {
    index.dropCache();
    listed = norvik::runSearch(index, benchFilter(), {}).entries.size();
  }
  state.counters["listed"] = static_cast<double>(listed);
  norvik::bench::requireSome(state, static_cast<double>(listed), "listed");
}

// The cold search without its record loop: the index read, selected and ordered.
void BM_ColdSelect(benchmark::State& state) {
  norvik::RecordingIndex index;
  openLargeIndex(index);
  std::size_t selected = 0;
  for (auto _ : state) {
    index.dropCache();
    auto rows = index.select(benchFilter());
    auto* list = std::get_if<std::vector<const norvik::IndexRow*>>(&rows);
    selected = list ? list->size() : 0;
  }
  state.counters["selected"] = static_cast<double>(selected);
  norvik::bench::requireSome(state, static_cast<double>(selected), "selected");
}

void BM_RepeatedSearch(benchmark::State& state) {
  Workspace workspace;
  norvik::RecordingIndex index;
  openLargeIndex(index);
  norvik::runSearch(index, benchFilter(), {});
  std::size_t listed = 0;
  for (auto _ : state) listed = norvik::runSearch(index, benchFilter(), {}).entries.size();
  state.counters["listed"] = static_cast<double>(listed);
  norvik::bench::requireSome(state, static_cast<double>(listed), "listed");
}

// The repeated search without its file checks: what the kept rows cost alone.
void BM_RepeatedSelect(benchmark::State& state) {
  norvik::RecordingIndex index;
  openLargeIndex(index);
  (void)index.select(benchFilter());
  for (auto _ : state) benchmark::DoNotOptimize(index.select(benchFilter()));
}

BENCHMARK(BM_BareMdbScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ColdSelect)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ColdSearch)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RepeatedSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RepeatedSelect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (!norvik::bench::largeIndexPresent("index_bench")) return 0;
  benchmark::Initialize(&argc, argv);
  norvik::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.printRatio("cold select / bare libmdb scan", "BM_ColdSelect", "BM_BareMdbScan");
  reporter.printRatio("cold search / bare libmdb scan", "BM_ColdSearch", "BM_BareMdbScan");
  return reporter.failed() ? 1 : 0;
}
