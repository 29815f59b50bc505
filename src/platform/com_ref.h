// The owner of one interface pointer for the length of a step, released when the step is over.
// Put() releases what it holds before it hands out the slot, as every owner's Put() does.
#pragma once

#include <utility>

template <class T>
class CRef {
  public:
    CRef() = default;
    ~CRef() { Reset(); }
    CRef(const CRef&) = delete;
    CRef& operator=(const CRef&) = delete;

    T** Put() {
        Reset();
        return &m_p;
    }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }

  private:
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

    T* m_p = nullptr;
};
