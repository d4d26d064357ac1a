// Replaces the global operator new and delete of the test executable. Each block carries its size
// in a header in front of it, so that releases can be counted as well. The aligned forms are left
// to the standard library: they allocate and release on their own, and nothing here uses them.
#include "support/allocation_meter.hpp"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace veshdlc::testing {

namespace {

constexpr std::size_t kHeaderSize = alignof(std::max_align_t);
static_assert(kHeaderSize >= sizeof(std::size_t));

std::atomic<std::size_t> current_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - kHeaderSize) return nullptr;
  void* block = std::malloc(size + kHeaderSize);
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  const std::size_t now = current_bytes.fetch_add(size) + size;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
  return static_cast<char*>(block) + kHeaderSize;
}

void release(void* p) noexcept {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - kHeaderSize;
  std::size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  current_bytes.fetch_sub(size);
  std::free(block);
}

void* allocate_or_throw(std::size_t size) {
  for (;;) {
    if (void* p = allocate(size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

}  // namespace

std::size_t allocated_bytes() {
  return current_bytes.load();
}

std::size_t allocation_peak() {
  return peak_bytes.load();
}

void restart_allocation_peak() {
  peak_bytes.store(current_bytes.load());
}

}  // namespace veshdlc::testing

void* operator new(std::size_t size) {
  return veshdlc::testing::allocate_or_throw(size);
}
void* operator new[](std::size_t size) {
  return veshdlc::testing::allocate_or_throw(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return veshdlc::testing::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return veshdlc::testing::allocate(size);
}
void operator delete(void* p) noexcept {
  veshdlc::testing::release(p);
}
void operator delete[](void* p) noexcept {
  veshdlc::testing::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
  veshdlc::testing::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  veshdlc::testing::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  veshdlc::testing::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  veshdlc::testing::release(p);
}
