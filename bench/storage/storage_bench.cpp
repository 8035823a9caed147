// The minute's write of the hourly counters as the program makes it: one transaction with one upsert
// per host, through the SQLite access layer (which looks at the database file when the work begins,
// before the commit and when it ends, and whose guard looks before every page SQLite writes into the
// file), on a database that already holds a day of rows. Beside it the same write in raw SQLite: the
// same statement, schema, pragmas and rows, on a connection of the default VFS with no look at all.
// The runs of the two alternate, so that both meet the same load. Also one look at the file
// (FileReplaced: two stats, a read of the header and of the bytes SQLite last wrote).
//
//   bench_storage [--hosts N] [--runs 20]     (without --hosts: 2,000 and 10,000 hosts)
//
// Prints per host count "storage hosts=N runs=R write_ms_median=X raw_write_ms_median=Y ratio=X/Y
// look_us_median=Z".
#include <sqlite3.h>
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

// The counters every host gets; both writes bind the same.
constexpr int kSamples = 60, kSuccesses = 59, kLatencySum = 59 * 12, kLatencyMin = 3, kLatencyMax = 40;

// One minute's write through the layer: every host's counters of the hour, added to the row of the hour.
void WriteMinute(TEchoplotDB& db, int hosts, int hour) {
  TDBLock lock(db);
  db.BeginTransaction();
  TStatementScope scope(db);
  db.Prepare(kAddHourlyCountersSql);
  for (int id = 1; id <= hosts; ++id) {
    db.BindInt("HOST_ID", id);
    db.BindText("HOUR_START", HourText(hour));
    db.BindInt("SAMPLE_COUNT", kSamples);
    db.BindInt("SUCCESS_COUNT", kSuccesses);
    db.BindInt64("LATENCY_SUM", kLatencySum);
    db.BindInt("LATENCY_MIN", kLatencyMin);
    db.BindInt("LATENCY_MAX", kLatencyMax);
    db.ExecutePrepared();
  }
  db.FinalizeStatement();
  db.Commit();
}

bool Ok(sqlite3* handle, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return true;
  std::fprintf(stderr, "raw SQLite: %s\n", sqlite3_errmsg(handle));
  return false;
}

// The same write in raw SQLite.
bool WriteMinuteRaw(sqlite3* handle, int hosts, int hour) {
  if (!Ok(handle, sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr))) return false;
  sqlite3_stmt* statement = nullptr;
  if (!Ok(handle, sqlite3_prepare_v2(handle, kAddHourlyCountersSql, -1, &statement, nullptr))) return false;
  const auto index = [statement](const char* name) { return sqlite3_bind_parameter_index(statement, name); };
  const int hostId = index(":HOST_ID"), hourStart = index(":HOUR_START"), samples = index(":SAMPLE_COUNT"),
            successes = index(":SUCCESS_COUNT"), sum = index(":LATENCY_SUM"), min = index(":LATENCY_MIN"),
            max = index(":LATENCY_MAX");
  bool ok = true;
  for (int id = 1; id <= hosts && ok; ++id) {
    const std::string text = HourText(hour);
    sqlite3_bind_int(statement, hostId, id);
    sqlite3_bind_text(statement, hourStart, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(statement, samples, kSamples);
    sqlite3_bind_int(statement, successes, kSuccesses);
    sqlite3_bind_int64(statement, sum, kLatencySum);
    sqlite3_bind_int(statement, min, kLatencyMin);
    sqlite3_bind_int(statement, max, kLatencyMax);
    ok = Ok(handle, sqlite3_step(statement)) && Ok(handle, sqlite3_reset(statement));
  }
  sqlite3_finalize(statement);
  return Ok(handle, sqlite3_exec(handle, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr)) && ok;
}

std::string HostsSql(int hosts) {
  return "WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(hosts) +
         ") INSERT INTO HOST (ID, ADDRESS) SELECT I, '10.0.' || (I / 250) || '.' || (I % 250) FROM N";
}

int Measure(const std::string& folder, int hosts, int runs) {
  const std::string layerFile = folder + "/Echoplot.db", rawFile = folder + "/raw.db";
  {
    TEchoplotDB schema(rawFile);  // the program's schema, for the raw connection
  }
  sqlite3* raw = nullptr;
  if (sqlite3_open_v2(rawFile.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
      !Ok(raw, sqlite3_exec(raw,
                            "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA journal_mode = DELETE;",
                            nullptr, nullptr, nullptr)) ||
      !Ok(raw, sqlite3_exec(raw, HostsSql(hosts).c_str(), nullptr, nullptr, nullptr))) {
    sqlite3_close_v2(raw);
    return 1;
  }
  std::vector<double> writeMs, rawMs, lookUs;
  int status = 0;
  {
    TEchoplotDB db(layerFile);
    {
      TDBLock lock(db);
      db.Exec(HostsSql(hosts));
    }
    for (int hour = 0; hour < 24; ++hour) {  // a day of rows
      WriteMinute(db, hosts, hour);
      if (!WriteMinuteRaw(raw, hosts, hour)) status = 1;
    }
    for (int run = 0; run < runs && status == 0; ++run) {
      auto t0 = Clock::now();
      WriteMinute(db, hosts, 24);
      writeMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      t0 = Clock::now();
      if (!WriteMinuteRaw(raw, hosts, 24)) status = 1;
      rawMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      constexpr int kLooks = 1000;
      const auto t1 = Clock::now();
      int replaced = 0;
      for (int i = 0; i < kLooks; ++i) replaced += db.FileReplaced() ? 1 : 0;
      lookUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / kLooks);
      if (replaced != 0) {
        std::fprintf(stderr, "the program's own database was taken for a replaced one\n");
        status = 1;
      }
    }
  }
  sqlite3_close_v2(raw);
  if (status != 0) return status;
  const double layer = Median(writeMs), plain = Median(rawMs);
  std::printf("storage hosts=%d runs=%d write_ms_median=%.3f raw_write_ms_median=%.3f ratio=%.2f look_us_median=%.3f\n",
              hosts, runs, layer, plain, plain > 0 ? layer / plain : 0.0, Median(lookUs));
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> hostCounts{2000, 10000};
  int runs = 20;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hosts") == 0) hostCounts = {std::atoi(argv[i + 1])};
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  int status = 0;
  for (const int hosts : hostCounts) {
    char folder[] = "/tmp/echoplot-bench-storage-XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("mkdtemp");
      return 1;
    }
    status |= Measure(folder, hosts, runs);
    std::filesystem::remove_all(folder);
  }
  return status;
}
