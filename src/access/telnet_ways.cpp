/*
 * Builds the telnet session for each telnet way: plain, or wrapped in a new TLS filter on the
 * way's current certificate, with handshakes on the shared worker.
 */
#include "access/telnet_ways.h"

namespace qm {

std::shared_ptr<TerminalSession> TelnetWay::Open(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket) {
    return std::make_shared<TelnetSession>(scheduler, std::move(socket));
}

std::shared_ptr<TerminalSession> TlsTelnetWay::Open(OutputScheduler& scheduler, boost::asio::ip::tcp::socket socket) {
    return std::make_shared<TelnetSession>(scheduler, std::move(socket), std::make_unique<TlsFilter>(context_),
                                           handshakes_);
}

}  // namespace qm
