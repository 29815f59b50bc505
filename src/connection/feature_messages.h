// The requests a connection sends about its features, and the readers of their answers. Every
// request carries the connection's client identity and connection identifier.
#pragma once

#include "features/feature_catalogue.h"
#include "messaging/message_envelope.h"
#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "messaging/string_holder.h"

namespace sorvik::core {

class CFeatureMessages {
  public:
    CFeatureMessages(OleStringView clientID, OleStringView connectionID)
        : m_clientID(clientID), m_connectionID(connectionID) {}

    // The dialect has no escaping: a caller's text holding "<" would add elements of its own
    // to a request instead of travelling as text, so such a call is refused before sending.
    // ">" and "&" are harmless and travel unchanged.
    static bool IsSafeText(OleStringView text);
    static bool AreSafeTexts(const CStringList& texts);

    // Builders: EFP_SUCCESS, or EFP_NO_MEMORY when an element or the text cannot be made.
    EResult BuildDisconnectRequest(CStringHolder& request) const;
    EResult BuildUnregisterFeatureRequest(OleStringView name, CStringHolder& request) const;
    EResult BuildRegisterFeatureRequest(OleStringView context, OleStringView name,
                                        CStringHolder& request) const;
    // One Attribute per entry of names; a value beyond the end of values is sent empty.
    EResult BuildGetFeatureRequest(OleStringView name, const CStringList& names,
                                   const CStringList& values, CStringHolder& request) const;
    EResult BuildSetFeatureRequest(OleStringView name, const CStringList& names,
                                   const CStringList& values, CStringHolder& request) const;

    // Readers: EFP_SUCCESS, EFP_PARSER_ERROR, or the method's failure code for a refusing Result
    // (whose Body is still read). name is the feature that was asked about.
    static EResult ParseDisconnectAnswer(BSTR answer);
    static EResult ParseUnregisterFeatureAnswer(BSTR answer, OleStringView name);
    // Empties its outputs first; context becomes "" (not null) without a ServerContext.
    static EResult ParseRegisterFeatureAnswer(BSTR answer, OleStringView name, bool& timeOut,
                                              CStringHolder& context, CSafeArrayStringData& names,
                                              CSafeArrayStringData& values);
    // Leaves names and values alone when the answer is no message, else empties them first.
    static EResult ParseGetFeatureAnswer(BSTR answer, OleStringView name,
                                         CSafeArrayStringData& names, CSafeArrayStringData& values);
    static EResult ParseSetFeatureAnswer(BSTR answer, OleStringView name);

  private:
    CRequestHeader Header(OleStringView context = {}) const {
        return {m_clientID, context, m_connectionID};
    }
    EResult BuildAttributeRequest(ERequestMethod method, OleStringView name,
                                  const CStringList& names, const CStringList& values,
                                  CStringHolder& request) const;

    OleStringView m_clientID;
    OleStringView m_connectionID;
};

}  // namespace sorvik::core
