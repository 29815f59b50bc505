// Sorvik's automation interfaces and identifiers, for hosts written in C++.
// Every method returns an HRESULT (E_FAIL only for a null result pointer) and reports its
// outcome as a result code (sorvik/efp_error.h) in its last parameter.
#pragma once

#include <sorvik/automation.h>
#include <sorvik/efp_error.h>

inline constexpr GUID LIBID_SorvikInterfaces = {
    0x04145F08, 0x4248, 0x4321, {0x90, 0x3F, 0x94, 0xE1, 0xD6, 0x6D, 0x72, 0x86}};
inline constexpr IID IID_IPLC = {
    0x8B3DE097, 0x4BA5, 0x43E3, {0xAD, 0x78, 0x45, 0x32, 0x4F, 0xEB, 0x43, 0x4A}};
inline constexpr IID IID_IPLCHosts = {
    0xD7512E58, 0x4339, 0x4015, {0xAB, 0x20, 0x45, 0x0F, 0x2E, 0xA3, 0xF1, 0x4A}};
inline constexpr IID IID_IFeature = {
    0x439AA42F, 0x6AE1, 0x4F34, {0xA7, 0xF9, 0x9B, 0x86, 0x5F, 0x4A, 0x51, 0xA7}};
inline constexpr IID IID_IFeatureSink = {
    0xCF51B7B2, 0x1017, 0x4278, {0xBC, 0xBE, 0xBC, 0xB2, 0x94, 0x42, 0xDA, 0xD2}};
inline constexpr GUID LIBID_SORVIKLib = {
    0x23077C68, 0x4239, 0x4499, {0x8D, 0xD8, 0xF2, 0x2B, 0xAE, 0xA2, 0xDC, 0x90}};
inline constexpr CLSID CLSID_PLC = {
    0x254D8A21, 0x0E28, 0x4FFE, {0x84, 0x76, 0x71, 0xC8, 0xBC, 0x07, 0x6A, 0x67}};
inline constexpr CLSID CLSID_PLCConnection = {
    0x82F392B8, 0x7568, 0x41CD, {0x98, 0x43, 0xFA, 0x9E, 0x1D, 0xB8, 0x67, 0xBD}};

// The caller's callback object. Sorvik calls it on the thread that delivers (usually the
// connection's poller thread); the VARIANTs stay Sorvik's, so copy what you keep.
struct IFeatureSink : IDispatch {
    // A registered feature changed: names and values are parallel arrays of strings, or empty.
    virtual HRESULT STDMETHODCALLTYPE OnFeatureChanged(BSTR feature, VARIANT cookie, LONG id,
                                                       VARIANT names, VARIANT values) = 0;
    // The controller was lost; code is the result code of the failed poll.
    virtual HRESULT STDMETHODCALLTYPE OnConnectionError(LONG code) = 0;
};

// One open connection to one controller.
struct IFeature : IDispatch {
    // Reads attributes: names in (empty for all), names and values out.
    virtual HRESULT STDMETHODCALLTYPE GetFeature(BSTR name, VARIANT* names, VARIANT* values,
                                                 LONG* result) = 0;
    // Writes attributes given as parallel arrays of strings.
    virtual HRESULT STDMETHODCALLTYPE SetFeature(BSTR name, VARIANT names, VARIANT values,
                                                 LONG* result) = 0;
    // Registers sink for changes of a feature; cookie comes back with every change.
    virtual HRESULT STDMETHODCALLTYPE RegisterFeature(IFeatureSink* sink, BSTR name, VARIANT cookie,
                                                      LONG* id, LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterFeature(LONG id, LONG* result) = 0;
    // Registers sink to be told (OnConnectionError) when the controller is lost.
    virtual HRESULT STDMETHODCALLTYPE RegisterConnectionCheck(IFeatureSink* sink, LONG* id,
                                                              LONG* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE UnregisterConnectionCheck(LONG id, LONG* result) = 0;
};

// The entry object (ProgID "Sorvik.IPLC").
struct IPLC : IDispatch {
    // Lists controllers: names in (hosts, none for the local host, or "*#D4_uPgP@*" to
    // discover), controller paths out; states out, parallel to names.
    virtual HRESULT STDMETHODCALLTYPE Browse(VARIANT* names, VARIANT* states, LONG* result) = 0;
    // Opens a connection to the controller at path ("address\name\type").
    virtual HRESULT STDMETHODCALLTYPE Connect(BSTR path, IFeature** connection,
                                              VARIANT* featureNames, VARIANT* featureAttributes,
                                              LONG* result) = 0;
};

// The PLC object's host table, asked of the same object as IPLC: each controller that answered
// its last discovery with the name it announced and the address it answered from. A controller
// path with an announced name reaches the controller only through this object; with the
// address in its place it works from any process.
struct IPLCHosts : IUnknown {
    // names and addresses out, in step and in order of the answers; none after any other Browse.
    virtual HRESULT STDMETHODCALLTYPE GetHosts(VARIANT* names, VARIANT* addresses,
                                               LONG* result) = 0;
};
