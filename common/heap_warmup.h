// Faults in, on a second thread, the heap memory a large read is about to
// fill.  Reading a scene builds a model of about two fifths of the file's
// size; the kernel's work of backing each fresh page then takes a fifth of
// the read.  A warm-up puts room for the model at the top of the heap and
// has a second thread fault its pages in ahead of the reader, so the reader
// finds them backed.  The memory's contents are never touched: the pages
// are only faulted in, so whatever the reader has stored stays as it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <thread>

namespace common {

class HeapWarmup {
public:
    HeapWarmup() = default;
    ~HeapWarmup() { Stop(); }
    HeapWarmup(const HeapWarmup&) = delete;
    HeapWarmup& operator=(const HeapWarmup&) = delete;

    // Makes room for about `bytes` at the top of the heap and starts
    // faulting it in.  Does nothing where the system cannot do it (no
    // thread, a heap that cannot grow, an older kernel): the reader then
    // faults its pages in itself.  Call it before other threads allocate.
    // From then on the allocator keeps the memory it is given back, and
    // takes blocks of up to 32 MB from the heap instead of mapping each
    // on its own.
    void Start(std::size_t bytes);
    // The room for a model read from a file of `file_bytes` that takes
    // `eighths` eighths of the file's size (a scene 3, a PLG shape's
    // records 10), or 0 for a file too small for a warm-up to pay.
    static std::size_t RoomForFile(std::size_t file_bytes, std::size_t eighths = 3);
    // Start with the room for the regular file at `path` (RoomForFile);
    // nothing for a file that is not there, is not regular, or is small.
    void StartForFile(const char* path, std::size_t eighths = 3);
    // Stops the thread where it is and waits for it.
    void Stop();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace common
