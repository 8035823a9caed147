#pragma once
// Process set-up that runs first of all start-up steps: all 8-bit text the program hands to or takes
// from the system (paths, arguments, console output) is UTF-8. Qt converts its strings as UTF-8 on
// Linux anyway; this makes the C library agree, so that a process started in the "C" or another
// non-UTF-8 locale still reads and writes UTF-8.
namespace echoplot {

// Takes the user's locale settings, then makes the character type UTF-8 when they don't.
void InitUTF8();

}  // namespace echoplot
