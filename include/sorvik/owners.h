// Owners for the COM values a host hands to Sorvik and gets back: an interface pointer, a BSTR, a
// VARIANT and a SAFEARRAY. Each frees what it holds when it goes, and each Put() for an
// out-parameter frees what it held first, so nothing is leaked or freed twice.
#pragma once

#include <sorvik/automation.h>

#include <utility>

namespace sorvik {

template <class T>
class ComPtr {
  public:
    ComPtr() = default;
    ~ComPtr() { Reset(); }
    ComPtr(const ComPtr& other) : m_p(other.m_p) {
        if (m_p != nullptr)
            m_p->AddRef();
    }
    ComPtr& operator=(const ComPtr& other) {
        ComPtr copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ComPtr(ComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ComPtr& operator=(ComPtr&& other) noexcept {
        ComPtr taken(std::move(other));
        std::swap(m_p, taken.m_p);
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
    // Gives the reference to the caller.
    T* Detach() { return std::exchange(m_p, nullptr); }
    void Reset() {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }

  private:
    T* m_p = nullptr;
};

class UniqueBstr {
  public:
    UniqueBstr() = default;
    // Takes over text, which the caller allocated.
    explicit UniqueBstr(BSTR text) : m_text(text) {}
    ~UniqueBstr() { Reset(); }
    UniqueBstr(const UniqueBstr&) = delete;
    UniqueBstr& operator=(const UniqueBstr&) = delete;
    UniqueBstr(UniqueBstr&& other) noexcept : m_text(other.Detach()) {}
    UniqueBstr& operator=(UniqueBstr&& other) noexcept {
        UniqueBstr taken(std::move(other));
        std::swap(m_text, taken.m_text);
        return *this;
    }

    BSTR Get() const { return m_text; }
    BSTR* Put() {
        Reset();
        return &m_text;
    }
    BSTR Detach() { return std::exchange(m_text, nullptr); }
    void Reset() { SysFreeString(std::exchange(m_text, nullptr)); }

  private:
    BSTR m_text = nullptr;
};

class UniqueVariant {
  public:
    UniqueVariant() { VariantInit(&m_value); }
    ~UniqueVariant() { VariantClear(&m_value); }
    UniqueVariant(const UniqueVariant&) = delete;
    UniqueVariant& operator=(const UniqueVariant&) = delete;
    UniqueVariant(UniqueVariant&& other) noexcept : m_value(other.Detach()) {}
    UniqueVariant& operator=(UniqueVariant&& other) noexcept {
        UniqueVariant taken(std::move(other));
        std::swap(m_value, taken.m_value);
        return *this;
    }

    // For an in-out parameter: the content stays.
    VARIANT* Get() { return &m_value; }
    const VARIANT& Value() const { return m_value; }
    // For an out-parameter: cleared first.
    VARIANT* Put() {
        Reset();
        return &m_value;
    }
    // Gives the content to the caller and is left empty.
    VARIANT Detach() {
        VARIANT out = m_value;
        VariantInit(&m_value);
        return out;
    }
    void Reset() { VariantClear(&m_value); }

  private:
    VARIANT m_value;
};

class UniqueSafeArray {
  public:
    UniqueSafeArray() = default;
    // Takes over array, which the caller created.
    explicit UniqueSafeArray(SAFEARRAY* array) : m_array(array) {}
    ~UniqueSafeArray() { Reset(); }
    UniqueSafeArray(const UniqueSafeArray&) = delete;
    UniqueSafeArray& operator=(const UniqueSafeArray&) = delete;
    UniqueSafeArray(UniqueSafeArray&& other) noexcept : m_array(other.Detach()) {}
    UniqueSafeArray& operator=(UniqueSafeArray&& other) noexcept {
        UniqueSafeArray taken(std::move(other));
        std::swap(m_array, taken.m_array);
        return *this;
    }

    SAFEARRAY* Get() const { return m_array; }
    SAFEARRAY** Put() {
        Reset();
        return &m_array;
    }
    SAFEARRAY* Detach() { return std::exchange(m_array, nullptr); }
    void Reset() {
        if (SAFEARRAY* array = std::exchange(m_array, nullptr))
            SafeArrayDestroy(array);
    }

  private:
    SAFEARRAY* m_array = nullptr;
};

}  // namespace sorvik
