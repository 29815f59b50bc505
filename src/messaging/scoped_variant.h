// A VARIANT of one scope, cleared on every way out.
#pragma once

#include "messaging/safe_array.h"

namespace sorvik::core {

class CScopedVariant {
  public:
    CScopedVariant() { VariantInit(&m_value); }
    // A deep copy of value: out of memory throws std::bad_alloc, a value that cannot be copied
    // CAutomationError.
    explicit CScopedVariant(const VARIANT& value) : CScopedVariant() {
        ThrowIfFailed(VariantCopy(&m_value, const_cast<VARIANT*>(&value)));
    }
    ~CScopedVariant() { VariantClear(&m_value); }
    CScopedVariant(const CScopedVariant&) = delete;
    CScopedVariant& operator=(const CScopedVariant&) = delete;

    // For an in-out parameter: the content stays.
    VARIANT& Get() { return m_value; }
    const VARIANT& Get() const { return m_value; }
    // For an out-parameter: what is held is cleared first.
    VARIANT* Put() {
        VariantClear(&m_value);
        return &m_value;
    }

  private:
    VARIANT m_value;
};

}  // namespace sorvik::core
