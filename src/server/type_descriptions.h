// What late binding knows of IPLC and IFeature: method names, dispatch ids and parameters.
#pragma once

#include "platform/typeinfo.h"

namespace sorvik::server {

extern const CInterfaceDescription kIPLCDescription;
extern const CInterfaceDescription kIFeatureDescription;

}  // namespace sorvik::server
