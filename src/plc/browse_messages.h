// The Browse exchange with one controller: the request text and the reading of its answer.
#pragma once

#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "messaging/string_holder.h"

namespace sorvik::core {

// The request text of a Browse from clientID into request; the code of the envelope's writer.
EResult BuildBrowseRequest(OleStringView clientID, CStringHolder& request);

// Fills the four lists from the answer's "PLC" entries, element i of each from entry i. Returns
// EFP_SUCCESS, EFP_PARSER_ERROR (no tree, or the answer of another method) or EFP_BROWSE_FAILED (a
// refusing "Result"; the lists are still filled from the body).
EResult ParseBrowseAnswer(BSTR answer, CSafeArrayStringData& names, CSafeArrayStringData& types,
                          CSafeArrayStringData& vmdIDs, CSafeArrayStringData& statuses);

}  // namespace sorvik::core
