#include "features/feature_catalogue.h"

#include "features/feature_table.h"

#include <sorvik/efp_error.h>

#include <algorithm>
#include <cstdint>

namespace sorvik::core {

namespace {

bool IsAmong(OleStringView text, TextSet set) {
    return std::find(set.begin(), set.end(), text) != set.end();
}

// Attribute i's name and value; a value beyond the values' end reads as "".
struct CAttributes {
    const CStringList& names;
    const CStringList& values;

    // The names set the count, so surplus values are not looked at.
    ULONG Count() const { return names.GetCount(); }
    OleStringView Name(ULONG i) const { return BstrView(names.GetAt(i)); }
    OleStringView Value(ULONG i) const { return BstrView(values.GetAt(i)); }
};

bool HasAttributeAmong(const CStringList& names, TextSet wanted) {
    for (ULONG i = 0; i < names.GetCount(); ++i) {
        if (IsAmong(BstrView(names.GetAt(i)), wanted)) {
            return true;
        }
    }
    return false;
}

bool ValuePasses(const CValueRule& rule, OleStringView value) {
    if (rule.check == EValueCheck::kText) {
        return IsAmong(value, rule.texts);
    }
    const LONG number = CFeatureCatalogue::ReadNumber(value);
    return number >= rule.least && number <= rule.most;
}

bool IsValidMemorySize(const CAttributes& attributes) {
    using feature_rows::kLeastMemoryPart, feature_rows::kLeastMemoryTotal,
        feature_rows::kMostMemoryTotal;
    uint32_t total = 0;  // wraps: sizes past 4 GiB in sum can land back inside the range
    bool code = false;
    bool data = false;
    for (ULONG i = 0; i < attributes.Count(); ++i) {
        const LONG number = CFeatureCatalogue::ReadNumber(attributes.Value(i));
        if (number < kLeastMemoryPart) {
            return false;
        }
        const OleStringView name = attributes.Name(i);
        if (name == OLESTR("MaxCodeSize")) {
            code = true;
        } else if (name == OLESTR("MaxDataSize")) {
            data = true;
        } else {
            continue;
        }
        total += static_cast<uint32_t>(number);
    }
    return code && data && total >= kLeastMemoryTotal && total <= kMostMemoryTotal;
}

bool IsWhiteSpace(OLECHAR c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

bool CFeatureCatalogue::IsRegistrableFeature(OleStringView name) {
    return FindFeatureRow(name).registrable;
}

bool CFeatureCatalogue::IsUnreadableFeature(OleStringView name) {
    return FindFeatureRow(name).unreadable;
}

bool CFeatureCatalogue::IsValidReadRequest(OleStringView name, const CStringList& names,
                                           const CStringList& values) {
    const CReadRule& rule = FindFeatureRow(name).read;
    if (rule.attribute.empty()) {
        return true;
    }
    const CAttributes attributes{names, values};
    for (ULONG i = 0; i < attributes.Count(); ++i) {
        // The first attribute of this name decides; a later duplicate is not looked at.
        if (attributes.Name(i) == rule.attribute) {
            return rule.values.empty() || IsAmong(attributes.Value(i), rule.values);
        }
    }
    return false;
}

bool CFeatureCatalogue::IsWriteRefused(OleStringView name, const CStringList& names) {
    const CWriteRule& rule = FindFeatureRow(name).write;
    switch (rule.access) {
        case EWriteAccess::kAny:
            return false;
        case EWriteAccess::kRefused:
            return true;
        case EWriteAccess::kRequiresAttribute:
            return !HasAttributeAmong(names, rule.attributes);
    }
    return true;
}

bool CFeatureCatalogue::IsValidWriteValue(OleStringView name, const CStringList& names,
                                          const CStringList& values) {
    const CValueRule& rule = FindFeatureRow(name).value;
    const CAttributes attributes{names, values};
    if (rule.check == EValueCheck::kNone) {
        return true;
    }
    if (rule.check == EValueCheck::kMemorySize) {
        return IsValidMemorySize(attributes);
    }
    for (ULONG i = 0; i < attributes.Count(); ++i) {
        if (attributes.Name(i) == rule.attribute && ValuePasses(rule, attributes.Value(i))) {
            return true;
        }
    }
    return false;
}

EResult CFeatureCatalogue::CheckReadName(OleStringView name) {
    return IsUnreadableFeature(name) ? Result(EFP_GET_FEATURE_FAILED) : Result(EFP_SUCCESS);
}

EResult CFeatureCatalogue::CheckReadAttributes(OleStringView name, const CStringList& names,
                                               const CStringList& values) {
    return IsValidReadRequest(name, names, values) ? Result(EFP_SUCCESS)
                                                   : Result(EFP_PARAM_INVALID);
}

EResult CFeatureCatalogue::CheckWrite(OleStringView name, const CStringList& names,
                                      const CStringList& values) {
    if (IsWriteRefused(name, names)) {
        return Result(EFP_SET_FEATURE_FAILED);
    }
    return IsValidWriteValue(name, names, values) ? Result(EFP_SUCCESS) : Result(EFP_PARAM_INVALID);
}

LONG CFeatureCatalogue::ReadNumber(OleStringView text) {
    constexpr int64_t kBeyond = int64_t{INT32_MAX} + 2;  // past both limits; stops growing here
    size_t i = 0;
    while (i < text.size() && IsWhiteSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    int64_t magnitude = 0;
    // Capping at each digit keeps the product within 64 bits however long the text: "99999999999"
    // reaches 9999999999 at its tenth digit, is cut to 2147483649, and ends as 2147483647. Reading
    // stops at the first non-digit, so "12x" gives 12.
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = std::min(kBeyond, magnitude * 10 + (text[i] - '0'));
    }
    const int64_t number = negative ? -magnitude : magnitude;
    return static_cast<LONG>(std::clamp<int64_t>(number, INT32_MIN, INT32_MAX));
}

}  // namespace sorvik::core
