#include "common/heap_warmup.h"

#include <cstdint>
#include <system_error>
#include <malloc.h>
#include <sys/stat.h>
#include <sys/mman.h>
#include <unistd.h>

namespace common {

std::size_t HeapWarmup::RoomForFile(std::size_t file_bytes, std::size_t eighths) {
    // A scene's model takes 0.40-0.45 of the text it is read from when the
    // text is mostly geometry, a PLG shape's records about 1.5; less is
    // faulted in, so that a file of comments or blanks does not hold much
    // more memory than its model.
    constexpr std::size_t kSmallest = 16u << 20;
    if (file_bytes < kSmallest || file_bytes > (std::size_t{1} << 40)) return 0;
    std::size_t room = file_bytes / 8 * eighths;
    // At most an eighth of the machine's memory.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && page_size > 0) {
        const std::size_t eighth = static_cast<std::size_t>(pages) / 8 * static_cast<std::size_t>(page_size);
        if (room > eighth) room = eighth;
    }
    return room;
}

void HeapWarmup::Start(std::size_t bytes) {
#if defined(M_TOP_PAD) && defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD) && defined(MADV_POPULATE_WRITE)
    if (bytes == 0 || thread_.joinable() || bytes >= (std::size_t{1} << 30)) return;  // the sizes below are ints
    // The next growth of the heap takes `bytes` more than it needs; the
    // blocks that make it grow are freed into the room at once, and the
    // room is kept rather than handed back to the system.
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes * 2));
    // Setting the trim threshold fixes the threshold for mapping a block
    // on its own at its start, 128 KB: blocks of a few hundred kilobytes
    // (output buffers, record chunks) would each be mapped and faulted
    // afresh.  They come from the heap, and from the room, instead.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TOP_PAD, static_cast<int>(bytes));
    char* const before = static_cast<char*>(::sbrk(0));
    void* blocks[16];
    int count = 0;
    while (count < 16 && static_cast<char*>(::sbrk(0)) == before) {
        blocks[count] = ::malloc(64 * 1024);
        if (!blocks[count]) break;
        ++count;
    }
    char* const after = static_cast<char*>(::sbrk(0));
    while (count > 0) ::free(blocks[--count]);
    ::mallopt(M_TOP_PAD, 128 * 1024);  // later growth as usual
    if (before == reinterpret_cast<char*>(-1) || after <= before) return;

    const long page = ::sysconf(_SC_PAGESIZE);
    const std::uintptr_t mask = static_cast<std::uintptr_t>(page > 0 ? page : 4096) - 1;
    char* const first = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(before) + mask) & ~mask);
    char* const end = reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(after) & ~mask);
    if (end <= first) return;
    try {
        thread_ = std::thread([this, first, end] {
            // In steps, lowest first: the heap fills upwards from `first`.
            constexpr std::size_t kStep = 2u << 20;
            for (char* at = first; at < end && !stop_.load(std::memory_order_relaxed); at += kStep) {
                const std::size_t n = static_cast<std::size_t>(end - at) < kStep ? static_cast<std::size_t>(end - at) : kStep;
                if (::madvise(at, n, MADV_POPULATE_WRITE) != 0) break;
            }
        });
    } catch (const std::system_error&) {
        // No thread: the reader faults its pages in itself.
    }
#else
    (void)bytes;
#endif
}

void HeapWarmup::StartForFile(const char* path, std::size_t eighths) {
    struct stat st {};
    if (::stat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        Start(RoomForFile(static_cast<std::size_t>(st.st_size), eighths));
}

void HeapWarmup::Stop() {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

}  // namespace common
