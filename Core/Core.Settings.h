#pragma once
// The settings store: every user setting as a text value under a key (case ignored), loaded from the
// SETTING table when the store is created and written back, all keys in one transaction, on Save.
// Getters take the default at each call site, so a key that was never written needs no row.
//
// Ping threads read the store while the user-interface thread writes it: Values is guarded by a
// shared lock, which is never held while the database or the language object is called.
#include <cstdint>
#include <map>
#include <set>
#include <shared_mutex>
#include <string>

#include "General/General.SQLiteDB.h"

namespace echoplot {

class TSettingsManager {
 public:
  // Loads the settings from the database's SETTING table.
  explicit TSettingsManager(TSQLiteDBEx& db);
  // Saves what changed; a failure is reported on stderr, never thrown.
  ~TSettingsManager();
  TSettingsManager(const TSettingsManager&) = delete;
  TSettingsManager& operator=(const TSettingsManager&) = delete;

  // Replaces the values with the table's rows, then hands LANGUAGE (default: the system language)
  // to the registered language object. A reload in a running program (after a configuration import)
  // passes false: its windows are translated already, so a new language takes effect at the next start.
  void Load(bool selectLanguage = true);
  // Writes every key when something changed, and deletes the rows of keys removed since they were
  // loaded, in one transaction. On failure the transaction is rolled back, the error is raised and
  // the store stays modified.
  void Save();

  std::string GetString(const std::string& key, const std::string& defaultValue) const;
  // The default when the key is absent or its text is not a 32-bit integer.
  int32_t GetInt(const std::string& key, int32_t defaultValue) const;
  bool GetBool(const std::string& key, bool defaultValue) const;  // true for every integer but 0
  uint32_t GetColor(const std::string& key, uint32_t defaultValue) const;  // 0x00BBGGRR

  void SetString(const std::string& key, const std::string& value);  // an empty value removes the key
  void SetInt(const std::string& key, int32_t value);
  void SetBool(const std::string& key, bool value);  // stored as "1" or "0"
  void SetColor(const std::string& key, uint32_t value);

  bool IsModified() const;
  // The database the settings are stored in.
  TSQLiteDBEx& Database() const { return Db; }

 private:
  struct TEntry {
    std::string Name;  // spelling as first stored
    std::string Value;  // never empty
  };

  TSQLiteDBEx& Db;
  mutable std::shared_mutex Lock;
  std::map<std::string, TEntry> Values;  // by upper-case key; guarded by Lock
  std::set<std::string> StoredNames;     // row names in the table as last loaded or saved; guarded by Lock
  bool Modified = false;                 // guarded by Lock
  uint64_t Generation = 0;               // counts changes, so that Save keeps Modified for later ones; guarded by Lock
};

// The process-wide settings store, created (and loaded) on the first call; callers never free it.
TSettingsManager& Settings();

}  // namespace echoplot
