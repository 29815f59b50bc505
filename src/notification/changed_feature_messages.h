// The GetChangedFeature exchange: the poller's request naming the watched features, and the
// answer that lists what changed since the server context.
#pragma once

#include "messaging/message_envelope.h"
#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "messaging/string_holder.h"

namespace sorvik::core {

// The request for these feature names (no "Feature" at all when names is empty); the header
// carries ClientID, ServerContext and ConnectionID. Returns a result code.
EResult BuildGetChangedFeatureRequest(const CRequestHeader& header,
                                      const CSafeArrayStringData& names, CStringHolder& request);

// What one answer says. Index k of names, attributeNames and values describes one changed
// feature; the two lists of lists hold per feature an array of strings, or an empty variant
// when the feature came without attributes.
struct CChangedFeatureAnswer {
    bool timedOut = false;
    CStringHolder serverContext;
    CSafeArrayStringData names;
    CSafeArrayVariantData attributeNames;
    CSafeArrayVariantData values;
};

// Empties answer, then reads text into it. Returns a result code; after a stop the lists hold
// what was read before it.
EResult ParseGetChangedFeatureAnswer(OleStringView text, CChangedFeatureAnswer& answer);

}  // namespace sorvik::core
