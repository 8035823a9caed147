/*
 * Tests the language resource parser, the lookup that translates texts, the choice of a language
 * from locale strings and environment variables, placeholder formatting, and the resource embedded
 * in the program. TEnvGuard records each variable's first value before a test changes it and puts
 * it back when the guard is destroyed. Most tests call ForceEnglishLocale first, so that English
 * is the system language that construction picks. The shipped-resource tests read the embedded
 * "LANGUAGES" data twice: as raw lines, to check file order and spelling, and as parsed tables
 * through Lang(), to check translations and placeholders.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>

#include "Common/Common.Errors.h"
#include "Common/Common.Lang.h"
#include "General/General.Lang.h"

namespace echoplot {
namespace {

// Sets or clears environment variables for one test and restores them afterwards.
class TEnvGuard {
 public:
  // Only the first call per name saves the old value, so later calls for the same name still
  // restore what was there before the guard existed. A null value unsets the variable instead of
  // setting it to an empty string.
  void Set(const char* name, const char* value) {
    if (!FSaved.count(name)) {
      const char* old = std::getenv(name);
      // nullopt stands for "was not set", so the destructor unsets the variable rather than
      // leaving it defined but empty.
      FSaved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name, value, 1); else unsetenv(name);
  }
  // Restores every saved variable, whatever order Set was called in, so the next test or loop pass
  // sees the environment the process started with.
  ~TEnvGuard() {
    for (const auto& [name, value] : FSaved) {
      if (value) setenv(name.c_str(), value->c_str(), 1); else unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> FSaved;
};

// LC_ALL=C takes precedence over the other variables and disables the LANGUAGE list (see "C locale
// ignores LANGUAGE" below), so English becomes the system language on any machine.
void ForceEnglishLocale(TEnvGuard& env) {
  env.Set("LANGUAGE", nullptr);
  env.Set("LC_ALL", "C");
  env.Set("LC_MESSAGES", nullptr);
  env.Set("LANG", nullptr);
}

// Each line exercises a parser rule: a byte-order mark before the first line, CR LF endings, an
// entry before any section, a comment holding "=", padded sides, several "=", an empty source, an
// indented bracket line, a line without "=" and a blank line.
const char kSmallResource[] =
    "\xEF\xBB\xBF"
    "orphan=before any section\r\n"
    "[English]\r\n"
    "; a comment=with an equals sign\r\n"
    "Settings=Settings\r\n"
    "[German]\n"
    "  Settings  =  Einstellungen \t\n"
    "Formula = a = b = c\n"
    "=empty source\n"
    " [Looks like a section]\n"
    "no equals sign here\n"
    "\n";

TEST(LanguageParser, ReadsSectionsEntriesAndSkipsTheRest) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // sizeof minus one leaves out the terminating NUL, so the view holds exactly the resource text.
  TLanguage lang{std::string_view(kSmallResource, sizeof(kSmallResource) - 1)};
  std::vector<std::string> names;
  lang.GetLanguageNames(names);
  // The byte-order mark does not hide the first line, CR LF ends do not end up in names, and a
  // line with a space before "[" is no section.
  EXPECT_EQ(names, (std::vector<std::string>{"English", "German"}));

  const auto* en = lang.FindTable("English");
  ASSERT_NE(en, nullptr);
  EXPECT_EQ(*en, (TLanguage::TTranslationTable{{"Settings", "Settings"}}));  // comment and orphan skipped

  const auto* de = lang.FindTable("German");
  ASSERT_NE(de, nullptr);
  EXPECT_EQ(*de, (TLanguage::TTranslationTable{
                     {"Settings", "Einstellungen"},  // both sides trimmed of blanks and tabs
                     {"Formula", "a = b = c"},       // further "=" belong to the translation
                     {"", "empty source"},           // an empty source text is allowed
                 }));
  // LC_ALL=C maps to English, and an English section exists, so construction selects it.
  EXPECT_EQ(lang.LanguageName(), "English");  // "C" locale
}

TEST(LanguageParser, RepeatedSectionOrTextIsAnError) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  EXPECT_THROW(TLanguage("[English]\nA=A\n[English]\nB=B\n"), ELanguageError);
  // " A " is trimmed to "A", which repeats an existing source text in the same section.
  EXPECT_THROW(TLanguage("[English]\nA=A\n A =other\n"), ELanguageError);
  // The same text in two sections is fine.
  EXPECT_NO_THROW(TLanguage("[English]\nA=A\n[German]\nA=B\n"));
}

TEST(LanguageParser, SectionNameDropsFirstAndLastCharacterOnly) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // "[x" has no closing bracket but still counts as a section; dropping its first and last
  // character leaves the empty name, which sorts before " Spaced ".
  TLanguage lang("[ Spaced ]\n[x\n");
  std::vector<std::string> names;
  lang.GetLanguageNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"", " Spaced "}));
}

class LanguageTranslate : public ::testing::Test {
 protected:
  void SetUp() override { ForceEnglishLocale(FEnv); }
  TEnvGuard FEnv;
  // Members are built before SetUp runs, so FLang sees the machine's environment when it is
  // constructed; every test here selects a language before it depends on one.
  TLanguage FLang{"[English]\nSettings=Settings\n[German]\nSettings=Einstellungen\nFile=Datei\n"};
};

// Three trailing dots are removed, the rest is looked up and the dots are added back. For example,
// "File...." looks up "File.", finds nothing and comes back unchanged, while "..." looks up "",
// which has no entry, and gives "" plus "...".
TEST_F(LanguageTranslate, EllipsisIsKeptAsideAndPutBack) {
  FLang.SetLanguage("German");
  struct {
    const char* Why;
    const char* Source;
    const char* Expected;
  } cases[] = {
      {"plain lookup", "Settings", "Einstellungen"},
      {"trailing dots looked up without them", "Settings...", "Einstellungen..."},
      {"dots alone look up the empty text", "...", "..."},
      {"untranslated text comes back unchanged", "Unknown text", "Unknown text"},
      {"trailing space finds no entry", "Settings ", "Settings "},
      {"two dots are not an ellipsis", "File..", "File.."},
      {"four dots keep one with the key", "File....", "File...."},
  };
  for (const auto& c : cases) EXPECT_EQ(FLang.Translate(c.Source), c.Expected) << c.Why;
}

TEST_F(LanguageTranslate, SetLanguageFallsBackToEnglish) {
  FLang.SetLanguage("German");
  ASSERT_EQ(FLang.LanguageName(), "German");
  // An unknown name selects English when an English section exists.
  FLang.SetLanguage("Klingon");
  EXPECT_EQ(FLang.LanguageName(), "English");
  FLang.SetLanguage("German");
  FLang.SetLanguage("german");  // names are compared exactly
  EXPECT_EQ(FLang.LanguageName(), "English");
  // "File" has an entry only in German, so the English table returns the source unchanged.
  EXPECT_EQ(FLang.Translate("File"), "File");
}

TEST(LanguageSelect, WithoutEnglishAnUnknownNameChangesNothing) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // With no English section and a C locale, no table is selected: LanguageName is empty and
  // Translate gives back its input.
  TLanguage lang("[German]\nFile=Datei\n");
  EXPECT_EQ(lang.LanguageName(), "");       // the system language and English are both missing
  EXPECT_EQ(lang.Translate("File"), "File");  // no current table: the source comes back
  lang.SetLanguage("German");
  // With no English to fall back to, an unknown name keeps the current selection.
  lang.SetLanguage("French");
  EXPECT_EQ(lang.LanguageName(), "German");
  EXPECT_EQ(lang.Translate("File"), "Datei");
}

TEST(LanguageSelect, LocaleNamesMapToSections) {
  struct {
    const char* Locale;
    const char* Expected;
  } cases[] = {
      {"de_DE.UTF-8", "German"},
      {"de_AT", "German"},
      {"fr_CA.UTF-8", "French"},
      {"pt_BR.UTF-8", "Portuguese"},
      {"nb_NO.UTF-8", "Norwegian"},
      {"nn_NO", "Norwegian"},
      {"sl_SI.UTF-8", "Slovenian"},
      {"uk_UA.UTF-8", "Ukrainian"},
      {"el_GR.UTF-8", "Greek"},
      {"ja_JP.UTF-8", "Japanese"},
      {"sr_RS@latin", "English"},  // shares its primary language with Croatian: not offered
      {"hr_HR.UTF-8", "English"},
      {"en_GB.UTF-8", "English"},
      {"zh_TW.UTF-8", "Chinese (Traditional)"},
      {"zh_TW", "Chinese (Traditional)"},
      {"zh_CN.UTF-8", "Chinese (Simplified)"},
      {"zh_HK.UTF-8", "Chinese (Simplified)"},  // only Taiwan takes the traditional script
      {"zh_MO", "Chinese (Simplified)"},
      {"zh_SG.GB2312", "Chinese (Simplified)"},
      {"zh", "Chinese (Simplified)"},
      {"", "English"},
  };
  // The part before "_" selects the language. For "zh" only the territory TW selects the
  // traditional script, and any other territory, or none, gives the simplified one. An empty or
  // unmatched locale gives English.
  for (const auto& c : cases) EXPECT_EQ(TLanguage::LanguageForLocale(c.Locale), c.Expected) << c.Locale;
}

TEST(LanguageSelect, SystemLanguageFollowsTheLocaleVariables) {
  struct {
    const char* Why;
    const char* Language;
    const char* LcAll;
    const char* LcMessages;
    const char* Lang;
    const char* Expected;
  } cases[] = {
      {"LANG alone", nullptr, nullptr, nullptr, "pl_PL.UTF-8", "Polish"},
      {"LC_MESSAGES over LANG", nullptr, nullptr, "sv_SE.UTF-8", "pl_PL.UTF-8", "Swedish"},
      {"LC_ALL over both", nullptr, "fi_FI.UTF-8", "sv_SE.UTF-8", "pl_PL.UTF-8", "Finnish"},
      {"LANGUAGE list over the locale", "ko:ja", nullptr, nullptr, "pl_PL.UTF-8", "Korean"},
      {"first known LANGUAGE entry counts", "hr:cs", nullptr, nullptr, "pl_PL.UTF-8", "Czech"},
      {"English in LANGUAGE counts", "en_US:de", nullptr, nullptr, "pl_PL.UTF-8", "English"},
      {"LANGUAGE without known entries", "hr", nullptr, nullptr, "pl_PL.UTF-8", "Polish"},
      {"C locale ignores LANGUAGE", "de", "C", nullptr, nullptr, "English"},
      {"nothing set", nullptr, nullptr, nullptr, nullptr, "English"},
  };
  // The guard is declared inside the loop, so each case starts from the original environment.
  // Setting nullptr unsets the variable for that case.
  for (const auto& c : cases) {
    TEnvGuard env;
    env.Set("LANGUAGE", c.Language);
    env.Set("LC_ALL", c.LcAll);
    env.Set("LC_MESSAGES", c.LcMessages);
    // The expected precedence is: first known entry of LANGUAGE, then LC_ALL, LC_MESSAGES and
    // LANG. An LC_ALL of "C" ignores LANGUAGE, and entries that map to no section, such as "hr",
    // are skipped.
    env.Set("LANG", c.Lang);
    EXPECT_EQ(TLanguage::LanguageForEnvironment(), c.Expected) << c.Why;
  }
}

TEST(LanguageSelect, ConstructionSelectsTheSystemLanguage) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // Overrides the "C" that ForceEnglishLocale set, while the guard still holds the value from
  // before the test.
  env.Set("LC_ALL", "de_DE.UTF-8");
  TLanguage lang("[English]\nFile=File\n[German]\nFile=Datei\n");
  EXPECT_EQ(lang.LanguageName(), "German");
}

TEST(LanguageFormat, PlaceholdersAreFilledFromTypedArguments) {
  struct {
    const char* Why;
    const char* Pattern;
    std::string Expected;
  } cases[] = {
      {"number and text in order", "%d hosts went offline: %s", "3 hosts went offline: alpha, beta"},
      {"percent sign doubled", "100%% %s", "100% 3"},
      {"unknown conversion stays", "%n%x %d", "%n%x 3"},
      {"too many placeholders stay as written", "%d %s %s %d", "3 alpha, beta %s %d"},
      {"trailing percent", "%d%", "3%"},
  };
  for (const auto& c : cases) {
    // Only the "%%" pattern gets a single argument, and "100%% %s" shows that %s prints the number
    // 3 as text.
    if (std::string_view(c.Pattern).find("%%") != std::string_view::npos) {
      EXPECT_EQ(FormatPlaceholders(c.Pattern, {3}), c.Expected) << c.Why;
    } else {
      // Unknown conversions such as %n and %x stay literal and use no argument, so in "%n%x %d"
      // the 3 still goes to %d. Placeholders beyond the arguments stay as written.
      EXPECT_EQ(FormatPlaceholders(c.Pattern, {3, "alpha, beta"}), c.Expected) << c.Why;
    }
  }
  // The conversion letters in order, with "%%" left out: "%d", "%s" and "%%" give "ds".
  EXPECT_EQ(PlaceholdersOf("%d of %s, 50%% done"), "ds");
}

TEST(LanguageFormat, TranslationWithOtherPlaceholdersFallsBackToEnglish) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  TLanguage lang(
      "[English]\n%d hosts degraded: %s=%d hosts degraded: %s\n%s recovered=%s recovered\n"
      "[Test]\n%d hosts degraded: %s=%s: %d degraded\n%s recovered=%s wieder da\n");
  // In the Test section the first translation has "sd" where the source has "ds", so
  // TranslateFormat formats the English source instead.
  lang.SetLanguage("Test");
  // Swapped placeholders would print a text where a number is expected: the English text is used.
  EXPECT_EQ(TranslateFormat(lang, "%d hosts degraded: %s", {2, "a, b"}), "2 hosts degraded: a, b");
  EXPECT_EQ(TranslateFormat(lang, "%s recovered", {"gateway"}), "gateway wieder da");
  // A host name holding "%s" or "%n" is text, never a format.
  EXPECT_EQ(TranslateFormat(lang, "%s recovered", {"%n%s%s"}), "%n%s%s wieder da");
}

TEST(LanguageFormat, AFormattedMessageIsTranslatedByItsPattern) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  TLanguage lang(
      "[English]\nCannot open %s now=Cannot open %s now\nPermission denied=Permission denied\n"
      "[Test]\nCannot open %s now=%s kann nicht auf\nPermission denied=Zugriff verweigert\n");
  lang.SetLanguage("Test");
  const struct {
    const char* Why;
    const char* Text;
    const char* Expected;
  } cases[] = {
      {"the argument goes into the translation", "Cannot open the door now", "the door kann nicht auf"},
      {"an empty argument", "Cannot open  now", " kann nicht auf"},
      {"a system's reason the language knows is said in it too", "Cannot open Permission denied now",
       "Zugriff verweigert kann nicht auf"},
      {"a text of another pattern stays", "Cannot close the door now", "Cannot close the door now"},
      {"prefix and suffix must not overlap", "Cannot open now", "Cannot open now"},
  };
  // The text matches a pattern when it starts with "Cannot open " and ends with " now", and the
  // middle becomes the argument. "Cannot open now" has 15 characters, fewer than the 12 plus 4
  // these two parts need, so it matches nothing. An argument that has its own entry, like
  // "Permission denied", is translated too.
  for (const auto& c : cases)
    EXPECT_EQ(TranslateFormatted(lang, c.Text, {"Something else: %s", "Cannot open %s now"}), c.Expected) << c.Why;
}

// ---- the resource that ships with the program ---------------------------------------------------

const std::vector<std::string> kSectionOrder = {
    "English", "Russian", "French", "Spanish", "Italian", "Portuguese", "Polish", "German", "Dutch",
    "Swedish", "Norwegian", "Danish", "Finnish", "Czech", "Hungarian", "Romanian", "Bulgarian", "Slovak",
    "Slovenian", "Greek", "Turkish", "Ukrainian", "Japanese", "Korean", "Chinese (Simplified)",
    "Chinese (Traditional)"};

// Sections of the shipped resource in file order, each with its source texts in order.
std::vector<std::pair<std::string, std::vector<std::string>>> ShippedSections() {
  std::string_view data;
  // EXPECT rather than ASSERT, since gtest's ASSERT cannot return from a function that returns a
  // value. On failure data stays empty, no sections are found, and callers fail on the empty
  // result.
  EXPECT_TRUE(FindEmbeddedResource("LANGUAGES", data));
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;
  for (const std::string& line : SplitResourceLines(data)) {
    if (!line.empty() && line[0] == '[') {
      // A section name drops the first and last character, as TLanguage does.
      sections.push_back({line.substr(1, line.size() - 2), {}});
    } else if (!line.empty() && line[0] != ';' && line.find('=') != std::string::npos && !sections.empty()) {
      // Keeps the source exactly as written up to the first "=". Entries before the first section
      // and ";" comments are left out.
      sections.back().second.push_back(line.substr(0, line.find('=')));
    }
  }
  return sections;
}

TEST(ShippedLanguages, HasTheTwentySixSectionsInOrder) {
  std::vector<std::string> names;
  for (const auto& s : ShippedSections()) names.push_back(s.first);
  // The raw lines give file order, while GetLanguageNames below returns the names sorted.
  EXPECT_EQ(names, kSectionOrder);

  TEnvGuard env;
  ForceEnglishLocale(env);
  std::vector<std::string> sorted;
  Lang().GetLanguageNames(sorted);
  EXPECT_EQ(sorted, (std::vector<std::string>{
                        "Bulgarian", "Chinese (Simplified)", "Chinese (Traditional)", "Czech", "Danish",
                        "Dutch", "English", "Finnish", "French", "German", "Greek", "Hungarian", "Italian",
                        "Japanese", "Korean", "Norwegian", "Polish", "Portuguese", "Romanian", "Russian",
                        "Slovak", "Slovenian", "Spanish", "Swedish", "Turkish", "Ukrainian"}));
}

TEST(ShippedLanguages, EverySectionHasTheEnglishTextsInOrder) {
  const auto sections = ShippedSections();
  ASSERT_FALSE(sections.empty());
  ASSERT_EQ(sections[0].first, "English");
  const auto& english = sections[0].second;
  // Each section has 277 English texts, which is where 26 * 277 below comes from.
  EXPECT_EQ(english.size(), 277u);
  for (const auto& [name, sources] : sections) EXPECT_EQ(sources, english) << name;

  const auto* table = Lang().FindTable("English");
  ASSERT_NE(table, nullptr);
  for (const auto& [source, translation] : *table) {
    EXPECT_EQ(source, translation);
    // Translate strips a trailing "..." before its lookup, so a source ending in "..." could never
    // be found.
    EXPECT_FALSE(source.size() >= 3 && source.substr(source.size() - 3) == "...") << source;
  }
}

TEST(ShippedLanguages, EveryTranslationKeepsThePlaceholders) {
  const auto* english = Lang().FindTable("English");
  ASSERT_NE(english, nullptr);
  int checked = 0;
  for (const std::string& name : kSectionOrder) {
    const auto* table = Lang().FindTable(name);
    if (table == nullptr) {
      ADD_FAILURE() << "missing language " << name;
      continue;
    }
    for (const auto& [source, ignored] : *english) {
      const auto it = table->find(source);
      if (it == table->end()) {
        ADD_FAILURE() << name << " lacks \"" << source << "\"";
        continue;
      }
      EXPECT_FALSE(it->second.empty()) << name << ": \"" << source << "\"";
      // Same conversion letters in the same order, otherwise TranslateFormat falls back to English
      // for that text.
      EXPECT_EQ(PlaceholdersOf(it->second), PlaceholdersOf(source)) << name << ": \"" << it->second << "\"";
      ++checked;
    }
  }
  EXPECT_EQ(checked, 26 * 277);
}

// What opening, reading, writing, syncing, renaming, creating and looking at a user's file can fail
// with, as the program tells it inside its own sentences (a host file, an exported configuration, the
// data folder, the database at start): each said in every language, not left in the C library's English.
TEST(ShippedLanguages, EverySystemReasonOfAFileIsTranslated) {
  const struct {
    int Code;
    const char* Where;
  } cases[] = {
      {ENOENT, "open, stat, rename"},
      {EACCES, "open, mkdir, rename, access"},
      {EPERM, "open, mkdir, rename, write"},
      {EISDIR, "a folder picked as a file; rename onto a folder"},
      {ENOTDIR, "a path through a file"},
      {ELOOP, "a loop of symbolic links"},
      {ENAMETOOLONG, "a name too long"},
      {EROFS, "a read-only mount"},
      {ENOSPC, "open with creation, fsync, rename, mkdir"},
      {EDQUOT, "open with creation, fsync, rename, mkdir over the quota"},
      {EIO, "read, fsync, access"},
      {EINVAL, "fsync on a file system that cannot sync; a FIFO in the database's place"},
      {EMFILE, "open"},
      {ENFILE, "open"},
      {ENOMEM, "open, stat, mkdir"},
      {EAGAIN, "open of a leased file without blocking"},
      {ENXIO, "a UNIX socket picked as a file; a device without its driver"},
      {ENODEV, "a device special file without its device"},
      {ETXTBSY, "a running program's file opened for writing"},
      {EBUSY, "rename onto a mount point"},
      {EEXIST, "a temporary file's name taken every time"},
      {EMLINK, "mkdir in a folder with too many subfolders"},
      {ENOLCK, "a file system without locks"},
      {EOPNOTSUPP, "a file system without locks"},
      {ENOSYS, "a file system without locks"},
  };
  const auto* english = Lang().FindTable("English");
  ASSERT_NE(english, nullptr);
  for (const auto& c : cases) {
    // The errno text as SystemErrorReason phrases it. The English table must hold it verbatim so
    // that TranslateFormatted can find it inside a message.
    const std::string reason = SystemErrorReason(c.Code);
    SCOPED_TRACE(reason + " (" + c.Where + ")");
    EXPECT_EQ(english->count(reason), 1u);
    for (const std::string& name : kSectionOrder) {
      // English is skipped: there each translation equals its source.
      if (name == "English") continue;
      const auto* table = Lang().FindTable(name);
      ASSERT_NE(table, nullptr) << name;
      const auto it = table->find(reason);
      if (it == table->end()) {
        ADD_FAILURE() << name << " lacks it";
        continue;
      }
      EXPECT_NE(it->second, reason) << name << " says it in English";
    }
  }
}

}  // namespace
}  // namespace echoplot

namespace echoplot {
namespace {

TEST(ShippedLanguages, ProcessWideObjectIsTheSettingsStoresTarget) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // A second TLanguage must not replace Lang() as the target.
  TLanguage local("[English]\nA=A\n");  // only the process-wide object registers
  TLanguage& lang = Lang();
  TLanguageTarget* target = GetLanguageTarget();
  ASSERT_EQ(target, &lang);
  target->SetLanguage("Korean");
  EXPECT_EQ(Lang().LanguageName(), "Korean");
  // GetSystemLanguage follows the environment, which is the C locale here, not the language just
  // selected.
  EXPECT_EQ(target->GetSystemLanguage(), "English");
  // Lang() keeps its state between tests, so the language is reset to English for the tests that
  // follow.
  Lang().SetLanguage("English");
}

TEST(ShippedLanguages, TranslatesWithTheShippedTables) {
  TEnvGuard env;
  ForceEnglishLocale(env);
  // The default constructor parses the embedded resource.
  TLanguage lang;  // the embedded resource
  lang.SetLanguage("German");
  ASSERT_EQ(lang.LanguageName(), "German");
  EXPECT_EQ(lang.Translate("Settings..."), "Einstellungen...");
  EXPECT_EQ(lang.Translate("..."), "...");
  // Position 0 shows that the German translation puts its %s first.
  EXPECT_EQ(TranslateFormat(lang, "%s went offline", {"gateway"}).find("gateway"), 0u);
}

}  // namespace
}  // namespace echoplot
