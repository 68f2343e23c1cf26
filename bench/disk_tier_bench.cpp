// The disk tier's questions and reads with its statements prepared once and
// reused, against the same SQL prepared anew for every call, on one database
// of 50 archives with 40 complete entries each; and a read through the
// file mapping against the question alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bench/ratio_report.h"
#include "platform/files.h"
#include "solid_cache/solid_cache_disk.h"
#include "solid_cache/solid_cache_disk_sql.h"
#include "solid_cache/sqlite_db.h"
#include "tests/support/temp_folder.h"

namespace {

using solid_cache::ArchiveKey;
using solid_cache::SolidCacheDisk;

constexpr int kArchives = 50;
constexpr std::uint32_t kEntries = 40;
constexpr std::uint32_t kEntrySize = 16 * 1024;

class CountingSink final : public solid_cache::ByteSink {
 public:
  bool Write(const void* data, std::uint32_t size) override {
    benchmark::DoNotOptimize(data);
    bytes += size;
    return true;
  }
  std::uint64_t bytes = 0;
};

struct Fixture {
  testing_support::TempFolder cache;
  testing_support::TempFolder archives;
  SolidCacheDisk disk;
  std::vector<ArchiveKey> keys;
  orlo::sqlite::Connection other;  // the same database, for statements made per call

  Fixture() {
    disk.SetFolder(cache.path());
    const std::string bytes(kEntrySize, 'x');
    const solid_cache::RunId run = solid_cache::NewRunId();
    for (int a = 0; a < kArchives; ++a) {
      const std::string path = archives / ("archive" + std::to_string(a) + ".7z");
      testing_support::WriteFile(path, std::string(100 + a, 'a'));
      keys.push_back(solid_cache::MakeArchiveKey(path));
      for (std::uint32_t i = 0; i < kEntries; ++i) {
        disk.AppendChunk(keys.back(), i, 0, bytes.data(), kEntrySize, run);
        disk.MarkComplete(keys.back(), i, run, kEntrySize);
      }
    }
    other.Open(disk.folder() + "tavu_s.db");
  }

  // What IsComplete asks, with its statement prepared for this call only.
  bool IsCompletePreparedNow(const ArchiveKey& key, std::uint32_t idx) {
    orlo::sqlite::Statement count(other, solid_cache::disk_sql::kCountComplete);
    count.Bind(1, key.path).Bind(2, key.mtime).Bind(3, key.size).Bind(4, std::int64_t{idx});
    return count.Step() && count.ColumnInt64(0) > 0;
  }
};

// Made once, and removed with its folders when the program ends.
Fixture& Shared() {
  static Fixture fixture;
  return fixture;
}

void BM_IsCompleteReusedStatements(benchmark::State& state) {
  Fixture& f = Shared();
  std::uint32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.disk.IsComplete(f.keys[n % kArchives], (n / kArchives) % kEntries));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsCompleteReusedStatements);

void BM_IsCompletePreparedEachCall(benchmark::State& state) {
  Fixture& f = Shared();
  std::uint32_t n = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(f.IsCompletePreparedNow(f.keys[n % kArchives], (n / kArchives) % kEntries));
    ++n;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IsCompletePreparedEachCall);

// A whole read of a 16 KB entry: the question, the row, the mapping.
void BM_Read16KB(benchmark::State& state) {
  Fixture& f = Shared();
  CountingSink sink;
  SolidCacheDisk::FoundEntry found;
  std::uint32_t n = 0;
  for (auto _ : state) {
    f.disk.Read(f.keys[n % kArchives], (n / kArchives) % kEntries, kEntrySize, std::nullopt, sink, &found);
    ++n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(sink.bytes));
}
BENCHMARK(BM_Read16KB);

}  // namespace

int main(int argc, char** argv) {
  return bench_support::RunAndReportRatios(
      argc, argv,
      {{"IsComplete: statements prepared each call / reused", "BM_IsCompletePreparedEachCall",
        "BM_IsCompleteReusedStatements"},
       {"Read of 16 KB (mapped) / IsComplete with reused statements", "BM_Read16KB",
        "BM_IsCompleteReusedStatements"}});
}
