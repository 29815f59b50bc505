#include "feature_commands.h"

#include <iostream>

#include "connection.h"
#include "ole_values.h"
#include "output.h"
#include "stop_signals.h"

namespace sorvik::cli {
namespace {

struct Attributes {
    std::vector<std::string> names;
    std::vector<std::string> values;
};

// ATTR=VALUE splits at the first "="; a bare ATTR has the empty value.
Attributes Split(const std::vector<std::string>& items) {
    Attributes out;
    for (const std::string& item : items) {
        const size_t equals = item.find('=');
        out.names.push_back(item.substr(0, equals));
        out.values.push_back(equals == std::string::npos ? "" : item.substr(equals + 1));
    }
    return out;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (const std::string& item : items)
        out += (out.empty() ? "" : separator) + item;
    return out;
}

// The attributes as the two lists of strings that IFeature takes.
struct AttributeLists {
    explicit AttributeLists(const Attributes& attributes) {
        PutStrings(*names.Get(), attributes.names);
        PutStrings(*values.Get(), attributes.values);
    }
    UniqueVariant names;
    UniqueVariant values;
};

void PrintAttributesJson(const std::string& feature, const Attributes& attributes) {
    PrintJson({{"feature", feature},
               {"attributes", AttributesJson(attributes.names, attributes.values)}});
}

void PrintAttributes(const Options& options, const std::string& feature,
                     const Attributes& attributes) {
    if (options.json) {
        PrintAttributesJson(feature, attributes);
        return;
    }
    std::vector<Row> rows;
    for (size_t i = 0; i < attributes.names.size(); ++i)
        rows.push_back({attributes.names[i], ShownValue(attributes.names, attributes.values, i)});
    PrintTable({"ATTRIBUTE", "VALUE"}, rows);
}

}  // namespace

int RunFeatures(const Options& options, const std::string& target) {
    Connection connection;
    if (const int status = connection.Open(options, target))
        return status;
    if (options.json) {
        Json list = Json::array();
        for (const FeatureInfo& f : connection.Features())
            list.push_back({{"name", f.name}, {"attributes", f.attributes}});
        PrintJson(list);
        return 0;
    }
    std::vector<Row> rows;
    for (const FeatureInfo& f : connection.Features())
        rows.push_back({f.name, Joined(f.attributes, ", ")});
    PrintTable({"FEATURE", "ATTRIBUTES"}, rows);
    return 0;
}

int RunGet(const Options& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& attributes) {
    Connection connection;
    if (const int status = connection.Open(options, target))
        return status;
    AttributeLists asked(Split(attributes));
    UniqueBstr name(feature);
    LONG result = 0;
    const HRESULT hr = connection.Feature()->GetFeature(name.Get(), asked.names.Get(),
                                                        asked.values.Get(), &result);
    if (const int status = StopStatus())
        return status;
    if (const int status = CallStatus("get " + feature, result, hr, connection.Where()))
        return status;
    PrintAttributes(options, feature,
                    {Strings(asked.names.Value()), Strings(asked.values.Value())});
    return 0;
}

int RunSet(const Options& options, const std::string& target, const std::string& feature,
           const std::vector<std::string>& assignments) {
    for (const std::string& item : assignments) {
        if (item.find('=') == std::string::npos) {
            return ReportError(kExitUsage,
                               "set: \"" + item + "\" is no ATTR=VALUE (e.g. Value=RUN)");
        }
    }
    Connection connection;
    if (const int status = connection.Open(options, target))
        return status;
    const Attributes written = Split(assignments);
    AttributeLists lists(written);
    UniqueBstr name(feature);
    LONG result = 0;
    const HRESULT hr = connection.Feature()->SetFeature(name.Get(), lists.names.Value(),
                                                        lists.values.Value(), &result);
    if (const int status = StopStatus())
        return status;
    if (const int status = CallStatus("set " + feature, result, hr, connection.Where()))
        return status;
    if (options.json) {
        PrintAttributesJson(feature, written);
    } else {
        std::cout << "set " << feature << ": " << AttributesLine(written.names, written.values)
                  << "\n";
    }
    return 0;
}

}  // namespace sorvik::cli
