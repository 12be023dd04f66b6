#pragma once
// Work that runs behind the user's back during a batch (preparing page forms, writing pages to
// disk) yields the processor to the window and the listeners when all cores are busy: the
// thread it runs on is made a little "nicer" than the rest of the process. An idle machine
// still gives it every free cycle.

namespace tavimo {

// How much nicer than the window: a little (work someone waits for), or more (work for later).
enum class Niceness { Little = 2, More = 8 };

// Lowers the calling thread's priority by that much; later calls on the same thread do nothing.
void lowerThisThreadPriority(Niceness niceness = Niceness::More);

} // namespace tavimo
