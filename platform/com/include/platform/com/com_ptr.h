#pragma once
// Owns one reference to an interface: Release when it goes, AddRef when it is copied.
#include <utility>

#include "platform/com/unknown.h"

namespace platform::com {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) {
      ComPtr copy(other);
      std::swap(p_, copy.p_);
    }
    return *this;
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }

  // Takes over a reference the caller already holds (no AddRef).
  static ComPtr attach(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  void reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  T* release() { return std::exchange(p_, nullptr); }
  // For out-parameters (T** and void**): releases what was held first.
  T** put() {
    reset();
    return &p_;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  template <class U>
  HRESULT as(ComPtr<U>* other) const {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(U::kIid, other->putVoid());
  }

 private:
  T* p_ = nullptr;
};

}  // namespace platform::com
