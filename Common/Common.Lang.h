#pragma once
// The process-wide translation object and the safe way to fill a translated text's placeholders.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "General/General.Lang.h"

namespace echoplot {

// The process-wide translation object, created on the first call (which raises when the embedded
// language resource can't be read). Callers never free it.
TLanguage& Lang();

// One argument for a placeholder: "%d" takes a number, "%s" a text.
class TFormatArg {
 public:
  TFormatArg(int value) : FIsNumber(true), FNumber(value) {}
  TFormatArg(long value) : FIsNumber(true), FNumber(value) {}
  TFormatArg(long long value) : FIsNumber(true), FNumber(value) {}
  TFormatArg(unsigned value) : FIsNumber(true), FNumber(value) {}
  TFormatArg(std::string_view value) : FText(value) {}
  TFormatArg(const std::string& value) : FText(value) {}
  TFormatArg(const char* value) : FText(value != nullptr ? value : "") {}

  bool IsNumber() const { return FIsNumber; }
  std::string ToText() const;

 private:
  bool FIsNumber = false;
  long long FNumber = 0;
  std::string FText;
};

// The placeholders of a text in order, one letter each ("%d of %s" gives "ds"); "%%" is no placeholder.
std::string PlaceholdersOf(std::string_view text);

// Fills the placeholders of `pattern` from `args` in order. The text is never used as a printf
// format: "%d" and "%s" take the next argument as it is, "%%" gives "%", anything else after "%"
// and placeholders without an argument stay as written.
std::string FormatPlaceholders(std::string_view pattern, std::initializer_list<TFormatArg> args);

// Translates `source` with `language` and fills its placeholders; a translation whose placeholders
// differ from those of the source is not trusted and the source text is used instead.
std::string TranslateFormat(const TLanguage& language, std::string_view source,
                            std::initializer_list<TFormatArg> args);
// The same with the process-wide translation object.
std::string TranslateFormat(std::string_view source, std::initializer_list<TFormatArg> args);

// A message that was formatted in English from one of `patterns` (each with one "%s"), in the language
// of `language`: the part that stood for "%s" goes into the translated pattern, itself translated
// where the language knows it (a system's reason such as "Permission denied"). A text that no pattern
// matches comes back as it is.
std::string TranslateFormatted(const TLanguage& language, std::string_view text,
                               std::initializer_list<std::string_view> patterns);

}  // namespace echoplot
