#pragma once
// The program's one database: "Echoplot.db" in the per-user data folder, with its connection settings
// and every table and index the program uses.
#include <string>
#include <vector>

#include "General/General.SQLiteDB.h"

namespace echoplot {

class TEchoplotDB : public TSQLiteDBEx {
 public:
  // Opens (or creates) "Echoplot.db" in the data folder (GetDataFolder).
  TEchoplotDB();
  // Opens (or creates) the given file.
  explicit TEchoplotDB(const std::string& fileName);

  // The file name inside the data folder.
  static constexpr const char* kFileName = "Echoplot.db";

 protected:
  // Runs after every open: from the constructor and from RestoreFrom.
  void InitializeDatabase() override;
  // A file to import must hold the settings and the host list; a file lacking the hourly table is an
  // older one and gains the table on import.
  std::vector<std::string> RequiredTables() const override { return {"SETTING", "HOST"}; }
};

// The process-wide database object, opened and initialised on the first call; callers never free it.
TEchoplotDB& Database();

}  // namespace echoplot
