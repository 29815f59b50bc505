/*
 * Explains a failed Get, Set or Watch of a feature from the row that the feature table holds for
 * it. The operation's text in the Error gives the use and the feature's name; the row and the
 * error code then decide which sentence is built. An empty string means that the table has nothing
 * to add to the code. The same rows answer, without any failure, what a read needs and which
 * features can be watched.
 */
#include <sorvik/efp_error.h>
#include <sorvik/hint.h>

#include "features/feature_table.h"
#include "text.h"

namespace sorvik {

using namespace core;

namespace {

// The catalogue's names and values are ASCII.
std::string Ascii(OleStringView text) {
    // Narrows character by character, with no conversion, so it holds for ASCII alone.
    return {text.begin(), text.end()};
}

std::string Joined(TextSet texts, std::string_view separator) {
    std::string joined;
    for (const OleStringView text : texts)
        joined += (joined.empty() ? "" : std::string(separator)) + Ascii(text);
    return joined;
}

// Two failures are explained: a feature that cannot be read at all, and a missing or wrong
// attribute. With the values A and B the second ends in "=A|B"; with no listed values it stops at
// the attribute's name.
std::string ReadHint(const CFeatureRow& row, std::error_code code) {
    if (code == EFP_GET_FEATURE_FAILED && row.unreadable)
        return Ascii(row.name) + " cannot be read";
    if (code != EFP_PARAM_INVALID || row.read.attribute.empty())
        return {};
    std::string hint = Ascii(row.name) + " needs the attribute " + Ascii(row.read.attribute);
    if (!row.read.values.empty())
        hint += '=' + Joined(row.read.values, "|");
    return hint;
}

// kAny gives no hint, since the table then has no rule of access that could explain the refusal.
std::string AccessHint(const CFeatureRow& row) {
    switch (row.write.access) {
        case EWriteAccess::kAny:
            return {};
        case EWriteAccess::kRefused:
            return Ascii(row.name) + " cannot be written";
        case EWriteAccess::kRequiresAttribute:
            return Ascii(row.name) + " is written with the attribute " +
                   Joined(row.write.attributes, " or ");
    }
    return {};
}

// Words the rule that a written value has to meet. A number rule with least 1 and most 8 ends in
// "=1..8", both ends included.
std::string ValueHint(const CFeatureRow& row) {
    const CValueRule& rule = row.value;
    const std::string takes = Ascii(row.name) + " takes " + Ascii(rule.attribute) + "=";
    switch (rule.check) {
        case EValueCheck::kNone:
            return {};
        case EValueCheck::kText:
            return takes + Joined(rule.texts, "|");
        case EValueCheck::kNumber:
            return takes + std::to_string(rule.least) + ".." + std::to_string(rule.most);
        // Two attributes share this rule, so the common beginning does not fit: each part has a
        // least size and their sum a range.
        case EValueCheck::kMemorySize:
            return Ascii(row.name) + " takes MaxCodeSize and MaxDataSize, each at least " +
                   std::to_string(feature_rows::kLeastMemoryPart) + ", together " +
                   std::to_string(feature_rows::kLeastMemoryTotal) + ".." +
                   std::to_string(feature_rows::kMostMemoryTotal);
    }
    return {};
}

// The code tells the cause apart: a failed set points to the access rule, an invalid parameter to
// the value rule.
std::string WriteHint(const CFeatureRow& row, std::error_code code) {
    if (code == EFP_SET_FEATURE_FAILED)
        return AccessHint(row);
    return code == EFP_PARAM_INVALID ? ValueHint(row) : std::string();
}

std::string WatchHint(std::string_view feature, const CFeatureRow& row, std::error_code code) {
    // For a registrable feature the failure has another cause than the table, so no hint is given.
    if (code != EFP_REGISTER_FEATURE_FAILED || row.registrable)
        return {};
    std::string watchable;
    for (const std::string& name : WatchableFeatures())
        watchable += (watchable.empty() ? "" : ", ") + name;
    return std::string(feature) + " cannot be watched; these can: " + watchable;
}

// The operations of Connection's and Session's Get, Set and Watch, as their Errors name them.
struct COperation {
    std::string_view prefix;
    FeatureUse use;
};

// Each prefix ends in a space, so that what follows it is the bare feature name; "Get X" gives the
// use kGet and the feature X.
constexpr COperation kOperations[] = {
    {"Get ", FeatureUse::kGet}, {"Set ", FeatureUse::kSet}, {"Watch ", FeatureUse::kWatch}};

}  // namespace

// An operation with none of the known prefixes, such as a Connect, gets an empty hint.
std::string FeatureHint(const Error& error) {
    const std::string_view operation = error.Operation();
    for (const COperation& known : kOperations) {
        if (!operation.starts_with(known.prefix))
            continue;
        const std::string_view feature = operation.substr(known.prefix.size());
        // No feature's name has a space; "Watch the connection" is the connection check's.
        return feature.find(' ') == std::string_view::npos
                   ? FeatureHint(feature, known.use, error.code())
                   : std::string();
    }
    return {};
}

std::string FeatureHint(std::string_view feature, FeatureUse use, std::error_code code) {
    const CFeatureRow& row = FindFeatureRow(detail::ToOle(feature));
    switch (use) {
        case FeatureUse::kGet:
            return ReadHint(row, code);
        case FeatureUse::kSet:
            return WriteHint(row, code);
        case FeatureUse::kWatch:
            return WatchHint(feature, row, code);
    }
    // Reached only by a value outside the enumeration, as each case returns.
    return {};
}

// An empty attribute in the answer means that the table asks for none, as in ReadHint.
ReadNeed ReadNeedOf(std::string_view feature) {
    const CReadRule& rule = FindFeatureRow(detail::ToOle(feature)).read;
    ReadNeed need{Ascii(rule.attribute), {}};
    for (const OleStringView value : rule.values)
        need.values.push_back(Ascii(value));
    return need;
}

// The names come in the table's order, which is also their order in WatchHint's list.
std::vector<std::string> WatchableFeatures() {
    std::vector<std::string> names;
    for (const CFeatureRow& row : FeatureRows()) {
        if (row.registrable)
            names.push_back(Ascii(row.name));
    }
    return names;
}

}  // namespace sorvik
