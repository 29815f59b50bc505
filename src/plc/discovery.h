// Multicast discovery: one "Browse" datagram out, and controllers connect back over TCP to
// announce their names.
#pragma once

#include <cstdint>

#include "messaging/safe_array.h"
#include "messaging/sorvik_app_settings.h"

namespace sorvik::core {

// Where the datagram goes and where the answers come in.
struct CDiscoveryTarget {
    const char* groupAddress;  // dotted-decimal IPv4 text
    uint16_t requestPort;
    uint16_t answerPort;
};

// Collects the announced names and the peers' dotted-decimal addresses in order of arrival,
// element by element in step. Ends after the idle limit of waiting in which nobody connected
// (five seconds), and at the latest at the total limit after the datagram (ten seconds); a peer
// that stays silent for the silence limit (a second) is dropped. False
// when a socket step failed (the lists are then empty).
bool DiscoverControllers(const CDiscoveryTarget& target, const CDiscoveryWaits& waits,
                         CSafeArrayStringData& hosts, CSafeArrayStringData& addresses);

// The announced name in an answer's bytes: UTF-16LE up to the first NUL unit, an odd last byte
// taken as a unit whose high byte is 0.
OleString DecodeAnnouncedName(const unsigned char* bytes, int count);

}  // namespace sorvik::core
