// Storage for the records of one World: records of one type live in chunks
// that never move, so a record keeps its address for the World's whole life
// while costing neither a heap block nor an owning pointer of its own.
//
// Internal to the world library; records are made through NewRecord
// (world.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <algorithm>
#include <vector>

namespace world {

template <typename T>
class RecordStore {
public:
    RecordStore() = default;
    RecordStore(const RecordStore&) = delete;
    RecordStore& operator=(const RecordStore&) = delete;
    ~RecordStore() {
        while (count_ > 0) DropNewest();
    }

    // A new record with its creation values; throws std::bad_alloc when
    // memory runs out, and then nothing has changed.
    T* Add() {
        if (next_ == limit_) Grow();
        T* record = ::new (static_cast<void*>(next_->bytes)) T();
        ++next_;
        ++count_;
        return record;
    }
    // Destroys the newest record (one whose making went wrong); its slot is
    // used again by the next Add.
    void DropNewest() {
        if (count_ == 0) return;
        if (next_ == chunks_.back().get()) {
            chunks_.pop_back();
            limit_ = chunks_.back().get() + ChunkSize(chunks_.size() - 1);
            next_ = limit_;
        }
        --next_;
        --count_;
        std::launder(reinterpret_cast<T*>(next_->bytes))->~T();
    }
    std::size_t size() const { return count_; }
    // Destroys the records made after the first `count`.
    void DropSince(std::size_t count) {
        while (count_ > count) DropNewest();
    }

private:
    // Chunks grow from a few records to 2^kLargestShift, so that a small
    // world stays small and a large one costs one allocation per 4096
    // records.
    static constexpr std::size_t kFirstShift = 3, kLargestShift = 12;
    struct alignas(T) Slot {
        std::byte bytes[sizeof(T)];
    };
    static std::size_t ChunkSize(std::size_t chunk) {
        return std::size_t{1} << std::min(kFirstShift + chunk, kLargestShift);
    }
    void Grow() {
        chunks_.reserve(chunks_.size() + 1);  // so that push_back cannot throw
        const std::size_t size = ChunkSize(chunks_.size());
        chunks_.push_back(std::make_unique_for_overwrite<Slot[]>(size));
        next_ = chunks_.back().get();
        limit_ = next_ + size;
    }

    std::vector<std::unique_ptr<Slot[]>> chunks_;
    Slot* next_ = nullptr;   // the next free slot of the last chunk
    Slot* limit_ = nullptr;  // the end of the last chunk
    std::size_t count_ = 0;
};

// Arrays of small values (polygon indices) cut from large blocks.  Arrays
// taken after a mark can be given back together (a load that failed).
template <typename T>
class ArrayPool {
public:
    struct Mark {
        std::size_t blocks = 0, used = 0;
    };

    // `n` zeroed values; throws std::bad_alloc when memory runs out.
    T* Take(std::size_t n) {
        if (n == 0) return nullptr;
        if (blocks_.empty() || n > blocks_.back().size - used_) {
            const std::size_t size = std::max(n, kBlock);
            blocks_.reserve(blocks_.size() + 1);  // so that push_back cannot throw
            blocks_.push_back({std::make_unique_for_overwrite<T[]>(size), size});
            used_ = 0;
        }
        T* array = blocks_.back().data.get() + used_;
        std::fill(array, array + n, T{});
        used_ += n;
        return array;
    }
    Mark Now() const { return {blocks_.size(), used_}; }
    // Every array taken since `mark` is given back.
    void GiveBackSince(const Mark& mark) {
        if (mark.blocks > blocks_.size()) return;
        while (blocks_.size() > mark.blocks) blocks_.pop_back();
        used_ = mark.used;
    }

private:
    static constexpr std::size_t kBlock = 16384;
    struct Block {
        std::unique_ptr<T[]> data;
        std::size_t size = 0;
    };
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // values used in the last block
};

}  // namespace world
