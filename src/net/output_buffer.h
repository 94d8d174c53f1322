#pragma once
// A connection's own output bytes. Small, they live on the heap like any
// string's; from 64 KiB on they get pages of their own, which the kernel
// grows in place and which go back to the system the moment they are freed.
// The buffers of peers that have stopped reading grow through every size
// until the limit on all unsent output drops them: on the heap they left it
// full of holes the process kept, and it held twice the limit.
#include <cstddef>
#include <string_view>

namespace qm {

// Named as std::string's members are, so that an encoder can append to
// either.
class OutputBuffer {
public:
    OutputBuffer() = default;
    ~OutputBuffer() { reset(); }
    OutputBuffer(OutputBuffer&& other) noexcept;
    OutputBuffer& operator=(OutputBuffer&& other) noexcept;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;

    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    // The memory the buffer takes.
    std::size_t capacity() const { return capacity_; }

    // Room for at least `bytes` in all: a small buffer doubles, a large one
    // grows by a quarter, in whole pages.
    void reserve(std::size_t bytes);
    void append(std::string_view bytes);
    void push_back(char c) { append(std::string_view(&c, 1)); }
    // Empties the buffer and gives its memory back.
    void reset();

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool mapped_ = false;
};

}  // namespace qm
