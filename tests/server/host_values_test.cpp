// Values of the wrong type or shape from a careless host, in every parameter of all eight
// methods, through the vtable and late-bound: each call answers with a code (or, late-bound, an
// HRESULT of IDispatch), the process lives on, nothing of the value leaks, and nothing is left
// registered at the controller.
#include <gtest/gtest.h>
#include <sorvik/efp_error.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module_library.h"
#include "support/controller_process.h"
#include "support/temp_store.h"

namespace {

using sorvik::ComPtr;
using sorvik::test::CControllerProcess;
using sorvik::test::CModuleLibrary;
using sorvik::test::CSink;
using sorvik::test::CTempStore;
using sorvik::test::CVariant;
using sorvik::test::NewText;
using sorvik::test::NothingLeaked;
using sorvik::test::PortSettings;
using sorvik::test::SetTexts;

// Fills the bits of VT_TYPEMASK and sets neither VT_ARRAY nor VT_BYREF, so masking a variant's
// type leaves this number unchanged, which is how Release recognises it.
constexpr VARTYPE kUnknownType = 0x0FFF;
// Put into results and returned ids before a call; finding it afterwards means the call did not
// write there.
constexpr LONG kUnwritten = -99;
constexpr LONG kOk = EfpCode(EFP_SUCCESS);
constexpr LONG kInvalid = EfpCode(EFP_PARAM_INVALID);
constexpr LONG kRefused = EfpCode(EFP_SET_FEATURE_FAILED);

enum class EWrong {
    kUnknownType,
    kNullReference,
    kIntegers,
    kIntegersNamedStrings,
    kTwoDimensions,
    kNullArray,
    kLocked,
    kUnknownTypeInside,
};
constexpr EWrong kWrongs[] = {EWrong::kUnknownType,   EWrong::kNullReference,
                              EWrong::kIntegers,      EWrong::kIntegersNamedStrings,
                              EWrong::kTwoDimensions, EWrong::kNullArray,
                              EWrong::kLocked,        EWrong::kUnknownTypeInside};
constexpr size_t kWrongCount = std::size(kWrongs);

const char* NameOf(EWrong wrong) {
    switch (wrong) {
        case EWrong::kUnknownType:
            return "type 0x0FFF";
        case EWrong::kNullReference:
            return "VT_BYREF with a null pointer";
        case EWrong::kIntegers:
            return "array of integers";
        case EWrong::kIntegersNamedStrings:
            return "array of integers typed as strings";
        case EWrong::kTwoDimensions:
            return "two-dimensional array of strings";
        case EWrong::kNullArray:
            return "VT_ARRAY without an array";
        case EWrong::kLocked:
            return "locked array of strings";
        case EWrong::kUnknownTypeInside:
            return "array of variants holding type 0x0FFF";
    }
    return "?";
}

// Each dimension has two elements, so one dimension holds 2 strings and two hold 2 x 2 = 4. With
// dims of 1 the second bound is ignored. The strings are stored without a copy and belong to the
// array from then on, to be freed with it.
SAFEARRAY* StringArray(UINT dims, const char16_t* text) {
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SAFEARRAY* array = SafeArrayCreate(VT_BSTR, dims, bounds);
    BSTR* data = nullptr;
    SafeArrayAccessData(array, reinterpret_cast<void**>(&data));
    for (UINT k = 0; k < (dims == 1 ? 2u : 4u); ++k)
        data[k] = NewText(text);
    SafeArrayUnaccessData(array);
    return array;
}

// One wrong value, made for one call; whatever of it the call left to the host is freed after.
class CWrongValue {
  public:
    // text: what the strings of an array of strings say.
    CWrongValue(EWrong wrong, const char16_t* text) {
        VariantInit(&value);
        value.llVal = 0;
        switch (wrong) {
            case EWrong::kUnknownType:
                value.vt = kUnknownType;
                break;
            case EWrong::kNullReference:
                value.vt = VT_BYREF | VT_ARRAY | VT_BSTR;
                break;
            case EWrong::kIntegers:
            case EWrong::kIntegersNamedStrings:
                value.parray = SafeArrayCreateVector(VT_I4, 0, 3);
                value.vt = wrong == EWrong::kIntegers ? VT_ARRAY | VT_I4 : VT_ARRAY | VT_BSTR;
                break;
            case EWrong::kTwoDimensions:
                value.vt = VT_ARRAY | VT_BSTR;
                value.parray = StringArray(2, text);
                break;
            case EWrong::kNullArray:
                value.vt = VT_ARRAY | VT_BSTR;
                break;
            case EWrong::kLocked:
                value.vt = VT_ARRAY | VT_BSTR;
                value.parray = m_locked = StringArray(1, text);
                SafeArrayLock(m_locked);
                break;
            case EWrong::kUnknownTypeInside: {
                value.vt = VT_ARRAY | VT_VARIANT;
                value.parray = SafeArrayCreateVector(VT_VARIANT, 0, 1);
                VARIANT* item = nullptr;
                SafeArrayAccessData(value.parray, reinterpret_cast<void**>(&item));
                item->vt = kUnknownType;
                SafeArrayUnaccessData(value.parray);
                break;
            }
        }
    }
    ~CWrongValue() { Release(value); }
    CWrongValue(const CWrongValue&) = delete;
    CWrongValue& operator=(const CWrongValue&) = delete;

    // Frees what the host still owns of the value, as held in variable now.
    void Release(VARIANT& variable) {
        // Unlocking comes first, as a locked array cannot be destroyed. If the variable still
        // holds the array, VariantClear below frees it; if the call put something else there, it
        // is destroyed here. Either way it is freed once.
        if (m_locked != nullptr) {
            SafeArrayUnlock(m_locked);
            if (variable.vt != (VT_ARRAY | VT_BSTR) || variable.parray != m_locked)
                SafeArrayDestroy(m_locked);
            m_locked = nullptr;
        }
        // VariantClear rejects a type it does not know and would leave the variable as it is. The
        // unknown type owns nothing, so calling it empty loses nothing.
        if ((variable.vt & VT_TYPEMASK) == kUnknownType)
            variable.vt = VT_EMPTY;
        // Destroying an array of variants clears its elements, which would fail on the unknown
        // type in the same way, so those elements are emptied first. Counting by the first bound
        // is enough for the one-dimensional array the constructor makes.
        if ((variable.vt & VT_ARRAY) != 0 && variable.parray != nullptr &&
            variable.vt == (VT_ARRAY | VT_VARIANT)) {
            VARIANT* items = nullptr;
            SafeArrayAccessData(variable.parray, reinterpret_cast<void**>(&items));
            for (ULONG k = 0; k < variable.parray->rgsabound[0].cElements; ++k) {
                if (items[k].vt == kUnknownType)
                    items[k].vt = VT_EMPTY;
            }
            SafeArrayUnaccessData(variable.parray);
        }
        VariantClear(&variable);
    }

    // Public so that the test can move it into a parameter's variable; whoever copies it out must
    // set vt to VT_EMPTY here, or the array is freed twice.
    VARIANT value;

  private:
    // Non-null from the lock until the first Release, so the destructor does not unlock or destroy
    // the array a second time.
    SAFEARRAY* m_locked = nullptr;
};

// How a parameter is passed; every method's last one is its result.
enum class EKind { kText, kList, kListRef, kOutList, kCookie, kSink, kId, kOutId, kOutObject };

bool TakesVariant(EKind kind) {
    return kind == EKind::kList || kind == EKind::kListRef || kind == EKind::kOutList ||
           kind == EKind::kCookie;
}

// One variable per parameter, in declaration order; the result comes after the parameters.
struct CVariables {
    std::vector<CVariant> v;
    explicit CVariables(size_t count) : v(count + 1) {}
    VARIANT& operator[](size_t k) { return v[k].value; }
    LONG* Result() { return &v.back().value.lVal; }
};

struct CMethod {
    const char* name;
    bool onPlc;
    DISPID id;
    std::vector<EKind> params;
    HRESULT (*call)(IUnknown* object, CVariables& v, IFeatureSink* sink);
};

// Undoes the cast to IUnknown made in the test, which is valid only for a pointer that was an IPLC
// before. A method's onPlc flag must therefore agree with the helper its call uses, here and in
// Feature.
IPLC* Plc(IUnknown* object) {
    return static_cast<IPLC*>(object);
}
IFeature* Feature(IUnknown* object) {
    return static_cast<IFeature*>(object);
}

const CMethod kMethods[] = {
    {"Browse",
     true,
     1,
     {EKind::kListRef, EKind::kOutList},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         return Plc(o)->Browse(&v[0], &v[1], v.Result());
     }},
    {"Connect",
     true,
     2,
     {EKind::kText, EKind::kOutObject, EKind::kOutList, EKind::kOutList},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         // The new connection lands in the pdispVal of a variable that Fill typed as VT_DISPATCH,
         // so clearing that variable also releases the connection.
         return Plc(o)->Connect(v[0].bstrVal, reinterpret_cast<IFeature**>(&v[1].pdispVal), &v[2],
                                &v[3], v.Result());
     }},
    {"GetFeature",
     false,
     1,
     {EKind::kText, EKind::kListRef, EKind::kListRef},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         return Feature(o)->GetFeature(v[0].bstrVal, &v[1], &v[2], v.Result());
     }},
    {"SetFeature",
     false,
     2,
     {EKind::kText, EKind::kList, EKind::kList},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         return Feature(o)->SetFeature(v[0].bstrVal, v[1], v[2], v.Result());
     }},
    {"RegisterFeature",
     false,
     3,
     {EKind::kSink, EKind::kText, EKind::kCookie, EKind::kOutId},
     [](IUnknown* o, CVariables& v, IFeatureSink* sink) {
         // The sink arrives separately, so v[0] stays an empty placeholder that keeps the later
         // indices in step with the parameters.
         return Feature(o)->RegisterFeature(sink, v[1].bstrVal, v[2], &v[3].lVal, v.Result());
     }},
    {"UnregisterFeature",
     false,
     4,
     {EKind::kId},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         return Feature(o)->UnregisterFeature(v[0].lVal, v.Result());
     }},
    {"RegisterConnectionCheck",
     false,
     5,
     {EKind::kSink, EKind::kOutId},
     [](IUnknown* o, CVariables& v, IFeatureSink* sink) {
         return Feature(o)->RegisterConnectionCheck(sink, &v[1].lVal, v.Result());
     }},
    {"UnregisterConnectionCheck",
     false,
     6,
     {EKind::kId},
     [](IUnknown* o, CVariables& v, IFeatureSink*) {
         return Feature(o)->UnregisterConnectionCheck(v[0].lVal, v.Result());
     }},
};

// The text of a list of parameter k: a host to browse, LED's attribute, or KeySwitch's
// attribute and its value.
const char16_t* ListText(const CMethod& method, size_t k) {
    const std::string name = method.name;
    if (name == "Browse")
        return u"127.0.0.1";
    if (name == "GetFeature")
        return u"Stop";
    return k == 2 ? u"RUN" : u"Value";
}

// The good value of a parameter: KeySwitch's Value is written, the LED feature read and
// watched.
void Fill(const CMethod& method, size_t k, VARIANT& variable) {
    const std::string name = method.name;
    switch (method.params[k]) {
        case EKind::kText:
            variable.vt = VT_BSTR;
            variable.bstrVal = NewText(name == "Connect"      ? u"127.0.0.1\\PLC_1\\Tavix"
                                       : name == "SetFeature" ? u"KeySwitch"
                                                              : u"LED");
            break;
        case EKind::kList:
            SetTexts(variable, {ListText(method, k)});
            break;
        case EKind::kListRef:
            // GetFeature's values are what it reads.
            if (name != "GetFeature" || k == 1)
                SetTexts(variable, {ListText(method, k)});
            break;
        case EKind::kOutObject:
            variable.vt = VT_DISPATCH;
            variable.pdispVal = nullptr;
            break;
        case EKind::kId:
            variable.vt = VT_I4;
            variable.lVal = 4711;
            break;
        case EKind::kOutId:
            variable.vt = VT_I4;
            variable.lVal = kUnwritten;
            break;
        default:
            break;
    }
}

// Where the wrong value goes: into the method's own variant (through the vtable, or
// late-bound as the variable an argument refers to), or in place of the argument itself.
enum class EForm { kVtable, kLateBound, kArgument };

const char* NameOf(EForm form) {
    switch (form) {
        case EForm::kVtable:
            return "vtable";
        case EForm::kLateBound:
            return "late-bound";
        case EForm::kArgument:
            return "late-bound, as the argument";
    }
    return "?";
}

// The argument only points at target and owns nothing, so target must outlive the Invoke that uses
// it.
VARIANTARG Reference(VARTYPE vt, void* target) {
    VARIANTARG arg;
    VariantInit(&arg);
    arg.vt = vt;
    arg.byref = target;
    return arg;
}

// The typed argument of parameter k (k == params.size(): the result).
VARIANTARG ArgumentOf(const CMethod& method, size_t k, CVariables& v, IFeatureSink* sink) {
    if (k == method.params.size()) {
        v[k].vt = VT_I4;
        return Reference(VT_BYREF | VT_I4, &v[k].lVal);
    }
    switch (method.params[k]) {
        case EKind::kListRef:
        case EKind::kOutList:
            return Reference(VT_BYREF | VT_VARIANT, &v[k]);
        case EKind::kOutId:
            return Reference(VT_BYREF | VT_I4, &v[k].lVal);
        case EKind::kOutObject:
            return Reference(VT_BYREF | VT_DISPATCH, &v[k].pdispVal);
        case EKind::kSink: {
            VARIANTARG arg;
            arg.vt = VT_DISPATCH;
            arg.pdispVal = sink;
            return arg;
        }
        default:
            return v[k];
    }
}

HRESULT LateBound(IUnknown* object, const CMethod& method, CVariables& v, IFeatureSink* sink,
                  const VARIANT* argument, size_t position) {
    std::vector<VARIANTARG> args;
    for (size_t k = 0; k <= method.params.size(); ++k)
        args.push_back(k == position && argument != nullptr ? *argument
                                                            : ArgumentOf(method, k, v, sink));
    std::reverse(args.begin(), args.end());
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    ComPtr<IDispatch> dispatch;
    EXPECT_EQ(object->QueryInterface(IID_IDispatch, dispatch.PutVoid()), S_OK);
    CVariant result;
    EXCEPINFO excepInfo{};
    UINT argErr = 0;
    return dispatch->Invoke(method.id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                            &result.value, &excepInfo, &argErr);
}

class HostValues : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim.Running()) << sim.Error();
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module.GetClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid()), S_OK);
        BSTR path = NewText(u"127.0.0.1\\PLC_1\\Tavix");
        CVariant names, attributes;
        LONG result = kUnwritten;
        ASSERT_EQ(plc->Connect(path, connection.Put(), &names.value, &attributes.value, &result),
                  S_OK);
        SysFreeString(path);
        ASSERT_EQ(result, kOk);
    }

    // Registrations the simulator holds for any connection.
    size_t Registered() const {
        // Summed over every connection in the simulator's status, so a registration left on a
        // connection other than the fixture's counts too.
        size_t count = 0;
        const nlohmann::json status = sim.Status();
        for (const auto& entry : status["connections"])
            count += entry["registrations"].size();
        return count;
    }

    // A registration that succeeded is taken back (a connection made goes with its variable).
    void Undo(const CMethod& method, CVariables& v, LONG result) {
        const std::string name = method.name;
        if (result != kOk || (name != "RegisterFeature" && name != "RegisterConnectionCheck"))
            return;
        LONG ignored = kUnwritten;
        const LONG id = v[method.params.size() - 1].lVal;
        if (name == "RegisterFeature")
            connection->UnregisterFeature(id, &ignored);
        else
            connection->UnregisterConnectionCheck(id, &ignored);
    }

    CControllerProcess sim;
    CTempStore store{PortSettings(sim.Port())};
    CModuleLibrary module;
    ComPtr<IPLC> plc;
    ComPtr<IFeature> connection;
};

// The code each wrong value gives in each parameter that takes a variant, in the order of
// kWrongs, through the vtable and late-bound alike.
struct CExpected {
    const char* method;
    // Counted from 0, as the position in Method::params.
    size_t param;
    LONG codes[kWrongCount];
};

// Lists that are not lists of strings count as none: Browse asks the local host, GetFeature
// reads every attribute, a write of no attribute is refused and values for a named attribute
// are missing. A two-dimensional or locked array of strings is read by position. A cookie is
// any value that can be copied.
const CExpected kExpected[] = {
    {"Browse", 0, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"Browse", 1, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"Connect", 2, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"Connect", 3, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"GetFeature", 1, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"GetFeature", 2, {kOk, kOk, kOk, kOk, kOk, kOk, kOk, kOk}},
    {"SetFeature", 1, {kRefused, kRefused, kRefused, kRefused, kOk, kRefused, kOk, kRefused}},
    {"SetFeature", 2, {kInvalid, kInvalid, kInvalid, kInvalid, kOk, kInvalid, kOk, kInvalid}},
    {"RegisterFeature", 2, {kInvalid, kOk, kOk, kOk, kOk, kOk, kOk, kInvalid}},
};

const CExpected* ExpectedFor(const CMethod& method, size_t param) {
    for (const CExpected& row : kExpected) {
        if (std::string(row.method) == method.name && row.param == param)
            return &row;
    }
    return nullptr;
}

TEST_F(HostValues, EveryParameterOfEveryMethodAnswersAWrongValueWithACode) {
    for (const CMethod& method : kMethods) {
        IUnknown* object = method.onPlc ? static_cast<IUnknown*>(plc.Get()) : connection.Get();
        for (size_t k = 0; k <= method.params.size(); ++k) {
            const bool variant = k < method.params.size() && TakesVariant(method.params[k]);
            const CExpected* expected = variant ? ExpectedFor(method, k) : nullptr;
            for (const EForm form : {EForm::kVtable, EForm::kLateBound, EForm::kArgument}) {
                // A variant by value is the argument itself when late-bound.
                if (form != EForm::kArgument && !variant)
                    continue;
                if (form == EForm::kArgument && variant && method.params[k] != EKind::kListRef &&
                    method.params[k] != EKind::kOutList)
                    continue;
                for (size_t w = 0; w < kWrongCount; ++w) {
                    SCOPED_TRACE(std::string(method.name) + ", parameter " + std::to_string(k) +
                                 ", " + NameOf(form) + ", " + NameOf(kWrongs[w]));
                    CSink sink;
                    CVariables v(method.params.size());
                    for (size_t p = 0; p < method.params.size(); ++p)
                        Fill(method, p, v[p]);
                    v[method.params.size()].vt = VT_I4;
                    *v.Result() = kUnwritten;
                    CWrongValue wrong(kWrongs[w], ListText(method, k));
                    HRESULT hr = S_OK;
                    if (form == EForm::kArgument) {
                        hr = LateBound(object, method, v, &sink, &wrong.value, k);
                    } else {
                        VariantClear(&v[k]);
                        v[k] = wrong.value;
                        wrong.value.vt = VT_EMPTY;
                        hr = form == EForm::kVtable
                                 ? method.call(object, v, &sink)
                                 : LateBound(object, method, v, &sink, nullptr, k);
                    }
                    const LONG result = *v.Result();
                    if (form == EForm::kArgument) {
                        EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
                        EXPECT_EQ(result, kUnwritten);
                    } else {
                        EXPECT_EQ(hr, S_OK);
                        ASSERT_NE(expected, nullptr) << "no expected codes for this parameter";
                        EXPECT_EQ(result, expected->codes[w]);
                    }
                    Undo(method, v, result);
                    if (form != EForm::kArgument)
                        wrong.Release(v[k]);
                    EXPECT_EQ(Registered(), 0u) << "left registered at the controller";
                    EXPECT_EQ(sink.references, 0) << "the sink is still referenced";
                }
            }
            EXPECT_TRUE(NothingLeaked()) << method.name << ", parameter " << k;
        }
    }
}

}  // namespace
