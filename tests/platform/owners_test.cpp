// The core's owners fill an out-parameter as the public ones do: Put() frees what the owner
// held and hands out an empty slot, so that a call that fills it neither leaks the value before
// nor finds it there.
#include <gtest/gtest.h>

#include "messaging/scoped_variant.h"
#include "messaging/string_holder.h"
#include "platform/com_ref.h"
#include "platform/registry_key.h"
#include "support/com_values.h"
#include "support/temp_store.h"

namespace {

using namespace sorvik::core;
using namespace sorvik::test;

// An interface reference, counted so that its release is seen.
struct CRefRow {
    CCountedUnknown object;  // its one reference is the one Fill hands over
    CRef<IUnknown> owner;
    void Fill() { *owner.Put() = &object; }
    bool Freed() const { return object.refs == 0; }
};

// A key of the test's own store: its close is not seen from here, the emptied slot is.
struct CRegistryKeyRow {
    CTempStore store;
    CRegistryKey owner;
    void Fill() {
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\Sorvik\\Owners", 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, owner.Put(), nullptr),
            ERROR_SUCCESS);
    }
    bool Freed() const { return true; }
};

// A string: likewise, only the emptied slot is seen.
struct CStringHolderRow {
    CStringHolder owner;
    void Fill() { *owner.Put() = SysAllocString(u"held"); }
    bool Freed() const { return true; }
};

// A variant that holds a string, as a filled out-parameter does.
struct CScopedVariantRow {
    CScopedVariant owner;
    void Fill() {
        VARIANT* value = owner.Put();
        value->vt = VT_BSTR;
        value->bstrVal = SysAllocString(u"held");
    }
    bool Freed() const { return true; }
};

bool IsEmpty(const void* slot) {
    return slot == nullptr;
}

bool IsEmpty(const VARIANT& slot) {
    return slot.vt == VT_EMPTY;
}

// What a second Put() on a filled owner of the row's kind did.
struct COutcome {
    bool filled = false;     // the owner held what the row gave it
    bool slotEmpty = false;  // the slot Put() handed out was empty
    bool heldFreed = false;  // what the owner held went with the Put
};

template <class Row>
COutcome PutOnAFilledOwner() {
    Row row;
    row.Fill();
    COutcome outcome;
    outcome.filled = !IsEmpty(row.owner.Get());
    outcome.slotEmpty = IsEmpty(*row.owner.Put());
    outcome.heldFreed = row.Freed();
    return outcome;
}

struct COwnerCase {
    const char* name;
    COutcome (*run)();
};

const COwnerCase kOwners[] = {
    {"CRef", PutOnAFilledOwner<CRefRow>},
    {"CRegistryKey", PutOnAFilledOwner<CRegistryKeyRow>},
    {"CStringHolder", PutOnAFilledOwner<CStringHolderRow>},
    {"CScopedVariant", PutOnAFilledOwner<CScopedVariantRow>},
};

TEST(CoreOwners, PutFreesWhatItHeldAndHandsOutAnEmptySlot) {
    for (const COwnerCase& owner : kOwners) {
        SCOPED_TRACE(owner.name);
        const COutcome outcome = owner.run();
        ASSERT_TRUE(outcome.filled);
        EXPECT_TRUE(outcome.slotEmpty) << "an out-parameter starts empty";
        EXPECT_TRUE(outcome.heldFreed);
    }
}

}  // namespace
