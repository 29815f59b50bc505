/*
 * Lists, reads and writes a controller's features. Each command opens a CControllerLink and
 * returns at once if that gives a nonzero status. Reading and writing then run as a lambda inside
 * link.Call, whose status decides whether a result is printed at all. The result goes to stdout as
 * JSON or as text, depending on options.json.
 */
#include "feature_commands.h"

#include <iostream>

#include "arguments.h"
#include "controller_link.h"
#include "output.h"

namespace sorvik::cli {
namespace {

// The separator is put in front of an item once `out` holds text, so there is none at the end, and
// an empty first item leaves none either: "" and "a" give "a".
std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// Shared by get and set, so that scripts read the same object from both.
void PrintAttributesJson(const std::string& feature, const Attributes& attributes) {
    PrintJson({{"feature", feature}, {"attributes", AttributesJson(attributes)}});
}

void PrintAttributes(const COptions& options, const std::string& feature,
                     const Attributes& attributes) {
    if (options.json) {
        PrintAttributesJson(feature, attributes);
        return;
    }
    // The cells go in unescaped, because PrintTable passes each through Printable; escaping here
    // as well would be redundant.
    std::vector<Row> rows;
    for (const Attribute& attribute : attributes)
        rows.push_back({attribute.name, ShownValue(attribute)});
    PrintTable({"ATTRIBUTE", "VALUE"}, rows);
}

}  // namespace

int RunFeatures(const COptions& options, const std::string& target) {
    CControllerLink link;
    if (const int status = link.Open(options, target))
        return status;
    const std::vector<FeatureInfo>& features = link.Connection().Features();
    if (options.json) {
        Json list = Json::array();
        for (const FeatureInfo& f : features)
            list.push_back({{"name", f.name}, {"attributes", f.attributes}});
        PrintJson(list);
        return 0;
    }
    std::vector<Row> rows;
    for (const FeatureInfo& f : features)
        rows.push_back({f.name, Joined(f.attributes, ", ")});
    PrintTable({"FEATURE", "ATTRIBUTES"}, rows);
    return 0;
}

int RunGet(const COptions& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& attributes) {
    CControllerLink link;
    if (const int status = link.Open(options, target))
        return status;
    // Filled inside the lambda, and printed only once link.Call has returned 0.
    Attributes read;
    if (const int status = link.Call(FeatureUse::kGet, feature, [&] {
            read = link.Connection().Get(feature, SplitAttributes(attributes));
        }))
        return status;
    PrintAttributes(options, feature, read);
    return 0;
}

int RunSet(const COptions& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& assignments) {
    // Checked before the link is opened, so a mistyped argument costs no connection. Only the
    // presence of "=" counts: `Value` is refused, `Value=` goes on.
    for (const std::string& item : assignments) {
        if (item.find('=') == std::string::npos) {
            return ReportError(kExitUsage,
                               "set: \"" + item + "\" is no ATTR=VALUE (e.g. Value=RUN)");
        }
    }
    CControllerLink link;
    if (const int status = link.Open(options, target))
        return status;
    // The same list is sent and then printed, so the output shows what was asked for; nothing is
    // read back from the controller.
    const Attributes written = SplitAttributes(assignments);
    if (const int status =
            link.Call(FeatureUse::kSet, feature, [&] { link.Connection().Set(feature, written); }))
        return status;
    if (options.json)
        PrintAttributesJson(feature, written);
    else
        std::cout << "set " << feature << ": " << AttributesLine(written) << "\n";
    return 0;
}

}  // namespace sorvik::cli
