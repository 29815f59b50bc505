// A caller's sink for the tests: counts its references and keeps a copy of every call.
#pragma once

#include <sorvik/sorvik.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/safe_array.h"
#include "messaging/string_holder.h"
#include "support/counting_sink.h"

using namespace sorvik::core;

namespace sorvik::test {

inline OleString Text(BSTR text) {
    return OleString(BstrView(text));
}

// The strings of a VARIANT holding an array of strings; empty for anything else.
inline std::vector<OleString> Strings(const VARIANT& list) {
    // Copies each string, so the result outlives the VARIANT. The type must match exactly, and the
    // length comes from the first bound alone, which fits a one-dimensional array.
    std::vector<OleString> texts;
    if (list.vt != (VT_ARRAY | VT_BSTR))
        return texts;
    const auto* data = static_cast<BSTR*>(list.parray->pvData);
    for (ULONG i = 0; i < list.parray->rgsabound[0].cElements; ++i) {
        texts.push_back(Text(data[i]));
    }
    return texts;
}

struct CFeatureChange {
    OleString feature;
    LONG cookie;
    LONG id;
    VARTYPE namesType;
    std::vector<OleString> names;
    std::vector<OleString> values;
};

class CFakeSink : public CCountingSink {
  public:
    HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id, VARIANT names,
                                               VARIANT values) override {
        {
            std::lock_guard<std::mutex> hold(lock);
            // A cookie that is not a VT_I4 is recorded as -1.
            changes.push_back({Text(feature), cookie.vt == VT_I4 ? cookie.lVal : -1, id, names.vt,
                               Strings(names), Strings(values)});
        }
        // Called after the lock is released, so that the hook may call Changes(); std::mutex
        // cannot be locked twice by one thread.
        if (onChange)
            onChange(id);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) override {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(code);
        return S_OK;
    }

    std::vector<CFeatureChange> Changes() {
        std::lock_guard<std::mutex> hold(lock);
        return changes;
    }

    std::function<void(LONG id)> onChange;
    std::mutex lock;
    std::vector<CFeatureChange> changes;
    std::vector<LONG> errors;
};

}  // namespace sorvik::test
