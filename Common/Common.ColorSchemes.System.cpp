// The platform's theme query for the colour schemes (see Common.ColorSchemes.cpp).
#include "Platform/OSUtil.h"

namespace echoplot {

bool SystemThemeIsDark() { return GetOSUtil().IsSystemDarkTheme(); }

}  // namespace echoplot
