#pragma once
// Work that the MQTT library's callbacks leave for later on their own thread.
//
// The library runs its callbacks on its receiving thread holding its lock,
// and every publish wakes its sending thread, which needs that lock first:
// for a reply published from a callback the two threads took turns some
// four times, where once is enough when the lock is free.  The receiving
// thread waits for its sockets (its poll with a time-out) holding none of
// the library's locks: work deferred from a callback runs there, in the
// order deferred, on the same thread.  Only for the library linked into
// the program (foundation's copy), and only from its callbacks.
#include <functional>

namespace hesk::mqtt {

// From a callback of the linked library: runs `work` when its receiving
// thread next waits holding none of its locks, or at the latest when
// RunDeferred is called there.
void DeferUntilUnlocked(std::function<void()> work);

// Runs what was deferred on this thread now: at the start of the next
// callback, so that a burst of messages, which keeps the thread from its
// wait, does not hold back what the callbacks before it sent.
void RunDeferred();

}  // namespace hesk::mqtt
