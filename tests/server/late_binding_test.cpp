// Late binding of all eight methods against sorvik-controller, through the module's exports:
// once with the typed forms a compiled caller passes, once as a script passes everything (each
// argument a variable by reference, lists as arrays of variants). Each late-bound outcome is
// checked against what the vtable answers for the same call.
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
using sorvik::test::PortSettings;
using sorvik::test::SetTexts;
using sorvik::test::Texts;
using sorvik::test::TextsOf;

// Calls PLC and connection methods by name through GetIDsOfNames and Invoke, then holds the
// outcome against a direct call or a known value. A test fills the variables of an Arguments
// object and declares how each parameter travels; CallByName turns that into DISPPARAMS, and out
// values are read back from the same variables. The Late helpers of the fixture wrap this per
// method, so a test can loop over both forms. The fixture builds a controller process, a store,
// the module and a PLC object anew for each test. The last tests leave the forms aside and check
// the error path, the type information and the module's lifetime.
constexpr const char16_t* kPath = u"127.0.0.1\\PLC_1\\Tavix";
// Preloaded into LONG out variables, so a callee that leaves one alone can be told from one that
// answers 0.
constexpr LONG kUnwritten = -99;

enum class EForm { kTyped, kScript };

const char* Name(EForm form) {
    return form == EForm::kTyped ? "typed forms" : "scripting forms";
}

// The element type a caller of this form gets its lists of strings in.
VARTYPE ListElement(EForm form) {
    return form == EForm::kTyped ? VT_BSTR : VT_VARIANT;
}

// The argument only borrows the variable: what the callee stores lands in it, so it must stay in
// place until the call has returned.
VARIANTARG ByRef(VARIANT& variable) {
    VARIANTARG arg;
    arg.vt = VT_BYREF | VT_VARIANT;
    arg.pvarVal = &variable;
    return arg;
}

// The arguments of one call, and the variables a script would pass for them. Each parameter
// is one variable; the typed form passes it as its own type.
class CArguments {
  public:
    explicit CArguments(EForm form, size_t count) : m_form(form), m_variables(count) {}

    VARIANT& operator[](size_t k) { return m_variables[k].value; }

    // Parameter k as the vtable takes it: a value, or a reference of type vt to the variable's.
    void Value(size_t k) { m_typed.push_back({k, VT_EMPTY}); }
    // Value and Reference must be called in parameter order. Get places the arguments in the order
    // of these calls; k only selects the variable.
    void Reference(size_t k, VARTYPE vt) { m_typed.push_back({k, vt}); }

    // Arguments in DISPPARAMS order (the last parameter first).
    std::vector<VARIANTARG> Get() {
        std::vector<VARIANTARG> args;
        for (const auto& [k, vt] : m_typed) {
            VARIANT& variable = m_variables[k].value;
            if (m_form == EForm::kScript) {
                args.push_back(ByRef(variable));
            } else if (vt == VT_EMPTY) {
                args.push_back(variable);
            } else if (vt == VT_VARIANT) {
                args.push_back(ByRef(variable));
            } else {
                VARIANTARG arg;
                arg.vt = static_cast<VARTYPE>(VT_BYREF | vt);
                variable.vt = vt;
                arg.byref = &variable.llVal;
                args.push_back(arg);
            }
        }
        std::reverse(args.begin(), args.end());
        return args;
    }

  private:
    EForm m_form;
    std::vector<CVariant> m_variables;
    std::vector<std::pair<size_t, VARTYPE>> m_typed;
};

HRESULT CallByName(IDispatch* object, const char16_t* name, CArguments& arguments,
                   EXCEPINFO* excepInfo = nullptr) {
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    if (const HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        FAILED(hr))
        return hr;
    std::vector<VARIANTARG> args = arguments.Get();
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    CVariant result;
    UINT argErr = 0;
    return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                          &result.value, excepInfo, &argErr);
}

// Clears the variable first, so setting it twice does not leak the earlier string. The new string
// then belongs to the variable.
void SetText(VARIANT& variable, const std::u16string& text) {
    VariantClear(&variable);
    variable.vt = VT_BSTR;
    variable.bstrVal = NewText(text);
}

void SetLong(VARIANT& variable, LONG value) {
    VariantClear(&variable);
    variable.vt = VT_I4;
    variable.lVal = value;
}

// What a result out-parameter holds afterwards (kUnwritten when nothing came back).
LONG LongOf(const VARIANT& variable) {
    return variable.vt == VT_I4 ? variable.lVal : kUnwritten;
}

class LateBinding : public ::testing::Test {
  protected:
    // Each step needs the one before it: GetClassObject calls through a pointer that is null when
    // the module did not load. A fatal failure here makes the test framework skip the test body.
    void SetUp() override {
        ASSERT_TRUE(sim.Running()) << sim.Error();
        ASSERT_TRUE(module.Loaded()) << module.Error();
        ComPtr<IClassFactory> factory;
        ASSERT_EQ(module.GetClassObject(CLSID_PLC, IID_IClassFactory, factory.PutVoid()), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPLC, plc.PutVoid()), S_OK);
    }

    // A connection made through the vtable.
    void Connect(ComPtr<IFeature>& connection) {
        BSTR path = NewText(kPath);
        CVariant names, attributes;
        LONG result = kUnwritten;
        EXPECT_EQ(plc->Connect(path, connection.Put(), &names.value, &attributes.value, &result),
                  S_OK);
        SysFreeString(path);
        ASSERT_EQ(result, 0);
    }

    // Connect(path, connection, featureNames, featureAttributes, result) late-bound.
    void LateConnect(EForm form, ComPtr<IDispatch>& connection, Texts& features) {
        CArguments call(form, 5);
        SetText(call[0], kPath);
        SetLong(call[4], kUnwritten);
        call.Value(0);
        call.Reference(1, VT_DISPATCH);
        call.Reference(2, VT_VARIANT);
        call.Reference(3, VT_VARIANT);
        call.Reference(4, VT_I4);
        ASSERT_EQ(CallByName(plc.Get(), u"Connect", call), S_OK);
        ASSERT_EQ(LongOf(call[4]), 0);
        ASSERT_EQ(call[1].vt, VT_DISPATCH);
        *connection.Put() = call[1].pdispVal;
        call[1].vt = VT_EMPTY;  // the reference is the test's now
        VARTYPE element = VT_EMPTY;
        features = TextsOf(call[2], &element);
        EXPECT_EQ(element, ListElement(form));
        EXPECT_EQ(call[3].vt, VT_ARRAY | VT_VARIANT);
    }

    // GetFeature(name, names, values, result) late-bound: the values of the named attributes.
    Texts LateGet(EForm form, IDispatch* connection, const std::u16string& feature,
                  const Texts& attributes) {
        CArguments call(form, 4);
        SetText(call[0], feature);
        SetTexts(call[1], attributes, form == EForm::kScript);
        SetLong(call[3], kUnwritten);
        call.Value(0);
        call.Reference(1, VT_VARIANT);
        call.Reference(2, VT_VARIANT);
        call.Reference(3, VT_I4);
        EXPECT_EQ(CallByName(connection, u"GetFeature", call), S_OK);
        EXPECT_EQ(LongOf(call[3]), 0);
        VARTYPE element = VT_EMPTY;
        EXPECT_EQ(TextsOf(call[1], &element), attributes);
        EXPECT_EQ(element, ListElement(form));
        const Texts values = TextsOf(call[2], &element);
        EXPECT_EQ(element, ListElement(form));
        return values;
    }

    // SetFeature(name, names, values, result) late-bound; the result code.
    LONG LateSet(EForm form, IDispatch* connection, const std::u16string& feature,
                 const Texts& attributes, const Texts& values) {
        CArguments call(form, 4);
        SetText(call[0], feature);
        SetTexts(call[1], attributes, form == EForm::kScript);
        SetTexts(call[2], values, form == EForm::kScript);
        SetLong(call[3], kUnwritten);
        call.Value(0);
        call.Value(1);
        call.Value(2);
        call.Reference(3, VT_I4);
        EXPECT_EQ(CallByName(connection, u"SetFeature", call), S_OK);
        EXPECT_EQ(TextsOf(call[2]), values) << "values passed by value stay the caller's";
        return LongOf(call[3]);
    }

    // A registering method late-bound: name is RegisterFeature (sink, feature, cookie, id,
    // result) or RegisterConnectionCheck (sink, id, result). Result code and id.
    std::pair<LONG, LONG> LateRegister(EForm form, IDispatch* connection, const char16_t* name,
                                       CSink& sink) {
        const bool feature = std::u16string(name) == u"RegisterFeature";
        CArguments call(form, feature ? 5 : 3);
        size_t k = 0;
        call[k].vt = VT_DISPATCH;
        call[k].pdispVal = &sink;
        sink.AddRef();
        call.Value(k++);
        if (feature) {
            SetText(call[k], u"LED");
            call.Value(k++);
            call[k].vt = VT_I2;
            call[k].iVal = 7;
            call.Value(k++);
        }
        SetLong(call[k], kUnwritten);
        call.Reference(k++, VT_I4);
        SetLong(call[k], kUnwritten);
        call.Reference(k, VT_I4);
        EXPECT_EQ(CallByName(connection, name, call), S_OK);
        return {LongOf(call[k]), LongOf(call[k - 1])};
    }

    // An unregistering method late-bound, the id given as a script's small integer; the result.
    LONG LateUnregister(EForm form, IDispatch* connection, const char16_t* name, LONG id) {
        CArguments call(form, 2);
        if (form == EForm::kScript && id >= -32768 && id <= 32767) {
            call[0].vt = VT_I2;
            call[0].iVal = static_cast<SHORT>(id);
        } else {
            SetLong(call[0], id);
        }
        SetLong(call[1], kUnwritten);
        call.Value(0);
        call.Reference(1, VT_I4);
        EXPECT_EQ(CallByName(connection, name, call), S_OK);
        return LongOf(call[1]);
    }

    CControllerProcess sim;
    CTempStore store{PortSettings(sim.Port())};
    CModuleLibrary module;
    ComPtr<IPLC> plc;
};

TEST_F(LateBinding, BrowseInBothForms) {
    CVariant names, states;
    SetTexts(names.value, {u"127.0.0.1"});
    LONG result = kUnwritten;
    ASSERT_EQ(plc->Browse(&names.value, &states.value, &result), S_OK);
    ASSERT_EQ(result, 0);
    const Texts paths = TextsOf(names.value);
    const Texts statuses = TextsOf(states.value);
    ASSERT_FALSE(paths.empty());

    for (const EForm form : {EForm::kTyped, EForm::kScript}) {
        SCOPED_TRACE(Name(form));
        CArguments call(form, 3);
        SetTexts(call[0], {u"127.0.0.1"}, form == EForm::kScript);
        SetLong(call[2], kUnwritten);
        call.Reference(0, VT_VARIANT);
        call.Reference(1, VT_VARIANT);
        call.Reference(2, VT_I4);
        ASSERT_EQ(CallByName(plc.Get(), u"Browse", call), S_OK);
        EXPECT_EQ(LongOf(call[2]), 0);
        VARTYPE element = VT_EMPTY;
        EXPECT_EQ(TextsOf(call[0], &element), paths);
        EXPECT_EQ(element, ListElement(form));
        EXPECT_EQ(TextsOf(call[1], &element), statuses);
        EXPECT_EQ(element, ListElement(form)) << "an empty variable comes back as a list too";
    }
}

TEST_F(LateBinding, ConnectAndTheSixFeatureMethodsInBothForms) {
    ComPtr<IFeature> early;
    Connect(early);
    ASSERT_TRUE(early);
    for (const EForm form : {EForm::kTyped, EForm::kScript}) {
        SCOPED_TRACE(Name(form));
        ComPtr<IDispatch> connection;
        Texts features;
        LateConnect(form, connection, features);
        ASSERT_TRUE(connection);
        EXPECT_NE(std::find(features.begin(), features.end(), u"LED"), features.end());
        ComPtr<IFeature> feature;
        EXPECT_EQ(connection->QueryInterface(IID_IFeature, feature.PutVoid()), S_OK);

        EXPECT_EQ(LateGet(form, connection.Get(), u"LED", {u"Stop"}), Texts{u"Off"});
        const std::u16string written = form == EForm::kTyped ? u"STOP" : u"RUN";
        EXPECT_EQ(LateSet(form, connection.Get(), u"KeySwitch", {u"Value"}, {written}), 0);
        EXPECT_EQ(LateGet(form, connection.Get(), u"KeySwitch", {u"Value"}), Texts{written});

        // The registering methods answer late-bound exactly as through the vtable.
        for (const char16_t* name : {u"RegisterFeature", u"RegisterConnectionCheck"}) {
            const bool isFeature = std::u16string(name) == u"RegisterFeature";
            SCOPED_TRACE(isFeature ? "RegisterFeature" : "RegisterConnectionCheck");
            CSink earlySink, lateSink;
            BSTR led = NewText(u"LED");
            CVariant cookie;
            LONG earlyId = kUnwritten;
            LONG earlyResult = kUnwritten;
            if (isFeature) {
                early->RegisterFeature(&earlySink, led, cookie.value, &earlyId, &earlyResult);
            } else {
                early->RegisterConnectionCheck(&earlySink, &earlyId, &earlyResult);
            }
            SysFreeString(led);
            ASSERT_NE(earlyResult, kUnwritten);
            const auto [result, id] = LateRegister(form, connection.Get(), name, lateSink);
            EXPECT_EQ(result, earlyResult);
            if (earlyResult == EfpCode(EFP_SUCCESS)) {
                EXPECT_GT(id, 0);
            }
            const char16_t* unregister =
                isFeature ? u"UnregisterFeature" : u"UnregisterConnectionCheck";
            LONG earlyUnregistered = kUnwritten;
            if (isFeature) {
                early->UnregisterFeature(earlyId, &earlyUnregistered);
            } else {
                early->UnregisterConnectionCheck(earlyId, &earlyUnregistered);
            }
            EXPECT_EQ(LateUnregister(form, connection.Get(), unregister, id), earlyUnregistered);
            LONG earlyUnknown = kUnwritten;
            if (isFeature) {
                early->UnregisterFeature(4711, &earlyUnknown);
            } else {
                early->UnregisterConnectionCheck(4711, &earlyUnknown);
            }
            EXPECT_EQ(LateUnregister(form, connection.Get(), unregister, 4711), earlyUnknown);
        }
    }
}

TEST_F(LateBinding, AFailingMethodComesBackAsAnException) {
    ComPtr<IFeature> connection;
    Connect(connection);
    BSTR name = NewText(u"LED");
    CVariant names, values;
    VARIANTARG args[4];
    args[0].vt = VT_BYREF | VT_I4;
    args[0].plVal = nullptr;  // no result pointer: the method answers E_FAIL
    args[1] = ByRef(values.value);
    args[2] = ByRef(names.value);
    args[3].vt = VT_BSTR;
    args[3].bstrVal = name;
    DISPPARAMS params{args, nullptr, 4, 0};
    EXCEPINFO excepInfo{};
    EXPECT_EQ(connection->Invoke(1, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                                 nullptr, &excepInfo, nullptr),
              DISP_E_EXCEPTION);
    EXPECT_EQ(excepInfo.scode, E_FAIL);
    SysFreeString(name);
}

TEST_F(LateBinding, ConnectionAnswersIDispatchFromIFeature) {
    ComPtr<IFeature> connection;
    Connect(connection);
    UINT count = 0;
    EXPECT_EQ(connection->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* refused = nullptr;
    EXPECT_EQ(connection->GetTypeInfo(1, LOCALE_USER_DEFAULT, &refused), DISP_E_BADINDEX);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(connection->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.Put()), S_OK);
    GUID guid{};
    EXPECT_EQ(info->GetGuid(&guid), S_OK);
    EXPECT_EQ(guid, IID_IFeature);
    const char16_t* methods[] = {u"GetFeature",
                                 u"SetFeature",
                                 u"RegisterFeature",
                                 u"UnregisterFeature",
                                 u"RegisterConnectionCheck",
                                 u"UnregisterConnectionCheck"};
    // The ids must run from 1 to 6 in the order of the list above, so that order is part of the
    // check.
    for (DISPID expected = 1; const char16_t* method : methods) {
        LPOLESTR names[] = {const_cast<LPOLESTR>(method)};
        DISPID id = DISPID_UNKNOWN;
        EXPECT_EQ(connection->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK);
        EXPECT_EQ(id, expected++);
    }
}

TEST_F(LateBinding, ModuleStaysWhileAConnectionLives) {
    ComPtr<IFeature> connection;
    Connect(connection);
    // Releasing the PLC first leaves the connection as the only thing that can keep the module
    // from being unloaded.
    plc.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a PLCConnection from the released PLC lives";
    connection.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

}  // namespace
