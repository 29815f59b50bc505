// What late binding knows of IPLC and IFeature: method names, dispatch ids and parameters.
#pragma once

#include "platform/typeinfo.h"

namespace sorvik::server {

extern const InterfaceDescription kIPLCDescription;
extern const InterfaceDescription kIFeatureDescription;

}  // namespace sorvik::server
