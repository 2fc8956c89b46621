// Index search figures over the large fixture: a bare libmdb scan of DiskInfo, a cold
// search (nothing kept), and a repeated search of the unchanged file, in one run.
#include <benchmark/benchmark.h>
#include <glib.h>  // before mdbtools.h, which includes it inside extern "C"
#include <mdbtools.h>

#include "norvik/search/bench/large_index.h"
#include "norvik/search/index_search.h"

namespace {

using norvik::bench::largeIndex;
using norvik::bench::openLargeIndex;

// Four hours over all 16 cameras: 768 rows, under the 1000-row limit.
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

void BM_BareMdbScan(benchmark::State& state) {
  std::int64_t rows = 0;
  for (auto _ : state) {
    MdbHandle* mdb = mdb_open(largeIndex(), MDB_NOFLAGS);
    mdb_read_catalog(mdb, MDB_TABLE);
    MdbTableDef* table = mdb_read_table_by_name(mdb, const_cast<char*>("DiskInfo"), MDB_TABLE);
    mdb_read_columns(table);
    mdb_rewind_table(table);
    static char values[5][MDB_BIND_SIZE];
    const char* names[5] = {"filename", "datetimebegin", "datetimeend", "camid", "type"};
    for (int i = 0; i < 5; ++i) {
      mdb_bind_column_by_name(table, const_cast<char*>(names[i]), values[i], nullptr);
    }
    rows = 0;
    while (mdb_fetch_row(table)) ++rows;
    benchmark::DoNotOptimize(values);
    mdb_free_tabledef(table);
    mdb_close(mdb);
  }
  state.counters["rows"] = static_cast<double>(rows);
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
}

void BM_RepeatedSearch(benchmark::State& state) {
  Workspace workspace;
  norvik::RecordingIndex index;
  openLargeIndex(index);
  norvik::runSearch(index, benchFilter(), {});
  std::size_t listed = 0;
  for (auto _ : state) listed = norvik::runSearch(index, benchFilter(), {}).entries.size();
  state.counters["listed"] = static_cast<double>(listed);
}

// The repeated search without its file checks: what the kept rows cost alone.
void BM_RepeatedSelect(benchmark::State& state) {
  norvik::RecordingIndex index;
  openLargeIndex(index);
  (void)index.select(benchFilter());
  for (auto _ : state) benchmark::DoNotOptimize(index.select(benchFilter()));
}

BENCHMARK(BM_BareMdbScan)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ColdSearch)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_RepeatedSearch)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_RepeatedSelect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  if (!norvik::bench::largeIndexPresent("index_bench")) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
