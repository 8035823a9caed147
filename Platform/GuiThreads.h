#pragma once
// Threads the user interface waits for. Qt's raster paint engine and its image conversion and scaling
// hand slices of work to the global thread pool and wait until they are done; the session bus
// connection calls into a thread of its own and waits for the answer. When the system refuses such a
// thread (the user's process limit or a pids cgroup used up by one ping thread per host), the work is
// never done and the window waits for good. So these threads are all made at start, before the ping
// threads can take the last ones, and kept for the life of the program.

namespace echoplot {

struct TGuiThreads {
  int PoolThreads = 0;     // threads of the global pool, kept for good
  bool BusThread = true;   // the session bus's thread runs (true where the program does not use the bus)
  bool PoolComplete = true;  // false when the pool counts a thread the system refused (see below)

  // Whether a window can be shown and painted at all.
  bool Usable() const { return PoolThreads > 0 && BusThread; }
};

// Brings up the session bus's thread where the program uses the bus, and only when that thread was
// made connects to the bus (the first connection waits for that thread: without it, for ever). Then
// makes the global pool's threads, as many as its maximum and the system allows, and keeps them: they
// no longer end when idle, so the pool never needs a new thread later. The pool's maximum is lowered
// to the threads it got: a thread the pool asks for and the system refuses is counted by the pool as
// busy for good, and the application's end waits for it. PoolComplete is false when that happened all
// the same (another program of the user took the room at that very moment).
// Done once per process; later calls return the first call's result.
TGuiThreads KeepGuiThreads();

// How many threads the system lets this process make now, up to `most`. Only a look: the room may be
// taken by another process of the user right after.
int RoomForThreads(int most);

}  // namespace echoplot
