#pragma once
// What the settings store needs of the language object: the system's language and a way to switch
// the translation. The language object registers itself; with none registered the store skips it.
#include <atomic>
#include <string>

namespace echoplot {

class TLanguageTarget {
 public:
  virtual ~TLanguageTarget() = default;
  // Section name of the system's user-interface language, else "English".
  virtual std::string GetSystemLanguage() = 0;
  virtual void SetLanguage(const std::string& name) = 0;
};

namespace detail {
inline std::atomic<TLanguageTarget*> RegisteredLanguageTarget{nullptr};
}

// The target stays owned by the caller; pass nullptr before it is freed.
inline void RegisterLanguageTarget(TLanguageTarget* target) { detail::RegisteredLanguageTarget.store(target); }
inline TLanguageTarget* GetLanguageTarget() { return detail::RegisteredLanguageTarget.load(); }

}  // namespace echoplot
