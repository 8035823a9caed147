#pragma once
// Threads the user interface waits for. Qt's raster paint engine and its image conversion and scaling
// hand slices of work to the global thread pool and wait until they are done; the session bus
// connection calls into a thread of its own and waits for the answer. When the system refuses such a
// thread (the user's process limit or a pids cgroup used up by one ping thread per host), the work is
// never done and the window waits for good. So these threads are all made at start, before the ping
// threads can take the last ones, and kept for the life of the program.

namespace echoplot {

// Makes the global pool's threads (as many as its maximum) and keeps them: they no longer end when
// idle, so the pool never needs a new thread later. Brings up the session bus's thread where the
// program uses the bus. Returns the number of pool threads that exist afterwards (0: painting would
// wait for ever; the caller must not show a window). Harmless to call again.
int KeepGuiThreads();

}  // namespace echoplot
