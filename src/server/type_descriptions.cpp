/*
 * Builds two interface descriptions from the bottom up: parameter arrays go into method arrays,
 * and those go into the exported objects at the end, each beside its interface identifier. Each
 * parameter entry names the C++ method and a zero-based position in its signature, so an entry is
 * tied to the declaration it describes. The arrays have static storage, so references into them
 * hold for as long as the module is loaded.
 */
#include "server/type_descriptions.h"

#include "server/method_call.h"

namespace sorvik::server {
namespace {

// A named constant so that an entry says what its second argument means; entries without it take
// the default of Param.
constexpr bool kStrings = true;

constexpr CParamDescription kBrowse[] = {
    Param<&IPLC::Browse, 0>(OLESTR("names"), kStrings),
    Param<&IPLC::Browse, 1>(OLESTR("states"), kStrings),
    Param<&IPLC::Browse, 2>(OLESTR("result")),
};
constexpr CParamDescription kConnect[] = {
    Param<&IPLC::Connect, 0>(OLESTR("path")),
    Param<&IPLC::Connect, 1>(OLESTR("connection")),
    Param<&IPLC::Connect, 2>(OLESTR("featureNames"), kStrings),
    Param<&IPLC::Connect, 3>(OLESTR("featureAttributes")),
    Param<&IPLC::Connect, 4>(OLESTR("result")),
};
// A late-bound caller invokes by these ids and may have kept them from an earlier look-up, so a
// new method takes a new id and 1 and 2 stay as they are.
constexpr CMethodDescription kIPLCMethods[] = {
    Describe<&IPLC::Browse>(OLESTR("Browse"), 1, kBrowse),
    Describe<&IPLC::Connect>(OLESTR("Connect"), 2, kConnect),
};

constexpr CParamDescription kGetFeature[] = {
    Param<&IFeature::GetFeature, 0>(OLESTR("name")),
    Param<&IFeature::GetFeature, 1>(OLESTR("names"), kStrings),
    Param<&IFeature::GetFeature, 2>(OLESTR("values"), kStrings),
    Param<&IFeature::GetFeature, 3>(OLESTR("result")),
};
constexpr CParamDescription kSetFeature[] = {
    Param<&IFeature::SetFeature, 0>(OLESTR("name")),
    Param<&IFeature::SetFeature, 1>(OLESTR("names"), kStrings),
    Param<&IFeature::SetFeature, 2>(OLESTR("values"), kStrings),
    Param<&IFeature::SetFeature, 3>(OLESTR("result")),
};
constexpr CParamDescription kRegisterFeature[] = {
    Param<&IFeature::RegisterFeature, 0>(OLESTR("sink")),
    Param<&IFeature::RegisterFeature, 1>(OLESTR("name")),
    Param<&IFeature::RegisterFeature, 2>(OLESTR("cookie")),
    Param<&IFeature::RegisterFeature, 3>(OLESTR("id")),
    Param<&IFeature::RegisterFeature, 4>(OLESTR("result")),
};
constexpr CParamDescription kUnregisterFeature[] = {
    Param<&IFeature::UnregisterFeature, 0>(OLESTR("id")),
    Param<&IFeature::UnregisterFeature, 1>(OLESTR("result")),
};
constexpr CParamDescription kRegisterConnectionCheck[] = {
    Param<&IFeature::RegisterConnectionCheck, 0>(OLESTR("sink")),
    Param<&IFeature::RegisterConnectionCheck, 1>(OLESTR("id")),
    Param<&IFeature::RegisterConnectionCheck, 2>(OLESTR("result")),
};
constexpr CParamDescription kUnregisterConnectionCheck[] = {
    Param<&IFeature::UnregisterConnectionCheck, 0>(OLESTR("id")),
    Param<&IFeature::UnregisterConnectionCheck, 1>(OLESTR("result")),
};
// Ids count per interface: 1 is GetFeature here and Browse in kIPLCMethods.
constexpr CMethodDescription kIFeatureMethods[] = {
    Describe<&IFeature::GetFeature>(OLESTR("GetFeature"), 1, kGetFeature),
    Describe<&IFeature::SetFeature>(OLESTR("SetFeature"), 2, kSetFeature),
    Describe<&IFeature::RegisterFeature>(OLESTR("RegisterFeature"), 3, kRegisterFeature),
    Describe<&IFeature::UnregisterFeature>(OLESTR("UnregisterFeature"), 4, kUnregisterFeature),
    Describe<&IFeature::RegisterConnectionCheck>(OLESTR("RegisterConnectionCheck"), 5,
                                                 kRegisterConnectionCheck),
    Describe<&IFeature::UnregisterConnectionCheck>(OLESTR("UnregisterConnectionCheck"), 6,
                                                   kUnregisterConnectionCheck),
};

}  // namespace

// A const at namespace scope has internal linkage by default. The extern declarations in the
// included header give these two external linkage, so that include must stay.
const CInterfaceDescription kIPLCDescription{&IID_IPLC, kIPLCMethods};
const CInterfaceDescription kIFeatureDescription{&IID_IFeature, kIFeatureMethods};

}  // namespace sorvik::server
