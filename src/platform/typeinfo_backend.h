// What each platform supplies to the catalogue of described interfaces: how the type
// information of one description is made.
#pragma once

#include "platform/typeinfo.h"

// The type information of description, with one reference that the catalogue keeps for the
// life of the module.
HRESULT MakeInterfaceTypeInfo(const CInterfaceDescription& description, LCID lcid,
                              ITypeInfo** info);
