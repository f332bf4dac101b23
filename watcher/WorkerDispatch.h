#pragma once
// The hand-over from the watch workers to the main thread: one receiver on the main thread for
// every worker's posts, made with the first worker. It lives until the application object is
// destroyed; after that a post is simply dropped, so a worker still running at exit cannot reach
// freed objects. Every function here may be called from any thread.

#include <memory>

class WatchWorker;

// Makes the receiver on the application's thread, once an application exists.
void ensureDispatcher();

// Asks the main thread to walk the worker's queue (WatchWorker::dispatchChanges) if the worker
// still exists by then. False when there is no receiver: the call will never come.
bool postDispatch(std::weak_ptr<WatchWorker> worker);

// Counts receivers dropped with their application: a post made to an earlier one went nowhere.
unsigned dispatcherEpoch();
