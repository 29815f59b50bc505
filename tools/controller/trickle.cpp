#include "trickle.h"

#include <algorithm>
#include <cstring>

#include "guarded.h"
#include "responses.h"

namespace controller {
namespace {

constexpr size_t kPieceBytes = 4;

struct CTrickle {
    std::string body;
    std::chrono::milliseconds pause;
    CHoldRegistry& holds;
    MHD_Connection* connection;
    CHoldTicket ticket;
    bool due = true;  // the next piece may leave now
};

// libmicrohttpd asks for more only once the last piece has left; the ask after a piece holds
// the connection for the pause and gives nothing, and the one after the resume gives a piece.
ssize_t TricklePart(CTrickle& trickle, uint64_t pos, char* buf, size_t max) {
    if (trickle.ticket.shuttingDown) {
        return MHD_CONTENT_READER_END_WITH_ERROR;
    }
    if (!trickle.due) {
        trickle.due = true;
        const auto until = CHoldRegistry::Clock::now() + trickle.pause;
        return trickle.holds.Hold(trickle.connection, trickle.ticket, until, {}, {})
                   ? 0
                   : MHD_CONTENT_READER_END_WITH_ERROR;
    }
    const size_t n = std::min({max, kPieceBytes, trickle.body.size() - static_cast<size_t>(pos)});
    std::memcpy(buf, trickle.body.data() + pos, n);
    trickle.due = false;
    return static_cast<ssize_t>(n);
}

ssize_t ReadTrickle(void* cls, uint64_t pos, char* buf, size_t max) {
    return Guarded(
        "a trickled answer",
        [&] { return TricklePart(*static_cast<CTrickle*>(cls), pos, buf, max); },
        [] { return static_cast<ssize_t>(MHD_CONTENT_READER_END_WITH_ERROR); });
}

}  // namespace

MHD_Result QueueTrickle(MHD_Connection* connection, const std::string& body,
                        std::chrono::milliseconds pause, CHoldRegistry& holds) {
    auto* trickle = new CTrickle{body, pause, holds, connection, {}};
    MHD_Response* response = MHD_create_response_from_callback(
        body.size(), kPieceBytes, ReadTrickle, trickle,
        [](void* cls) noexcept { delete static_cast<CTrickle*>(cls); });
    if (response == nullptr) {
        delete trickle;
        return MHD_NO;
    }
    return QueueMade(connection, MHD_HTTP_OK, response, "text/xml");
}

}  // namespace controller
