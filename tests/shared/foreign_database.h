#pragma once
// Another database of the program's in the place of a running program's database: the files and the
// checks that the tests of a database changed under the running program share.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include "Core/Core.Storage.h"

namespace echoplot::test {

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Puts `bytes` into the file at `path` as `cp` does: into the same file, which keeps its inode.
inline void WriteInto(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

// The change counter and the page count of a database file's header (bytes 24-31).
inline std::string HeaderCounters(const std::string& bytes) { return bytes.size() >= 32 ? bytes.substr(24, 8) : ""; }

// What a file holds, read by a connection of its own: its host addresses in id order, joined by ",",
// and SQLite's integrity verdict.
inline std::pair<std::string, std::string> FileContent(const std::string& path) {
  sqlite3* handle = nullptr;
  std::string hosts, verdict;
  if (sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(handle, 10000);  // the program may be writing
    for (std::string* out : {&hosts, &verdict}) {
      const char* sql = out == &hosts ? "SELECT ADDRESS FROM HOST ORDER BY ID" : "PRAGMA integrity_check";
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(handle, sql, -1, &statement, nullptr) == SQLITE_OK)
        while (sqlite3_step(statement) == SQLITE_ROW)
          *out += (out->empty() ? "" : ",") + std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close_v2(handle);
  return {hosts, verdict};
}

// The hosts of the database that ForeignDatabase writes.
inline const char* const kForeignHosts = "foreign-1.example,foreign-2.example,foreign-3.example";

// Writes another database of the program's with three hosts (kForeignHosts) to `other`. With
// `sameCounters` it is the live file changed elsewhere, whose header is then given the live file's
// change counter and page count, as two databases set up the same way have them: SQLite then takes
// its cached pages of the live file for the other file's, and only the pages after the header (where
// the program last wrote) tell the files apart. Otherwise its counters differ.
inline void ForeignDatabase(const std::string& live, const std::string& other, bool sameCounters) {
  if (sameCounters) {
    std::ofstream(other, std::ios::binary) << FileBytes(live);
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(other.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const int rc = sqlite3_exec(handle,
                                "DELETE FROM PING_STATS_HOURLY; DELETE FROM HOST WHERE ID > 3; "
                                "UPDATE HOST SET ADDRESS = 'foreign-' || ID || '.example'",
                                nullptr, nullptr, nullptr);
    sqlite3_close_v2(handle);
    ASSERT_EQ(rc, SQLITE_OK);
    std::string bytes = FileBytes(other);
    const std::string header = FileBytes(live).substr(0, 100);
    ASSERT_EQ(bytes.substr(28, 4), header.substr(28, 4)) << "the same page count";
    bytes.replace(24, 4, header.substr(24, 4));  // the change counter
    bytes.replace(92, 4, header.substr(92, 4));  // the counter that the version number belongs to
    std::ofstream(other, std::ios::binary | std::ios::trunc) << bytes;
    ASSERT_EQ(HeaderCounters(FileBytes(other)), HeaderCounters(FileBytes(live)));
    // Nothing but the pages after the header tells the two apart: the size and the whole header are the same.
    ASSERT_TRUE(FileBytes(other).substr(0, 100) == header);
    ASSERT_EQ(FileBytes(other).size(), FileBytes(live).size());
  } else {
    {
      TEchoplotDB foreign(other);
      TDBLock lock(foreign);
      foreign.Exec("INSERT INTO HOST (ADDRESS) VALUES ('foreign-1.example'), ('foreign-2.example'), "
                   "('foreign-3.example')");
    }
    ASSERT_NE(HeaderCounters(FileBytes(other)), HeaderCounters(FileBytes(live)));
  }
  ASSERT_EQ(FileContent(other).first, kForeignHosts);
}

}  // namespace echoplot::test
