// What this process holds, for tests that show nothing leaks: its open
// handles (file descriptors on POSIX systems) and its memory (private bytes
// on Windows, resident bytes on POSIX systems). -1 when it cannot be read.
#pragma once

namespace oskiva::test {

long OpenHandleCount();
long MemoryBytes();

}  // namespace oskiva::test
