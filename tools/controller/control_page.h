// /control: JSON over loopback for tests and the demo. GET gives the status; POST takes
// {"command": ...} with "status", "model", "set", "fault", "clear-faults" or "discovery".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "connections.h"
#include "discovery_answerer.h"
#include "faults.h"
#include "holds.h"
#include "http_server.h"
#include "model.h"

namespace controller {

using Json = nlohmann::ordered_json;

// The commands, as --help and docs/simulator.md show them.
extern const char* const kControlHelp;

class CControlPage {
  public:
    CControlPage(CModel& model, CConnectionTable& connections, CFaultSet& faults,
                 CHoldRegistry& holds, CHttpServer& server, CDiscoveryBehaviour& discovery);

    std::pair<unsigned, std::string> Handle(const std::string& httpMethod, const std::string& body);

  private:
    void Status(Json& reply) const;
    void Describe(Json& reply) const;
    void Set(const Json& request, Json& reply);

    CModel& m_model;
    CConnectionTable& m_connections;
    CFaultSet& m_faults;
    CHoldRegistry& m_holds;
    CHttpServer& m_server;
    CDiscoveryBehaviour& m_discovery;
};

}  // namespace controller
