/*
 * Keeps the settings in a map keyed by the upper-cased name, each entry remembering the spelling
 * it was last stored under, and mirrors them to the SETTING table. Load replaces the map with the
 * table's rows; Save writes the map back and deletes rows no longer present. Readers take the
 * shared mutex in shared mode, setters and Load take it exclusively. Every load and set raises
 * Generation, so that Save clears Modified only when no setter ran between its copy and its write.
 * StoredNames holds the row names the table is known to contain, which is how Save finds rows to
 * delete.
 */
#include "Core/Core.Settings.h"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <vector>

#include "Common/Common.LanguageTarget.h"
#include "Core/Core.Storage.h"

namespace echoplot {
namespace {

// Only ASCII letters change: "Ping_Interval" becomes "PING_INTERVAL"; other bytes stay as they
// are.
std::string UpperKey(std::string key) {
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// from_chars accepts no leading '+', so one is skipped first. "+15" gives 15; "15ms", "", "+" and
// values outside int32_t give false and leave `out` unchanged.
bool ParseInt(const std::string& text, int32_t& out) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last || first == last) return false;
  out = value;
  return true;
}

}  // namespace

// The settings are read from the table as soon as the manager is made.
TSettingsManager::TSettingsManager(TSQLiteDBEx& db) : Db(db) { Load(); }

// Nothing may leave a destructor, so a failed save is only reported on stderr.
TSettingsManager::~TSettingsManager() {
  try {
    Save();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "The settings could not be saved: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "The settings could not be saved\n");
  }
}

// Rows are read under the database lock and the map swapped in at once under the own lock, so
// readers never see half a load. Empty values are skipped, but their names still count as stored,
// so the next Save deletes those rows. Rows "Timeout" and "TIMEOUT" become one entry spelled as
// the first row read, holding the later row's value.
void TSettingsManager::Load(bool selectLanguage) {
  std::map<std::string, TEntry> loaded;
  std::set<std::string> names;
  {
    TDBLock dbLock(Db);
    TStatementScope scope(Db);
    Db.Prepare("SELECT NAME, VALUE FROM SETTING");
    while (Db.Step()) {
      const std::string name = Db.GetText("NAME");
      const std::string value = Db.GetText("VALUE");
      names.insert(name);
      if (value.empty()) continue;  // NULL or empty means absent
      auto [it, inserted] = loaded.try_emplace(UpperKey(name), TEntry{name, value});
      if (!inserted) it->second.Value = value;
    }
    Db.FinalizeStatement();
  }
  {
    std::unique_lock lock(Lock);
    Values = std::move(loaded);
    StoredNames = std::move(names);
    Modified = false;
    ++Generation;
  }
  // The language is set after the lock is released, because GetString takes it again.
  if (TLanguageTarget* language = selectLanguage ? GetLanguageTarget() : nullptr)
    language->SetLanguage(GetString("LANGUAGE", language->GetSystemLanguage()));
}

// The data is copied under the shared lock and written without it, so readers and setters are not
// held up by the database.
void TSettingsManager::Save() {
  std::vector<TEntry> entries;
  std::vector<std::string> removed;
  uint64_t generation = 0;
  {
    std::shared_lock lock(Lock);
    if (!Modified) return;
    generation = Generation;
    for (const auto& [key, entry] : Values) entries.push_back(entry);
    // Rows of keys removed since the load, and rows of a key under another spelling.
    for (const std::string& name : StoredNames) {
      const auto it = Values.find(UpperKey(name));
      if (it == Values.end() || it->second.Name != name) removed.push_back(name);
    }
  }

  {
    // Deletes and inserts form one transaction; on any failure the statement is discarded, the
    // transaction rolled back and the error rethrown, and Modified stays true.
    TDBLock dbLock(Db);
    TStatementScope scope(Db);
    Db.BeginTransaction();
    try {
      Db.Prepare("DELETE FROM SETTING WHERE NAME = :NAME");
      for (const std::string& name : removed) {
        Db.BindText("NAME", name);
        Db.ExecutePrepared();
      }
      Db.FinalizeStatement();
      Db.Prepare("INSERT OR REPLACE INTO SETTING (NAME, VALUE) VALUES (:NAME, :VALUE)");
      for (const TEntry& entry : entries) {
        Db.BindText("NAME", entry.Name);
        Db.BindText("VALUE", entry.Value);
        Db.ExecutePrepared();
      }
      Db.FinalizeStatement();
      Db.Commit();
    } catch (...) {
      Db.DiscardStatement();
      try {
        Db.Rollback();
      } catch (...) {
        // The first error is the one to report; a failed COMMIT may already have ended the transaction.
      }
      throw;
    }
  }

  // The rows now in the table are exactly the entries written.
  std::unique_lock lock(Lock);
  StoredNames.clear();
  for (const TEntry& entry : entries) StoredNames.insert(entry.Name);
  if (Generation == generation) Modified = false;  // a setter that ran meanwhile keeps it modified
}

// Lookups ignore the case of ASCII letters in the key.
std::string TSettingsManager::GetString(const std::string& key, const std::string& defaultValue) const {
  std::shared_lock lock(Lock);
  const auto it = Values.find(UpperKey(key));
  return it == Values.end() ? defaultValue : it->second.Value;
}

// A missing value or text that does not parse, such as "abc", gives the default.
int32_t TSettingsManager::GetInt(const std::string& key, int32_t defaultValue) const {
  int32_t value = defaultValue;
  return ParseInt(GetString(key, {}), value) ? value : defaultValue;
}

// Any nonzero number counts as true, so "2" reads as true.
bool TSettingsManager::GetBool(const std::string& key, bool defaultValue) const {
  return GetInt(key, defaultValue ? 1 : 0) != 0;
}

// Colours are stored as signed numbers: 0xFFFFFFFF is stored as "-1" and reads back as the same
// bits.
uint32_t TSettingsManager::GetColor(const std::string& key, uint32_t defaultValue) const {
  return static_cast<uint32_t>(GetInt(key, static_cast<int32_t>(defaultValue)));
}

// An empty value deletes the key. An existing key keeps the spelling it was first stored under,
// and Modified is set even when the value did not change.
void TSettingsManager::SetString(const std::string& key, const std::string& value) {
  std::unique_lock lock(Lock);
  const std::string upper = UpperKey(key);
  if (value.empty()) {
    Values.erase(upper);
  } else {
    auto [it, inserted] = Values.try_emplace(upper, TEntry{key, value});
    if (!inserted) it->second.Value = value;
  }
  Modified = true;
  ++Generation;
}

void TSettingsManager::SetInt(const std::string& key, int32_t value) { SetString(key, std::to_string(value)); }

void TSettingsManager::SetBool(const std::string& key, bool value) { SetInt(key, value ? 1 : 0); }

void TSettingsManager::SetColor(const std::string& key, uint32_t value) {
  SetInt(key, static_cast<int32_t>(value));
}

bool TSettingsManager::IsModified() const {
  std::shared_lock lock(Lock);
  return Modified;
}

// Made on first call, and saved by its destructor when the program exits.
TSettingsManager& Settings() {
  static TSettingsManager settings(Database());
  return settings;
}

}  // namespace echoplot
