/*
 * Reads the translation resource into one table per section and picks the current language from
 * the process environment. Loading runs SplitResourceLines, then ParseLanguages to fill FTables,
 * then SetLanguage, which points FCurrentTable into FTables; that pointer is why each reparse
 * clears it before the tables go. Translate looks texts up in the current table,
 * LanguageForEnvironment and LanguageForLocale turn locale variables into section names, and
 * GetLanguageNames lists the sections in case-blind order.
 */
#include "General/General.Lang.h"

#include <algorithm>
#include <cstdlib>

namespace echoplot {
namespace {

constexpr std::string_view kEnglish = "English";
constexpr std::string_view kEllipsis = "...";

// Trims characters with codes 0..32 at both ends (UTF-8 continuation bytes are all above 127).
std::string TrimControl(std::string_view s) {
  // Example: "  Open \t" keeps only "Open"; a text made only of such codes gives an empty string.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::vector<std::string> SplitResourceLines(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Moving past the line end means a final "\n" adds no empty last line: "a\nb\n" gives "a" and
    // "b", while "a\n\nb" keeps the empty line in the middle.
    pos = end + 1;
  }
  return lines;
}

TLanguage::TLanguage() { LoadLanguages(); }

TLanguage::~TLanguage() {
  // The settings store must not reach a freed object.
  if (GetLanguageTarget() == this) RegisterLanguageTarget(nullptr);
}

// This constructor never looks for the embedded resource, so a missing resource raises nothing
// here; duplicate sections or texts still raise ELanguageError.
TLanguage::TLanguage(std::string_view resourceText) {
  LoadText(resourceText);
}

void TLanguage::LoadLanguages() {
  std::string_view data;
  if (!FindEmbeddedResource("LANGUAGES", data)) throw ELanguageError("Resource LANGUAGES not found");
  LoadText(data);
}

void TLanguage::LoadText(std::string_view text) {
  ParseLanguages(SplitResourceLines(text));
  // ParseLanguages has just cleared FLanguageName, so SetLanguage never takes its early return
  // here and always points FCurrentTable into the new tables.
  SetLanguage(LanguageForEnvironment());
}

void TLanguage::ParseLanguages(const std::vector<std::string>& lines) {
  // The current table points into the tables about to go.
  FTables.clear();
  FCurrentTable = nullptr;
  FLanguageName.clear();
  TTranslationTable* table = nullptr;
  std::string section;
  for (const std::string& line : lines) {
    if (!line.empty() && line.front() == '[') {
      // The last character is dropped whatever it is: "[German]" gives "German", "[German" gives
      // "Germa", and a lone "[" gives an empty name.
      section = line.size() >= 2 ? line.substr(1, line.size() - 2) : std::string();
      auto [it, added] = FTables.try_emplace(section);
      if (!added) throw ELanguageError("Duplicate language section: " + section);
      table = &it->second;
      continue;
    }
    if (!line.empty() && line.front() == ';') continue;
    const size_t eq = line.find('=');
    // Lines before the first section header have no table yet and are dropped, as are lines
    // without "=".
    if (eq == std::string::npos || table == nullptr) continue;
    std::string source = TrimControl(std::string_view(line).substr(0, eq));
    std::string translation = TrimControl(std::string_view(line).substr(eq + 1));
    // Duplicates are compared after trimming, so " Open" and "Open" in one section clash.
    if (!table->try_emplace(source, std::move(translation)).second)
      throw ELanguageError("Duplicate text in language " + section + ": " + source);
  }
}

void TLanguage::SetLanguage(const std::string& name) {
  if (name == FLanguageName) return;
  if (auto it = FTables.find(name); it != FTables.end()) {
    FLanguageName = name;
    FCurrentTable = &it->second;
  } else if (auto en = FTables.find(std::string(kEnglish)); en != FTables.end()) {
    FLanguageName = std::string(kEnglish);
    FCurrentTable = &en->second;
  }
}

std::string TLanguage::Translate(std::string_view source) const {
  std::string_view key = source;
  // Example: "Save..." looks up "Save" and returns its translation with "..." appended; "..."
  // alone looks up the empty key.
  const bool ellipsis = source.size() >= kEllipsis.size() && source.substr(source.size() - 3) == kEllipsis;
  if (ellipsis) key.remove_suffix(kEllipsis.size());
  std::string result(key);
  if (FCurrentTable != nullptr) {
    if (auto it = FCurrentTable->find(result); it != FCurrentTable->end()) result = it->second;
  }
  if (ellipsis) result += kEllipsis;
  return result;
}

const TLanguage::TTranslationTable* TLanguage::FindTable(const std::string& name) const {
  auto it = FTables.find(name);
  return it == FTables.end() ? nullptr : &it->second;
}

void TLanguage::GetLanguageNames(std::vector<std::string>& names) const {
  std::vector<std::string> sorted;
  sorted.reserve(FTables.size());
  for (const auto& [name, table] : FTables) sorted.push_back(name);
  std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
    const bool less = std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                                   [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
    const bool greater = std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                                      [](char x, char y) { return AsciiLower(x) < AsciiLower(y); });
    // Case-blind ties fall back to ordinary comparison, keeping the order strict: "German" and
    // "german" tie without case, and "German" sorts first because 'G' < 'g'.
    return less || (!greater && a < b);  // names equal without case keep a fixed order
  });
  names = std::move(sorted);
}

std::string TLanguage::LanguageForLocale(std::string_view locale) {
  // Language code up to "_", "." or "@", territory after "_" up to "." or "@".
  const size_t langEnd = std::min(locale.find_first_of("_.@"), locale.size());
  std::string lang(locale.substr(0, langEnd));
  std::transform(lang.begin(), lang.end(), lang.begin(), AsciiLower);
  std::string territory;
  if (langEnd < locale.size() && locale[langEnd] == '_') {
    std::string_view rest = locale.substr(langEnd + 1);
    territory = std::string(rest.substr(0, std::min(rest.find_first_of(".@"), rest.size())));
  }
  struct TLocaleRow {
    const char* Code;
    const char* Name;
  };
  static constexpr TLocaleRow kTable[] = {
      {"bg", "Bulgarian"}, {"cs", "Czech"},     {"da", "Danish"},     {"de", "German"},     {"el", "Greek"},
      {"es", "Spanish"},   {"fi", "Finnish"},   {"fr", "French"},     {"hu", "Hungarian"},  {"it", "Italian"},
      {"ja", "Japanese"},  {"ko", "Korean"},    {"nl", "Dutch"},      {"nb", "Norwegian"},  {"nn", "Norwegian"},
      {"no", "Norwegian"}, {"pl", "Polish"},    {"pt", "Portuguese"}, {"ro", "Romanian"},   {"ru", "Russian"},
      {"sk", "Slovak"},    {"sv", "Swedish"},   {"tr", "Turkish"},    {"uk", "Ukrainian"},  {"sl", "Slovenian"},
  };
  // Only Chinese as written in Taiwan takes the traditional script; Hong Kong and Macao included,
  // every other Chinese locale takes the simplified one.
  if (lang == "zh") return territory == "TW" ? "Chinese (Traditional)" : "Chinese (Simplified)";
  for (const auto& row : kTable)
    if (lang == row.Code) return row.Name;
  return std::string(kEnglish);
}

std::string TLanguage::LanguageForEnvironment() {
  // As gettext reads it: LC_ALL, else LC_MESSAGES, else LANG decides the locale; in a locale other
  // than "C" the list in LANGUAGE takes precedence, its first entry that names a known language
  // (English included) counting.
  auto env = [](const char* name) -> std::string {
    const char* v = std::getenv(name);
    return v != nullptr ? std::string(v) : std::string();
  };
  std::string locale = env("LC_ALL");
  if (locale.empty()) locale = env("LC_MESSAGES");
  if (locale.empty()) locale = env("LANG");
  // "C.UTF-8" counts as the C locale too, and LANGUAGE is then not read at all.
  if (locale.empty() || locale == "C" || locale == "POSIX" || locale.rfind("C.", 0) == 0)
    return std::string(kEnglish);
  const std::string list = env("LANGUAGE");
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find(':', pos);
    if (end == std::string::npos) end = list.size();
    const std::string_view entry = std::string_view(list).substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    const std::string name = LanguageForLocale(entry);
    const std::string_view code = entry.substr(0, std::min(entry.find_first_of("_.@"), entry.size()));
    // An entry that maps to English only by fallback is skipped, so LANGUAGE="xx:fr_FR" selects
    // French; "en_GB" stops the search with English because its code is "en".
    if (name != kEnglish || code == "en") return name;
  }
  return LanguageForLocale(locale);
}

}  // namespace echoplot
