/*
 * Manages a connection's output bytes in one of two kinds of storage, heap blocks from realloc or
 * anonymous private mappings, with mapped_ recording which kind so that reserve grows it and reset
 * frees it the right way.
 */
#include "net/output_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace qm {

namespace {
constexpr std::size_t kMappedFrom = 64 * 1024;

std::size_t PageRounded(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}
}  // namespace

OutputBuffer::OutputBuffer(OutputBuffer&& other) noexcept { *this = std::move(other); }

OutputBuffer& OutputBuffer::operator=(OutputBuffer&& other) noexcept {
    if (this != &other) {
        // Frees this buffer's own memory first, or it would leak when the other's pointer replaces
        // it.
        reset();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        mapped_ = std::exchange(other.mapped_, false);
    }
    return *this;
}

void OutputBuffer::reserve(std::size_t bytes) {
    if (bytes <= capacity_) return;
    // Example: a 40000-byte capacity asked for 40100 doubles to 80000, which is over kMappedFrom
    // and so takes the mapped path.
    std::size_t grown = std::max(bytes, capacity_ * 2);
    if (grown < kMappedFrom) {
        void* moved = std::realloc(data_, grown);
        if (!moved) throw std::bad_alloc();
        data_ = static_cast<char*>(moved);
        capacity_ = grown;
        return;
    }
    // Pages move without a copy: growing by a quarter costs little.
    grown = PageRounded(std::max(bytes, mapped_ ? capacity_ + capacity_ / 4 : kMappedFrom));
    void* pages = mapped_ ? ::mremap(data_, capacity_, grown, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // Throws before data_ changes, so the old bytes stay usable.
    if (pages == MAP_FAILED) throw std::bad_alloc();
    if (!mapped_) {
        // The first mapping copies the heap bytes over, while mremap keeps the contents itself.
        if (size_ != 0) std::memcpy(pages, data_, size_);
        std::free(data_);
        mapped_ = true;
    }
    data_ = static_cast<char*>(pages);
    capacity_ = grown;
}

void OutputBuffer::append(std::string_view bytes) {
    if (bytes.empty()) return;
    reserve(size_ + bytes.size());
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void OutputBuffer::reset() {
    if (!data_) return;
    if (mapped_) ::munmap(data_, capacity_);
    else std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
    mapped_ = false;
}

}  // namespace qm
