// The owner of one interface pointer for the length of a step, released when the step is over.
#pragma once

template <class T>
class CRef {
  public:
    CRef() = default;
    ~CRef() {
        if (m_p != nullptr)
            m_p->Release();
    }
    CRef(const CRef&) = delete;
    CRef& operator=(const CRef&) = delete;

    T** Put() { return &m_p; }
    T* operator->() const { return m_p; }
    T* Get() const { return m_p; }

  private:
    T* m_p = nullptr;
};
