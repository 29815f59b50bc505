#include "changes.h"

#include <charconv>
#include <memory>

namespace controller {

std::optional<CPeriodicChange> ParseChange(const std::string& spec, std::string& error) {
    CPeriodicChange change;
    const size_t at = spec.rfind('@');
    const size_t equals = spec.find('=');
    const size_t slash = spec.find('/');
    const size_t start = slash < equals ? slash + 1 : 0;
    const size_t dot = spec.find('.', start);
    int period = 0;
    if (at == std::string::npos || equals == std::string::npos || dot == std::string::npos ||
        !(dot < equals && equals < at)) {
        error = "change \"" + spec + "\" is not [CONTROLLER/]FEATURE.ATTRIBUTE=V1,V2,...@MS";
        return std::nullopt;
    }
    auto [end, failed] = std::from_chars(spec.data() + at + 1, spec.data() + spec.size(), period);
    if (failed != std::errc() || end != spec.data() + spec.size() || period <= 0) {
        error = "change \"" + spec + "\" needs a period of at least 1 ms";
        return std::nullopt;
    }
    change.controller = start > 0 ? spec.substr(0, slash) : "";
    change.feature = spec.substr(start, dot - start);
    change.attribute = spec.substr(dot + 1, equals - dot - 1);
    change.period = std::chrono::milliseconds(period);
    const std::string values = spec.substr(equals + 1, at - equals - 1);
    for (size_t from = 0;;) {
        const size_t comma = values.find(',', from);
        change.values.push_back(values.substr(from, comma - from));
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return change;
}

bool ScheduleChange(const CPeriodicChange& change, CModel& model, CScheduler& scheduler,
                    std::string& error) {
    const auto index = change.controller.empty() ? std::optional<size_t>(0)
                                                 : model.FindControllerByName(change.controller);
    if (!index || !model.GetFeature(*index, change.feature)) {
        error = "change of " + change.feature + ": no such controller or feature";
        return false;
    }
    auto step = std::make_shared<size_t>(0);
    scheduler.Every(change.period, [&model, change, index = *index, step] {
        const std::string& value = change.values[(*step)++ % change.values.size()];
        model.Set(index, change.feature, {{change.attribute, value}}, true);
    });
    return true;
}

}  // namespace controller
