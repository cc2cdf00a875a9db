// Work on several printers at once, each on a thread of its own, never more
// than a given number at a time: a silent printer then holds up only its own
// thread, not the printers after it.
#pragma once

#include <cstddef>
#include <functional>

// Runs `work(0)` to `work(count - 1)`, at most `atMost` of them at once (0:
// all of them), and returns when every one has ended. The calls start in
// order of their index; with one at most they all run on the caller's
// thread. `work` is called from several threads at once and must guard what
// the calls share; it may block (each call has its thread). The first
// exception a call throws is thrown again here once the others have ended;
// calls not yet started then do not start.
void RunSideBySide(std::size_t count, std::size_t atMost,
                   const std::function<void(std::size_t)>& work);
