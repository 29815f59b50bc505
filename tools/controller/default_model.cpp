// The built-in model: one controller and one slot controller, each offering every feature name
// the component's catalogue knows, with values a real unit would plausibly report.
#include "model.h"

namespace controller {
namespace {

// Builds a fresh list on each call, so the two controllers below share no feature, and a change to
// LED on one leaves the other as it was. Each entry is a feature name followed by its attributes
// as name and value pairs. Values are text even where they look like numbers, as in "1000".
std::vector<CSimulatedFeature> CatalogueFeatures() {
    return {
        {"AutoStart", {{"Value", "Off"}}},
        {"ControllerHelp", {{"Url", "http://localhost/help/index.html"}, {"Version", "2.4"}}},
        {"CPULanguage", {{"CurrentLanguage", "ENGLISH"}, {"Available", "GERMAN,ENGLISH,FRENCH"}}},
        {"Diagnostic", {{"Language", "ENGLISH"}, {"Entries", "0"}, {"Text", ""}}},
        {"DiagnosticLanguage", {{"Value", "ENGLISH"}}},
        {"Error", {{"Code", "0"}, {"Text", ""}}},
        {"FailSafeCPU", {{"Value", "No"}}},
        {"HW_DataStorage",
         {{"PathProgram", "/data/program"},
          {"PathFile", "/data/files"},
          {"ActiveDataStorage", "Internal"}}},
        {"HW_LEDs", {{"Active", "Yes"}}},
        {"KeySwitch", {{"Value", "RUN"}}},
        {"LED", {{"Run", "On"}, {"Stop", "Off"}, {"Error", "Off"}, {"Maintenance", "Off"}}},
        {"MinCycleTime", {{"Value", "1000"}}},
        {"MinSleepTime", {{"Value", "100"}}},
        {"OBExecution", {{"WakeInterval", "10"}, {"SleepInterval", "5"}}},
        {"Personality", {{"Vendor", "Orvane"}, {"Product", "Tavix"}, {"Serial", "TVX-000451"}}},
        {"PLC", {{"State", "RUN"}, {"Name", "PLC_1"}}},
        {"PLCInstance", {{"Value", "Create"}}},
        {"PlcMemorySize", {{"MaxCodeSize", "1048576"}, {"MaxDataSize", "2097152"}}},
        {"Priority", {{"Value", "7"}}},
        {"Security", {{"Password", ""}, {"Level", "0"}}},
        {"SpeedStep", {{"Enabled", "No"}}},
        {"StartAtBoot", {{"Value", "On"}}},
        {"Timing", {{"Clear", ""}, {"CycleTime", "1000"}, {"MaxCycleTime", "1450"}}},
        {"UsageEx", {{"CpuLoad", "12"}, {"MemoryUsed", "524288"}}},
    };
}

}  // namespace

// The order counts: index 0 is the controller that CControlPage::Set takes when a request names
// none, so with this model such a change goes to PLC_1. Names should stay distinct, because the
// control page also looks controllers up by name. The fields are given by position and depend on
// the member order of CController.
std::vector<CController> DefaultControllers() {
    return {
        {"PLC_1", "Tavix", "1", "RUN", CatalogueFeatures()},
        {"Slot#2", "TavixSlot", "2", "STOP", CatalogueFeatures()},
    };
}

}  // namespace controller
