#pragma once
// Threads of our own carry a name (top -H, perf, gdb and /proc show it), so a profile of a batch
// says which part of the program spends the time.

namespace tavimo {

// Names the calling thread; Linux keeps the first 15 characters. Does nothing elsewhere.
void nameThisThread(const char* name);

} // namespace tavimo
