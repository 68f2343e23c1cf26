// Reference counting for objects that cross the engine boundary.
// A new object starts at count 0; its creator takes the first reference at
// once by holding it in a ComPtr. Counts are plain integers (an object and
// the objects made through it are used by one thread at a time) unless the
// class says otherwise.
#pragma once

#include <atomic>
#include <utility>

#include "engine/engine_abi.h"

namespace engine {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) {  // NOLINT: implicit, like the engine's own pointer
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For out-arguments that hand over a reference already taken.
  T** Receive() {
    Reset();
    return &p_;
  }
  T* Detach() { return std::exchange(p_, nullptr); }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Hands out the object under `iid` with one new reference, as QueryInterface
// must; `candidate` is null when the object does not offer the interface.
inline HRESULT Offer(IUnknown* candidate, void** object) noexcept {
  if (candidate == nullptr) {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  candidate->AddRef();
  *object = candidate;
  return S_OK;
}

}  // namespace engine

// AddRef and Release of a class that implements engine interfaces, with a
// count of the given type. The engine calls them too: noexcept, as every
// method it calls (engine/com_boundary.h); neither can throw, the
// destructors being noexcept.
#define TAVU_REFCOUNTED_AS(CountType)                                           \
 public:                                                                        \
  std::uint32_t TAVU_STDCALL AddRef() noexcept override { return ++refCount_; } \
  std::uint32_t TAVU_STDCALL Release() noexcept override {                      \
    const std::uint32_t left = --refCount_;                                     \
    if (left == 0) delete this;                                                 \
    return left;                                                                \
  }                                                                             \
                                                                                \
 private:                                                                       \
  CountType refCount_{0};

#define TAVU_REFCOUNTED TAVU_REFCOUNTED_AS(std::uint32_t)

// Counted atomically, for an object that threads share: the engine table,
// shared by every request, and an archive's file, which the engine's own
// threads may let go of while a request holds it.
#define TAVU_REFCOUNTED_SHARED TAVU_REFCOUNTED_AS(std::atomic<std::uint32_t>)
