// The containers through which every list crosses the automation boundary: one-dimensional
// arrays of strings, variants or 32-bit integers held in a VARIANT.
//
// Use: construct on the stack, Attach the caller's variant or fill with Redim and SetAt, read
// with GetCount and GetAt, and Detach the content back into the caller's variant before
// returning. Elements are addressed by position from the first whatever the lower bound.
#pragma once

#include <exception>

#include "messaging/string_holder.h"
#include "platform/oleaut.h"

namespace sorvik::core {

// Container codes: small negative numbers that stay inside the component.
enum ESafeArrayCode : int {
    SAFEARRAY_OK = 0,
    SAFEARRAY_INDEX_OUT_OF_RANGE = -1,
    SAFEARRAY_DESTROY_FAILED = -2,
    SAFEARRAY_CREATE_FAILED = -3,
    SAFEARRAY_NO_ARRAY = -4,
    SAFEARRAY_REDIM_FAILED = -5,
    SAFEARRAY_WRONG_TYPE = -6,
    SAFEARRAY_LOCK_FAILED = -7,
    SAFEARRAY_UNLOCK_FAILED = -8,
};

// A value operation that failed for a reason other than memory, which no code can carry.
class CAutomationError : public std::exception {
  public:
    explicit CAutomationError(HRESULT code) : m_code(code) {}
    HRESULT Code() const noexcept { return m_code; }
    const char* what() const noexcept override { return "automation value operation failed"; }

  private:
    HRESULT m_code;
};

// Out of memory throws std::bad_alloc, any other failure CAutomationError.
void ThrowIfFailed(HRESULT hr);

// The array operations on a holder variant of element type vt, shared by every container.
namespace safe_array_detail {
ULONG Count(const VARIANT& holder, VARTYPE vt);
int Redim(VARIANT& holder, VARTYPE vt, ULONG count);
int Destroy(VARIANT& holder);
int AttachStrings(VARIANT& holder, VARIANT& source);
// Locks the data for element index: -1 (also for an empty holder), -4 or -7 when it cannot.
int Lock(const VARIANT& holder, VARTYPE vt, ULONG index, void** data);
int Unlock(const VARIANT& holder, VARTYPE vt);

template <class T, class Visit>
int VisitElement(const VARIANT& holder, VARTYPE vt, ULONG index, Visit&& visit) {
    void* data = nullptr;
    const int code = Lock(holder, vt, index, &data);
    if (code != SAFEARRAY_OK)
        return code;
    visit(static_cast<T*>(data)[index]);
    return Unlock(holder, vt);
}
}  // namespace safe_array_detail

// The holder and every operation but storing; the destructor is deliberately not virtual
// (containers live on the stack and are never deleted through a base pointer).
template <VARTYPE VT, class T>
class CSafeArrayBase {
  public:
    CSafeArrayBase() { VariantInit(&m_holder); }
    ~CSafeArrayBase() { VariantClear(&m_holder); }
    CSafeArrayBase(const CSafeArrayBase&) = delete;
    CSafeArrayBase& operator=(const CSafeArrayBase&) = delete;

    virtual int SetAt(ULONG index, T element) = 0;

    ULONG GetCount() const { return safe_array_detail::Count(m_holder, VT); }

    // The stored element itself, not a copy: a string must not be freed, a variant not cleared.
    // Out of range or inaccessible gives a null string or an empty variant.
    T GetAt(ULONG index) const {
        T element{};
        safe_array_detail::VisitElement<T>(m_holder, VT, index,
                                           [&](const T& slot) { element = slot; });
        return element;
    }

    // 0 elements destroys the array; otherwise creates (lower bound 0) or resizes it, keeping
    // the first elements and filling with null strings or empty variants.
    int Redim(ULONG count) { return safe_array_detail::Redim(m_holder, VT, count); }
    // Empties the holder; for an attached reference, the caller's array goes too.
    int Destroy() { return safe_array_detail::Destroy(m_holder); }

    // Takes over a caller's empty variant or array of strings (directly or by reference) and
    // leaves it empty; anything else is refused with -6 and left alone.
    int Attach(VARIANT& source) requires(VT == VT_BSTR) {
        return safe_array_detail::AttachStrings(m_holder, source);
    }
    // Moves the content into target without clearing target first; the holder becomes empty.
    VARIANT& Detach(VARIANT& target) {
        target = m_holder;
        m_holder.vt = VT_EMPTY;
        return target;
    }

    // The holder, for reading its shape.
    const VARIANT& Get() const { return m_holder; }

  protected:
    template <class Visit>
    int VisitElement(ULONG index, Visit&& visit) {
        return safe_array_detail::VisitElement<T>(m_holder, VT, index, visit);
    }

  private:
    VARIANT m_holder;
};

// A list of strings to read, whichever container holds it.
using CStringList = CSafeArrayBase<VT_BSTR, BSTR>;

template <VARTYPE VT, class T>
class CSafeArrayComplexData : public CSafeArrayBase<VT, T> {
  public:
    // Stores element as it is, taking it over; the element it displaces is not released, and
    // one that could not be stored stays the caller's.
    int SetAt(ULONG index, T element) override {
        return this->VisitElement(index, [&](T& slot) { slot = element; });
    }

  protected:
    // Stores an element the container already owns; release gets the displaced element, or
    // fresh itself when it could not be stored.
    template <class Release>
    int Replace(ULONG index, T fresh, Release release) {
        bool stored = false;
        T old{};
        const int code = this->VisitElement(index, [&](T& slot) {
            old = slot;
            slot = fresh;
            stored = true;
        });
        release(stored ? old : fresh);
        return code;
    }
};

// Owns the array it holds, strings and all, until Detach; CSafeArrayLongData below only views one.
class CSafeArrayStringData : public CSafeArrayComplexData<VT_BSTR, BSTR> {
  public:
    // Stores a copy of text up to its terminator and frees the string it replaces. The
    // const overload keeps literals away from the BSTR one, which compilers accept with a
    // warning only.
    int SetAt(ULONG index, BSTR text) override;
    int SetAt(ULONG index, const OLECHAR* text);
    // Stores a copy of exactly these units.
    int SetAt(ULONG index, OleStringView text);

  private:
    int Store(ULONG index, CStringHolder copy);
};

class CSafeArrayVariantData : public CSafeArrayComplexData<VT_VARIANT, VARIANT> {
  public:
    // Stores a deep copy of element and clears the variant it replaces.
    int SetAt(ULONG index, VARIANT element) override;
};

// Adds element after the last one; the container's codes are not reported.
template <class List, class Element>
void Append(List& list, const Element& element) {
    const ULONG index = list.GetCount();
    list.Redim(index + 1);
    list.SetAt(index, element);
}

// Integers in a VARIANT that belongs to somebody else: nothing but a view of that variant,
// which it neither initialises nor clears.
class CSafeArrayLongData {
  public:
    explicit CSafeArrayLongData(VARIANT& holder) : m_holder(holder) {}

    ULONG GetCount() const { return safe_array_detail::Count(m_holder, VT_I4); }
    // The element itself, to read or write; out of range gives a cell holding 0.
    LONG& GetAt(ULONG index);
    int Redim(ULONG count) { return safe_array_detail::Redim(m_holder, VT_I4, count); }
    int Destroy() { return safe_array_detail::Destroy(m_holder); }

  private:
    VARIANT& m_holder;
};

}  // namespace sorvik::core
