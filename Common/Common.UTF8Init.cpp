#include "Common/Common.UTF8Init.h"

#include <langinfo.h>

#include <clocale>
#include <cstdio>
#include <cstring>

namespace echoplot {

void InitUTF8() {
  std::setlocale(LC_ALL, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0) return;
  // Keep the user's other categories (messages, numbers) and change only the character type.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace echoplot
