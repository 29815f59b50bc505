// --change [CONTROLLER/]FEATURE.ATTRIBUTE=V1,V2,...@MS: every MS milliseconds the attribute takes
// the next value of the list, round and round (an LED blinking, a key switch turned).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "model.h"
#include "scheduler.h"

namespace controller {

struct CPeriodicChange {
    std::string controller;  // empty: the first
    std::string feature;
    std::string attribute;
    std::vector<std::string> values;
    std::chrono::milliseconds period{0};
};

std::optional<CPeriodicChange> ParseChange(const std::string& spec, std::string& error);

// Fails when the controller or feature is not in the model.
bool ScheduleChange(const CPeriodicChange& change, CModel& model, CScheduler& scheduler,
                    std::string& error);

}  // namespace controller
