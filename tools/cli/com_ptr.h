// An owned interface pointer: released when it goes, and Put() for out-parameters releases what
// it held first, so no reference is ever leaked or dropped twice.
#pragma once

#include <utility>

namespace sorvik::cli {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = std::exchange(other.m_p, nullptr);
        }
        return *this;
    }

    // Takes over a reference that the caller already holds.
    static ComPtr Adopt(T* p) {
        ComPtr owner;
        owner.m_p = p;
        return owner;
    }

    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    T** Put() {
        Reset();
        return &m_p;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

    void Reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

  private:
    T* m_p = nullptr;
};

}  // namespace sorvik::cli
