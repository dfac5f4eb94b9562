/*
 * Reads this process's descriptor count and resident memory from the proc file system, giving -1
 * when the file or directory cannot be opened.
 */
#include <dirent.h>
#include <unistd.h>

#include <cstdio>

#include "ProcessResources.h"

namespace oskiva::test {

long OpenHandleCount() {
    DIR* directory = opendir("/proc/self/fd");
    if (directory == nullptr) return -1;
    long count = 0;
    while (const dirent* entry = readdir(directory)) {
        // Skips the "." and ".." entries, which are no descriptors.
        if (entry->d_name[0] != '.') ++count;
    }
    closedir(directory);
    return count - 1;  // the directory's own descriptor
}

long MemoryBytes() {
    std::FILE* file = std::fopen("/proc/self/statm", "r");
    if (file == nullptr) return -1;
    long size = 0, resident = 0;
    const bool read = std::fscanf(file, "%ld %ld", &size, &resident) == 2;
    std::fclose(file);
    // The second number in statm counts pages: 1000 resident pages of 4096 bytes make 4096000.
    return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace oskiva::test
