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
//
// Then, for the largest host count, the database's part of the program's start and its first write on
// a file with `--hours` of history per host (default 168, a week): the check of the file at the start
// (its quick_check), the open (whose guard takes a digest of the whole file, which it compares before
// the program's first write), a read of the hosts; then the first minute's write of a new hour on that
// start, and the same write in raw SQLite on a copy of the file, on a connection opened just before it.
// Prints "storage_start hosts=N hours=H file_mb=M runs=R start_ms_median=S digest_ms_median=D
// digest_share=D/(S-D) first_write_ms_median=F raw_first_write_ms_median=G first_ratio=F/G": the
// digest alone is the whole file read in 1 MiB blocks and hashed as the guard does.
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>
#include <xxhash.h>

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

// The program's start on the database: the check of the file, the open, the hosts read.
void StartOn(const std::string& file) {
  if (!CheckDatabaseAtStart(file).empty()) std::fprintf(stderr, "the file was found damaged\n");
  TEchoplotDB db(file);
  TDBLock lock(db);
  TStatementScope scope(db);
  db.Prepare("SELECT ID, ADDRESS FROM HOST ORDER BY SORT_ORDER");
  int hosts = 0;
  while (db.Step()) ++hosts;
  db.FinalizeStatement();
}

// The whole file read in 1 MiB blocks and hashed: the digest that the guard takes at the start.
double DigestMs(const std::string& file) {
  const auto t0 = Clock::now();
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  XXH3_state_t* state = XXH3_createState();
  XXH3_128bits_reset(state);
  std::vector<char> buffer(1 << 20);
  for (off_t at = 0;; at += static_cast<off_t>(buffer.size())) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n <= 0) break;
    XXH3_128bits_update(state, buffer.data(), static_cast<size_t>(n));
  }
  volatile XXH128_hash_t digest = XXH3_128bits_digest(state);
  (void)digest;
  XXH3_freeState(state);
  ::close(fd);
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int MeasureStart(const std::string& folder, int hosts, int hours, int runs) {
  const std::string made = folder + "/made.db", layerFile = folder + "/Echoplot.db", rawFile = folder + "/raw.db";
  {
    TEchoplotDB db(made);
    TDBLock lock(db);
    db.Exec(HostsSql(hosts));
    db.Exec("WITH RECURSIVE N(I) AS (SELECT 1 UNION ALL SELECT I + 1 FROM N WHERE I < " + std::to_string(hours) +
            ") INSERT INTO PING_STATS_HOURLY (HOST_ID, HOUR_START, SAMPLE_COUNT, SUCCESS_COUNT, LATENCY_SUM, "
            "LATENCY_MIN, LATENCY_MAX) SELECT HOST.ID, printf('2026-11-%02d %02d:00:00', 1 + N.I / 24, N.I % 24), "
            "60, 59, 708, 3, 40 FROM HOST, N");
  }
  std::vector<double> startMs, digestMs, firstMs, rawFirstMs;
  const int newHour = hours + 24 * 31;  // an hour of December: a new row per host
  int status = 0;
  for (int run = 0; run < runs && status == 0; ++run) {
    std::filesystem::copy_file(made, layerFile, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(made, rawFile, std::filesystem::copy_options::overwrite_existing);
    digestMs.push_back(DigestMs(layerFile));
    auto t0 = Clock::now();
    StartOn(layerFile);
    startMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    {
      TEchoplotDB db(layerFile);
      t0 = Clock::now();
      WriteMinute(db, hosts, newHour);
      firstMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (db.FileReplaced()) {
        std::fprintf(stderr, "the program's own database was taken for a replaced one\n");
        status = 1;
      }
    }
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(rawFile.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        !Ok(raw, sqlite3_exec(raw, "PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL; PRAGMA journal_mode = DELETE;",
                              nullptr, nullptr, nullptr)))
      status = 1;
    t0 = Clock::now();
    if (status == 0 && !WriteMinuteRaw(raw, hosts, newHour)) status = 1;
    rawFirstMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    sqlite3_close_v2(raw);
  }
  if (status != 0) return status;
  const double start = Median(startMs), digest = Median(digestMs), first = Median(firstMs), rawFirst = Median(rawFirstMs);
  std::printf("storage_start hosts=%d hours=%d file_mb=%.1f runs=%d start_ms_median=%.3f digest_ms_median=%.3f "
              "digest_share=%.3f first_write_ms_median=%.3f raw_first_write_ms_median=%.3f first_ratio=%.2f\n",
              hosts, hours, static_cast<double>(std::filesystem::file_size(made)) / (1 << 20), runs, start, digest,
              start > digest ? digest / (start - digest) : 0.0, first, rawFirst, rawFirst > 0 ? first / rawFirst : 0.0);
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> hostCounts{2000, 10000};
  int runs = 20, hours = 168, startRuns = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--hosts") == 0) hostCounts = {std::atoi(argv[i + 1])};
    if (std::strcmp(argv[i], "--runs") == 0) runs = startRuns = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--hours") == 0) hours = std::atoi(argv[i + 1]);
  }
  int status = 0;
  for (const int hosts : hostCounts) {
    char folder[] = "/tmp/echoplot-bench-storage-XXXXXX";
    if (!mkdtemp(folder)) {
      std::perror("mkdtemp");
      return 1;
    }
    status |= Measure(folder, hosts, runs);
    if (hosts == hostCounts.back()) status |= MeasureStart(folder, hosts, hours, startRuns);
    std::filesystem::remove_all(folder);
  }
  return status;
}
