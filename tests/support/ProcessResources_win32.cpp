// Handles are counted in the system's handle table: under Wine
// GetProcessHandleCount succeeds but reports 0.
#include <windows.h>
#include <psapi.h>
#include <winternl.h>

#include <vector>

#include "ProcessResources.h"

namespace oskiva::test {

long OpenHandleCount() {
    std::vector<unsigned char> buffer(1 << 20);
    for (int attempt = 0; attempt < 8; ++attempt) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                                         static_cast<ULONG>(buffer.size()), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004L)) {  // STATUS_INFO_LENGTH_MISMATCH
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status < 0) return -1;
        const auto* table = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
        const ULONG self = GetCurrentProcessId();
        long count = 0;
        for (ULONG i = 0; i < table->Count; ++i) {
            if (table->Handle[i].OwnerPid == self) ++count;
        }
        return count;
    }
    return -1;
}

long MemoryBytes() {
    // The commit charge: the process's private bytes (Wine leaves PrivateUsage 0).
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return -1;
    return static_cast<long>(counters.PagefileUsage);
}

}  // namespace oskiva::test
