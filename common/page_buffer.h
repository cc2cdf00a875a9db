// A block of memory that starts on a page boundary: what a file is read into
// and what a USB transfer is handed.
//
// The kernel copies a read from the page cache into this memory, and a
// queued USB write out of it. On some processors that copy runs at a
// fraction of its speed when the memory starts a few bytes past a page
// boundary: a cached 256 MiB file took more than three times as long to read
// into memory starting 16 bytes into a page (where a large std::vector's
// storage starts) as into memory starting on one. So such memory is never a
// vector. It is made once and reused: fresh memory costs a page fault per
// page on its first use.
#pragma once

#include <cstddef>
#include <new>
#include <utility>

class PageBuffer {
public:
    static constexpr std::size_t kPageSize = 4096;

    PageBuffer() = default;
    explicit PageBuffer(std::size_t size) { Allocate(size); }
    ~PageBuffer() { Release(); }

    PageBuffer(PageBuffer&& other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}
    PageBuffer& operator=(PageBuffer&& other) noexcept {
        if (this != &other) {
            Release();
            m_data = std::exchange(other.m_data, nullptr);
            m_size = std::exchange(other.m_size, 0);
        }
        return *this;
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    unsigned char* Data() { return m_data; }
    const unsigned char* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }

    // Room for at least `size` bytes. A larger block replaces the old one,
    // whose content is not kept; a smaller need keeps the block it has.
    void Reserve(std::size_t size) {
        if (size <= m_size) return;
        Release();
        Allocate(size);
    }

private:
    void Allocate(std::size_t size) {
        if (size == 0) return;
        m_data = static_cast<unsigned char*>(::operator new(size, std::align_val_t(kPageSize)));
        m_size = size;
    }
    void Release() noexcept {
        if (m_data != nullptr) ::operator delete(m_data, std::align_val_t(kPageSize));
        m_data = nullptr;
        m_size = 0;
    }

    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};
