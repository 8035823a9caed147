/*
 * Holds the process-wide translation object and fills placeholders without printf.
 * FormatPlaceholders does the filling. TranslateFormat guards it by comparing the placeholder
 * letters of the source and the translation. TranslateFormatted recovers the argument of an
 * English message by matching a pattern's prefix and suffix, then translates both.
 */
#include "Common/Common.Lang.h"

#include <memory>

namespace echoplot {

TLanguage& Lang() {
  // Created on first use and kept until process end; from then on the settings store hands it the
  // language setting when it loads.
  static TLanguage instance;
  // A static initializer runs once, so the object is registered as the language target only on the
  // first call.
  static const bool registered = (RegisterLanguageTarget(&instance), true);
  (void)registered;
  return instance;
}

std::string TFormatArg::ToText() const { return FIsNumber ? std::to_string(FNumber) : FText; }

std::string PlaceholdersOf(std::string_view text) {
  std::string result;
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != '%') continue;
    const char c = text[i + 1];
    if (c == 'd' || c == 's') result += c;
    // For "100%% of %s" the result is "s": skipping the next character stops the second "%" from
    // starting a placeholder.
    ++i;  // "%%" and the letter after "%" are consumed
  }
  return result;
}

std::string FormatPlaceholders(std::string_view pattern, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16);
  auto next = args.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c != '%' || i + 1 == pattern.size()) {
      out += c;
      continue;
    }
    const char kind = pattern[i + 1];
    if (kind == '%') {
      out += '%';
      ++i;
    } else if ((kind == 'd' || kind == 's') && next != args.end()) {
      out += next->ToText();
      ++next;
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}

std::string TranslateFormat(const TLanguage& language, std::string_view source,
                            std::initializer_list<TFormatArg> args) {
  const std::string translated = language.Translate(source);
  // Order counts too: a translation "%s: %d" of the source "%d: %s" gives "sd" against "ds", so
  // the source text is used.
  if (PlaceholdersOf(translated) != PlaceholdersOf(source)) return FormatPlaceholders(source, args);
  return FormatPlaceholders(translated, args);
}

std::string TranslateFormat(std::string_view source, std::initializer_list<TFormatArg> args) {
  return TranslateFormat(Lang(), source, args);
}

std::string TranslateFormatted(const TLanguage& language, std::string_view text,
                               std::initializer_list<std::string_view> patterns) {
  for (const std::string_view pattern : patterns) {
    const size_t at = pattern.find("%s");
    // A pattern with two placeholders, such as the one with folder and reason, is passed over,
    // because prefix and suffix alone could not cut out its argument.
    if (at == std::string_view::npos || PlaceholdersOf(pattern) != "s") continue;
    const std::string_view prefix = pattern.substr(0, at), suffix = pattern.substr(at + 2);
    if (text.size() < prefix.size() + suffix.size() || text.substr(0, prefix.size()) != prefix ||
        text.substr(text.size() - suffix.size()) != suffix)
      continue;
    const std::string_view argument = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
    // The part is said in the language too where the table knows it (the system's reason).
    return TranslateFormat(language, pattern, {language.Translate(std::string(argument))});
  }
  return std::string(text);
}

}  // namespace echoplot
