// A configuration import of a file with many hourly rows (550,000 by default: a file of about 88 MB,
// four months of statistics for 200 hosts), through TSQLiteDB::RestoreFrom with the host check that
// the program's import applies. Options: --rows N, --hosts N.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "Core/Core.HostAddress.h"
#include "Core/Core.Storage.h"

using namespace echoplot;

namespace {

// Builds the import's source database in one transaction: hosts HOST rows, then rows
// PING_STATS_HOURLY rows spread over those hosts, both generated by recursive SQL counters rather
// than row-by-row inserts. With 200 hosts, counter value 450 gives host 1 + 450 % 200 = 51, two
// hours back.
void MakeSource(const std::string& file, int hosts, long rows) {
  TEchoplotDB source(file);
  TDBLock lock(source);
  // The source only has to exist for the timed restore, so its writes are not synced to disk.
  source.Exec("PRAGMA synchronous = OFF");
  source.BeginTransaction();
  source.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(hosts) +
              ") INSERT INTO HOST (ID, ADDRESS, DISPLAY_NAME, SORT_ORDER) "
              "SELECT I, '192.0.' || (I / 250) || '.' || (I % 250 + 1), 'Host ' || I, I FROM N");
  // One row per host and hour, hours counted back from 2026.
  source.Exec("WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(rows - 1) +
              ") INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM, "
              "LATENCY_MIN, LATENCY_MAX) SELECT 1 + I % " + std::to_string(hosts) +
              ", datetime('2026-01-01', '-' || (I / " + std::to_string(hosts) +
              ") || ' hours'), 3600, 3590, 43080, 3, 80 FROM N");
  source.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  long rows = 550000;
  int hosts = 200;
  // The loop steps by one, so each argument is tried as an option name with the next one as its
  // value.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--rows") == 0) rows = std::atol(argv[i + 1]);
    if (std::strcmp(argv[i], "--hosts") == 0) hosts = std::atoi(argv[i + 1]);
  }
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's path.
  char pattern[] = "/tmp/bench-import-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const std::string folder = pattern;
  const std::string source = folder + "/source.db";
  MakeSource(source, hosts, rows);
  struct stat info {};
  ::stat(source.c_str(), &info);

  double seconds = 0;
  {
    TEchoplotDB live(folder + "/Echoplot.db");
    TRestoreOptions options;
    options.CheckedTable = "HOST";
    // Replaces columns 1 and 2 with the checked entry's address and display name, and returns
    // false for an entry that is not Valid.
    options.CheckRow = [](std::vector<std::string>& columns) {
      const THostEntryCheck entry = CheckHostEntry(columns[1], columns[2]);
      if (!entry.Valid()) return false;
      columns[1] = entry.Address;
      columns[2] = entry.DisplayName;
      return true;
    };
    options.Progress = [](TRestoreStage, int64_t, int64_t) { return true; };
    TDBLock lock(live);
    // Only RestoreFrom is timed, after the lock is taken.
    const auto start = std::chrono::steady_clock::now();
    live.RestoreFrom(source, options);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Runs after the block has closed live, so the folder goes with both databases.
  std::filesystem::remove_all(folder);
  std::printf("import rows=%ld hosts=%d file_mb=%.1f seconds=%.2f rows_per_s=%.0f\n", rows, hosts,
              static_cast<double>(info.st_size) / 1e6, seconds, static_cast<double>(rows) / seconds);
  return 0;
}
