#pragma once
// Translation tables of all user-interface languages, read once from the embedded resource
// "LANGUAGES", and the current language. Callers pass the English source text and get the text of
// the current language back; a text without a translation comes back unchanged.
//
// Resource format (UTF-8, LF or CR LF line ends, an optional byte-order mark):
//   [Section]            a line starting with "[" opens a section; the name is the line without its
//                        first and last character
//   ; comment            a line starting with ";" is skipped
//   source=translation   after a section header: source text before the first "=", translation after
//                        it (further "=" belong to the translation), both trimmed of codes 0..32
// Anything else is skipped. A repeated section name or source text within a section is an error.
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Common/Common.LanguageTarget.h"

namespace echoplot {

// Raised by the resource parser and when the resource is missing.
class ELanguageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Looks up a resource embedded in the program at build time; false when there is none of that name.
bool FindEmbeddedResource(std::string_view name, std::string_view& data);

class TLanguage : public TLanguageTarget {
 public:
  using TTranslationTable = std::unordered_map<std::string, std::string>;

  // Loads the embedded "LANGUAGES" resource and selects the user's system language.
  TLanguage();
  // Loads the given resource text instead; the system language is selected as well.
  explicit TLanguage(std::string_view resourceText);
  ~TLanguage() override;
  TLanguage(const TLanguage&) = delete;
  TLanguage& operator=(const TLanguage&) = delete;

  // The current language's translation of `source`; "..." at the end is kept aside and put back.
  virtual std::string Translate(std::string_view source) const;
  // Reads the embedded resource and selects the system language.
  virtual void LoadLanguages();
  // Replaces all tables with those read from `lines` (one resource line each, no line end).
  void ParseLanguages(const std::vector<std::string>& lines);

  // Makes `name` current; an unknown name selects "English"; without "English" nothing changes.
  void SetLanguage(const std::string& name) override;
  // The section name for the user's locale settings (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
  std::string GetSystemLanguage() override { return LanguageForEnvironment(); }
  static std::string LanguageForEnvironment();
  // The section name for one locale name such as "de_AT.UTF-8" or "zh_TW"; "English" when unknown.
  static std::string LanguageForLocale(std::string_view locale);
  // Replaces `names` with the names of all loaded languages, sorted without regard to case.
  void GetLanguageNames(std::vector<std::string>& names) const;

  const std::string& LanguageName() const { return FLanguageName; }
  // The table of a language, or nullptr; the tables never change after loading.
  const TTranslationTable* FindTable(const std::string& name) const;

 private:
  void LoadText(std::string_view text);

  std::unordered_map<std::string, TTranslationTable> FTables;  // language name -> table
  std::string FLanguageName;                                   // empty until a language is selected
  const TTranslationTable* FCurrentTable = nullptr;            // points into FTables
};

// Splits resource text into lines: drops a leading byte-order mark, splits at LF and drops the CR
// of a CR LF line end.
std::vector<std::string> SplitResourceLines(std::string_view text);

}  // namespace echoplot
