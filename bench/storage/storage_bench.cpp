// The minute's write of the hourly counters as the program makes it: one transaction with one upsert
// per host, through the SQLite access layer (which looks at the database file before each statement of
// an open transaction), on a database that already holds a day of rows. Also one look at the file
// (FileReplaced: two stats, a read of the header, SQLite's count of pages written).
//
//   bench_storage [--hosts 2000] [--runs 20]
//
// Prints "storage hosts=N runs=R write_ms_median=X look_us_median=Y".
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "Core/Core.Storage.h"
#include "General/General.SQLiteDB.h"

using namespace echoplot;
using Clock = std::chrono::steady_clock;

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

std::string HourText(int hour) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-12-%02d %02d:00:00", 1 + hour / 24, hour % 24);
  return text;
}

// One minute's write: every host's counters of the hour, added to the row of the hour.
void WriteMinute(TEchoplotDB& db, int hosts, int hour) {
  TDBLock lock(db);
  db.BeginTransaction();
  TStatementScope scope(db);
  db.Prepare(kAddHourlyCountersSql);
  for (int id = 1; id <= hosts; ++id) {
    db.BindInt("HOST_ID", id);
    db.BindText("HOUR_START", HourText(hour));
    db.BindInt("SAMPLE_COUNT", 60);
    db.BindInt("SUCCESS_COUNT", 59);
    db.BindInt64("LATENCY_SUM", 59 * 12);
    db.BindInt("LATENCY_MIN", 3);
    db.BindInt("LATENCY_MAX", 40);
    db.ExecutePrepared();
  }
  db.FinalizeStatement();
  db.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  int hosts = 2000, runs = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hosts") == 0) hosts = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  char folder[] = "/tmp/echoplot-bench-storage-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("mkdtemp");
    return 1;
  }
  std::vector<double> writeMs, lookUs;
  {
    TEchoplotDB db(std::string(folder) + "/Echoplot.db");
    {
      TDBLock lock(db);
      db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(hosts) +
              ") INSERT INTO HOST (ID, ADDRESS) SELECT I, '10.0.' || (I / 250) || '.' || (I % 250) FROM N");
    }
    for (int hour = 0; hour < 24; ++hour) WriteMinute(db, hosts, hour);  // a day of rows
    for (int run = 0; run < runs; ++run) {
      const auto t0 = Clock::now();
      WriteMinute(db, hosts, 24);
      writeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      constexpr int kLooks = 1000;
      const auto t1 = Clock::now();
      int replaced = 0;
      for (int i = 0; i < kLooks; ++i) replaced += db.FileReplaced() ? 1 : 0;
      lookUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / kLooks);
      if (replaced != 0) {
        std::fprintf(stderr, "the program's own database was taken for a replaced one\n");
        return 1;
      }
    }
  }
  std::filesystem::remove_all(folder);
  std::printf("storage hosts=%d runs=%d write_ms_median=%.3f look_us_median=%.3f\n", hosts, runs, Median(writeMs),
              Median(lookUs));
  return 0;
}
