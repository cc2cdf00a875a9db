// Following the attached printers: the directory's own watch where the
// system tells of printers plugged in or pulled out, else a look at the
// list every kPrinterPollMs through the machine's clock.
//
// Threads: WatchPrinters may be called from any thread; `changed` comes on
// the directory's thread or the poll's own, never on the caller's, and must
// return at once (it only says "look again"). Destroying the watch waits for
// a poll under way (a ListAll, bounded by the OS's listing) and a call of
// `changed` under way. Null when neither can be had (no thread for the
// poll): the user's Refresh is left.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/platform.h"

// How often the list is looked at where the system does not tell, in waits
// of kPrinterPollStepMs: an ended watch is not waited for the whole period.
inline constexpr std::uint32_t kPrinterPollMs = 2000;
inline constexpr std::uint32_t kPrinterPollStepMs = 200;

std::unique_ptr<platform::IPrinterWatch> WatchPrinters(const platform::Services& services,
                                                       std::function<void()> changed);
