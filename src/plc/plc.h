// The PLC object: the caller's entry point, which lists controllers (Browse) and opens
// connections to them (Connect). The COM shell in server/ wraps this class.
#pragma once

#include <sorvik/sorvik.h>

#include <mutex>
#include <vector>

#include "messaging/result_code.h"
#include "messaging/safe_array.h"
#include "messaging/string_holder.h"

namespace sorvik::core {

class CPLCConnection;
class CSorvikApp;

// One pair of the host table: the name a controller announced and the address it answered at.
struct CHostEntry {
    OleString address;
    OleString name;
};

class CIPlc {
  public:
    // Makes the client identity from this object's address and reloads app's settings, which
    // are the whole process's; app outlives the object and every connection it opens.
    explicit CIPlc(CSorvikApp& app);
    CIPlc(const CIPlc&) = delete;
    CIPlc& operator=(const CIPlc&) = delete;

    // No names, or an empty array: the local host. Names: each host in turn. The element
    // "*#D4_uPgP@*": the controllers that answer a multicast discovery.
    HRESULT Browse(VARIANT* names, VARIANT* states, LONG* result);
    HRESULT Connect(BSTR path, IFeature** connection, VARIANT* featureNames,
                    VARIANT* featureAttributes, LONG* result);
    // The host table as two lists of strings in step: announced names and their addresses.
    HRESULT GetHosts(VARIANT* names, VARIANT* addresses, LONG* result) const;

    // [protocol "://"] host [":" port] ["/" page], the missing parts from the settings Protocol,
    // Port_New and PageDir.
    void ParseAddress(OleStringView address, OleString& protocol, OleString& host, OleString& port,
                      OleString& page) const;
    // protocol "://" host ":" port: the server a controller takes its requests at.
    static OleString ServerUrl(OleStringView protocol, OleStringView host, OleStringView port);

    // Connect's steps (connect.cpp).
    EResult SplitControllerPath(OleStringView path, CStringHolder& address, CStringHolder& name,
                                CStringHolder& type) const;
    EResult BuildConnectRequest(OleStringView type, OleStringView name,
                                CStringHolder& request) const;
    static EResult ParseConnectAnswer(BSTR answer, CStringHolder& connectionID,
                                      CSafeArrayStringData& names,
                                      CSafeArrayVariantData& attributes);
    HRESULT CreateConnection(CPLCConnection** connection) const;

    const CStringHolder& GetClientID() const { return m_clientID; }

    // The address recorded for the first name equal to host ignoring case; false when none is.
    bool LookUpHost(OleStringView host, OleString& address) const;
    // A copy of the host table, in order.
    std::vector<CHostEntry> GetHostTable() const;

    // The hosts one Browse asks (browse.cpp).
    struct CHostList;

  private:
    // Browses each host in turn into the output lists.
    void BrowseHosts(const CHostList& hosts, CSafeArrayStringData& paths,
                     CSafeArrayStringData& states);

    void ClearHostTable();
    void AppendHost(const OleString& address, const OleString& name);

    CSorvikApp& m_app;
    CStringHolder m_clientID;
    // Browse rewrites the table while Connect may read it on another thread.
    mutable std::mutex m_hostLock;
    std::vector<OleString> m_hostAddresses;
    std::vector<OleString> m_hostNames;
};

}  // namespace sorvik::core
