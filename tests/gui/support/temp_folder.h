#pragma once
// A fresh folder under /tmp for a test that starts the built program, removed with everything in it
// at the end (see shared/short_temp_folder.h).
#include "shared/short_temp_folder.h"

namespace echoplot::test {

using TTempFolder = test_support::TShortTempFolder;

}  // namespace echoplot::test
