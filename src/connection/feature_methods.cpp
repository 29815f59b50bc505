// Reading and writing features. Each method writes its outcome into *result and returns S_OK;
// only a null result pointer gives E_FAIL.
#include <sorvik/efp_error.h>

#include "connection/plc_connection.h"
#include "features/feature_catalogue.h"
#include "messaging/host_edge.h"

namespace sorvik::core {

namespace {

// A caller's list taken over for the length of a call and handed back on every way out, so
// that its content always returns to where it came from.
class CBorrowedList {
  public:
    explicit CBorrowedList(VARIANT& home) : m_home(home) { m_list.Attach(home); }
    ~CBorrowedList() { m_list.Detach(m_home); }
    CBorrowedList(const CBorrowedList&) = delete;
    CBorrowedList& operator=(const CBorrowedList&) = delete;

    CSafeArrayStringData& Get() { return m_list; }

  private:
    VARIANT& m_home;
    CSafeArrayStringData m_list;
};

// Anything but an array of at least one string counts as no list at all.
void ClearUnlessStrings(VARIANT& list) {
    if (list.vt != VT_EMPTY && safe_array_detail::Count(list, VT_BSTR) == 0)
        VariantClear(&list);
}

bool AreSafe(BSTR name, const CSafeArrayStringData& names, const CSafeArrayStringData& values) {
    return CFeatureMessages::IsSafeText(BstrView(name)) && CFeatureMessages::AreSafeTexts(names) &&
           CFeatureMessages::AreSafeTexts(values);
}

}  // namespace

HRESULT CPLCConnection::GetFeature(BSTR name, VARIANT* names, VARIANT* values, LONG* result) {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        *result = ResultNumber(ReadFeature(name, names, values));
        return S_OK;
    });
}

HRESULT CPLCConnection::SetFeature(BSTR name, VARIANT names, VARIANT values, LONG* result) {
    return GuardedMethod(result, [&] {
        if (result == nullptr)
            return E_FAIL;
        *result = ResultNumber(Result(EFP_SUCCESS));
        if (name == nullptr) {
            *result = ResultNumber(Result(EFP_PARAM_INVALID));
            return S_OK;
        }
        // Borrowed, never freed: the caller still owns what it passed by value.
        CBorrowedList nameList(names);
        CBorrowedList valueList(values);
        *result = ResultNumber(WriteAttributes(name, nameList.Get(), valueList.Get()));
        return S_OK;
    });
}

EResult CPLCConnection::ReadFeature(BSTR name, VARIANT* names, VARIANT* values) {
    if (name == nullptr || names == nullptr || values == nullptr)
        return Result(EFP_PARAM_INVALID);
    const EResult refused = CFeatureCatalogue::CheckReadName(BstrView(name));
    if (refused != Result(EFP_SUCCESS))
        return refused;
    ClearUnlessStrings(*names);
    ClearUnlessStrings(*values);
    CBorrowedList nameList(*names);
    CBorrowedList valueList(*values);
    return ReadAttributes(name, nameList.Get(), valueList.Get());
}

EResult CPLCConnection::ReadAttributes(BSTR name, CSafeArrayStringData& names,
                                       CSafeArrayStringData& values) {
    if (!AreSafe(name, names, values))
        return Result(EFP_PARAM_INVALID);
    const EResult refused = CFeatureCatalogue::CheckReadAttributes(BstrView(name), names, values);
    if (refused != Result(EFP_SUCCESS))
        return refused;
    return ExchangeAttributes(EAccess::kRead, name, names, values);
}

EResult CPLCConnection::WriteAttributes(BSTR name, CSafeArrayStringData& names,
                                        CSafeArrayStringData& values) {
    if (!AreSafe(name, names, values))
        return Result(EFP_PARAM_INVALID);
    const EResult refused = CFeatureCatalogue::CheckWrite(BstrView(name), names, values);
    if (refused != Result(EFP_SUCCESS))
        return refused;
    return ExchangeAttributes(EAccess::kWrite, name, names, values);
}

// Reading and writing differ only in the message sent and in what the answer gives back.
EResult CPLCConnection::ExchangeAttributes(EAccess access, BSTR name, CSafeArrayStringData& names,
                                           CSafeArrayStringData& values) {
    CRecordRef<CFeature> feature(m_features.FindByName(name));
    if (!feature)
        return Result(EFP_FEATURE_INVALID);
    const OleStringView stored = BstrView(feature->GetName());
    const CFeatureMessages messages = Messages();
    const bool read = access == EAccess::kRead;
    CStringHolder request;
    CStringHolder answer;
    EResult code = read ? messages.BuildGetFeatureRequest(stored, names, values, request)
                        : messages.BuildSetFeatureRequest(stored, names, values, request);
    const ERequestEffect effect =
        read ? ERequestEffect::kReadsOnly : ERequestEffect::kChangesController;
    if (code == Result(EFP_SUCCESS))
        code = Exchange(m_channel, request, effect, answer);
    if (code == Result(EFP_SUCCESS))
        code = read ? CFeatureMessages::ParseGetFeatureAnswer(answer.Get(), stored, names, values)
                    : CFeatureMessages::ParseSetFeatureAnswer(answer.Get(), stored);
    return code;
}

}  // namespace sorvik::core
