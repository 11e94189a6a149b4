// Counts heap, lock and I/O calls made anywhere in the process while a watch is open.
#pragma once

enum class RtCall { kAlloc, kLock, kIo, kCount };

void rt_watch_open();
void rt_watch_close();
void rt_watch_reset();
long rt_watch_count(RtCall c);
