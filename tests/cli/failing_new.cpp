// Loaded before the C++ library into the program under test: an allocation
// of TESSIVON_FAIL_NEW_FROM bytes or more fails the way it fails when memory
// runs out (the new-handler is called, then std::bad_alloc is thrown unless
// the handler ended the program); smaller ones are served as usual.
#include <cstdlib>
#include <new>

namespace {

std::size_t FailFrom() {
    const char* text = std::getenv("TESSIVON_FAIL_NEW_FROM");
    return text == nullptr ? 0 : std::strtoull(text, nullptr, 10);
}

void* Allocate(std::size_t size) {
    const std::size_t failFrom = FailFrom();
    if (failFrom == 0 || size < failFrom) {
        if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    }
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
