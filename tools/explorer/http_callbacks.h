// The daemon and the callbacks through which libmicrohttpd enters the explorer. Each callback
// turns whatever is thrown into an error answer or a logged failure: nothing crosses into C.
#pragma once

struct MHD_Daemon;

namespace sorvik::explorer {

class CExplorerServer;
class CListenSocket;

// Serves server's requests on the socket, which it takes over once started; null on failure.
MHD_Daemon* StartDaemon(CExplorerServer& server, CListenSocket& socket, unsigned connectionLimit);
void StopDaemon(MHD_Daemon* daemon);

}  // namespace sorvik::explorer
