// The checks that refuse a registration, a read or a write before anything is sent. They read
// only their arguments. Names and values compare exactly, code unit by code unit; a null string
// equals "". Pass a BSTR name as BstrView(name) so that its whole length counts.
#pragma once

#include "messaging/result_code.h"
#include "messaging/safe_array.h"

namespace sorvik::core {

// names and values: the caller's attributes; index i of one belongs to index i of the other.
class CFeatureCatalogue {
  public:
    // False: RegisterFeature refuses with EFP_REGISTER_FEATURE_FAILED.
    static bool IsRegistrableFeature(OleStringView name);
    // True: GetFeature refuses with EFP_GET_FEATURE_FAILED.
    static bool IsUnreadableFeature(OleStringView name);
    // True: SetFeature refuses with EFP_SET_FEATURE_FAILED.
    static bool IsWriteRefused(OleStringView name, const CStringList& names);

    // The refusals of a read, in the order GetFeature checks: the name alone, before the
    // caller's lists are touched (EFP_GET_FEATURE_FAILED), then its attributes
    // (EFP_PARAM_INVALID). EFP_SUCCESS: the check passes.
    static EResult CheckReadName(OleStringView name);
    static EResult CheckReadAttributes(OleStringView name, const CStringList& names,
                                       const CStringList& values);
    // The refusals of a write, in the order SetFeature checks: EFP_SET_FEATURE_FAILED, then
    // EFP_PARAM_INVALID. EFP_SUCCESS: the write may be sent.
    static EResult CheckWrite(OleStringView name, const CStringList& names,
                              const CStringList& values);

    // A value's number: leading white space, one optional sign, decimal digits (ASCII 0 to 9)
    // up to the first other character; no digits reads 0. Beyond 32 bits it saturates at
    // INT32_MAX or INT32_MIN, which every range of the catalogue leaves out.
    static LONG ReadNumber(OleStringView text);

  private:
    static bool IsValidReadRequest(OleStringView name, const CStringList& names,
                                   const CStringList& values);
    static bool IsValidWriteValue(OleStringView name, const CStringList& names,
                                  const CStringList& values);
};

}  // namespace sorvik::core
