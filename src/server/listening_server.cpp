/*
 * Runs the listening side of the chat server. Each way in gets a door of one or more TCP
 * listeners, and an accepted socket is handed to its way. The session the way hands back becomes a
 * client record, which is listed, counted per way and offered to OnClientConnect, then greeted
 * with the banner or the busy text. Lines and closes from clients come back here, are counted and
 * are passed to the events, and exceptions the events throw are reported rather than rethrown.
 */
#include "server/listening_server.h"

#include <memory>
#include <system_error>

#include "net/address_text.h"
#include "net/descriptor_table.h"
#include "storage/settings.h"

namespace qm {

TWSocketServer::TWSocketServer(boost::asio::io_context& io, TransportEvents& events, AcceptRetry acceptRetry)
    : events_(events), scheduler_(io), acceptRetry_(acceptRetry) {}

// The scheduler is told to shut down first, then every door's listeners are destroyed, and only
// then are the remaining clients detached and closed.
TWSocketServer::~TWSocketServer() {
    scheduler_.BeginShutdown();
    doors_.clear();
    clients_.DetachAndCloseAll();
}

void TWSocketServer::Listen(const std::string& port) {
    // A port text whose number lies outside 0..65535 is refused with invalid_argument before
    // anything is reserved or closed.
    const int number = ParseWholeNumber(port);
    if (number < 0 || number > 65535)
        throw std::system_error(std::make_error_code(std::errc::invalid_argument), "Invalid port " + port);
    // Room for every client the server admits, and for its files and peers.
    constexpr int kOtherDescriptors = 64;
    // With MaxClients 100 this reserves 164 descriptors; with no limit (0 or less) it passes 0.
    ReserveDescriptors(MaxClients > 0 ? static_cast<std::size_t>(MaxClients) + kOtherDescriptors : 0);
    ListenWay(telnet_, static_cast<unsigned short>(number));
}

void TWSocketServer::ListenWay(WayIn& way, unsigned short port) {
    // The way's existing door is dropped first, so listening again moves the way; if Bind throws,
    // the local door and its listeners go and the way stays closed.
    CloseWay(way);
    Door door{&way, {}};
    Bind(door, port);
    // Listed from the start, so that a way nobody came in by shows zeros.
    counters_.WayOf(way.Label());
    doors_.push_back(std::move(door));
}

void TWSocketServer::CloseWay(const WayIn& way) {
    std::erase_if(doors_, [&](const Door& door) { return door.way == &way; });
}

const TWSocketServer::Door* TWSocketServer::Find(const WayIn& way) const {
    for (const Door& door : doors_)
        if (door.way == &way) return &door;
    return nullptr;
}

unsigned short TWSocketServer::LocalPort(const WayIn& way) const {
    const Door* door = Find(way);
    return door == nullptr || door->listeners.empty() ? 0 : door->listeners.front()->LocalPort();
}

std::vector<std::string> TWSocketServer::ListeningOn(const WayIn& way) const {
    std::vector<std::string> endpoints;
    if (const Door* door = Find(way))
        for (const auto& listener : door->listeners)
            endpoints.push_back(listener->LocalAddress() + " port " + std::to_string(listener->LocalPort()));
    return endpoints;
}

std::vector<std::string> TWSocketServer::Listeners() const {
    std::vector<std::string> listeners;
    for (const Door& door : doors_)
        for (const auto& endpoint : ListeningOn(*door.way))
            listeners.push_back(endpoint + " (" + std::string(door.way->Label()) + ")");
    return listeners;
}

void TWSocketServer::Bind(Door& door, unsigned short port) {
    auto& listeners = door.listeners;
    // With no addresses set, one dual-stack IPv6 listener on every interface is tried; only an
    // unsupported address family falls back to IPv4 alone, and any other error propagates.
    if (Addrs.empty()) {
        try {
            AddListener(door, "::", port, true);
        } catch (const std::system_error& e) {
            if (e.code() != std::errc::address_family_not_supported) throw;
            AddListener(door, "0.0.0.0", port, false);
        }
        return;
    }
    // Port 0: the first address picks a free port, the others share it.
    // That port may be taken on another address; then pick again.
    for (int attempt = 1;; ++attempt) {
        try {
            for (const auto& address : Addrs)
                AddListener(door, address, listeners.empty() ? port : listeners.front()->LocalPort(), false);
            return;
        } catch (const std::system_error& e) {
            // Only a port-0 bind whose later address hit address_in_use is retried, with every
            // listener dropped so the next attempt picks a fresh port; the tenth failure is
            // rethrown.
            if (port != 0 || listeners.empty() || e.code() != std::errc::address_in_use || attempt == 10) throw;
            listeners.clear();
        }
    }
}

void TWSocketServer::AddListener(Door& door, const std::string& address, unsigned short port, bool dualStack) {
    WayIn& way = *door.way;
    // Accepted sockets go to HandleAccepted with the way captured by reference; accept errors go
    // to OnServerException.
    auto listener = std::make_unique<TcpListener>(
        scheduler_.io(),
        [this, &way](boost::asio::ip::tcp::socket socket) { HandleAccepted(way, std::move(socket)); },
        [this](const std::system_error& error) { events_.OnServerException(error); }, acceptRetry_);
    listener->Listen(address, port, dualStack);
    door.listeners.push_back(std::move(listener));
}

void TWSocketServer::HandleAccepted(WayIn& way, boost::asio::ip::tcp::socket socket) {
    boost::system::error_code ec;
    // A failure to turn off Nagle's algorithm is ignored.
    socket.set_option(boost::asio::ip::tcp::no_delay(true), ec);
    // A way may hand its session over later (after the web page's requests):
    // by then this server may be gone.
    way.Accept(scheduler_, std::move(socket),
               [this, alive = std::weak_ptr<char>(alive_)](std::shared_ptr<TerminalSession> session,
                                                           const boost::asio::ip::tcp::endpoint& client) {
                   if (alive.lock()) Admit(std::move(session), client);
               });
}

void TWSocketServer::Admit(std::shared_ptr<TerminalSession> session, const boost::asio::ip::tcp::endpoint& remote) {
    auto client = std::make_shared<TTcpSrvClient>(scheduler_.io(), std::move(session),
                                                  static_cast<ClientEvents&>(*this), counters_,
                                                  AddressText(remote.address()), remote.port());
    // The client is listed before OnClientConnect, so the count below includes it: with MaxClients
    // 10, the eleventh connection sees 11 and gets the busy text.
    clients_.Add(client);
    ChatCounters::Way& way = counters_.WayOf(client->Way());
    ++way.accepted;
    ++way.open;
    scheduler_.NoteInput();
    bool admitted = true;
    try {
        // An exception from the handler is reported and leaves the client admitted.
        admitted = events_.OnClientConnect(*client);
    } catch (const std::exception& e) {
        events_.OnServerException(e);
    }
    // A way with a handshake has nobody to speak to yet: a refusal closes
    // it without a word.
    if (client->Connected()) {
        if (admitted && (MaxClients <= 0 || clients_.Count() <= static_cast<std::size_t>(MaxClients))) {
            if (!Banner.empty()) client->SendStr(Banner + "\r\n");
        } else {
            client->SendStr(BannerToBusy + "\r\n");
            client->CloseDelayed();
        }
    }
    client->Start();
}

void TWSocketServer::DeliverLine(TTcpSrvClient& client, std::string line, bool terminated) {
    ++counters_.linesReceived;
    try {
        // An exception from the line handler is reported and closes that client; it is not
        // rethrown.
        events_.OnDataAvailable(client, std::move(line), terminated);
    } catch (const std::exception& e) {
        events_.OnClientException(client, e);
        client.Close();
    }
}

void TWSocketServer::OnClientLine(TTcpSrvClient& client, std::string line) {
    DeliverLine(client, std::move(line), true);
}

void TWSocketServer::OnClientClosed(TTcpSrvClient& client, std::string partial) {
    // Keeps the record alive until it has left the list.
    auto self = client.Self();
    // A trailing unterminated line is delivered, marked not terminated, before the disconnect
    // event; the open count and the removal from the list come last.
    if (!partial.empty()) DeliverLine(client, std::move(partial), false);
    try {
        events_.OnClientDisconnect(client);
    } catch (const std::exception& e) {
        events_.OnServerException(e);
    }
    --counters_.WayOf(client.Way()).open;
    clients_.Remove(client);
}

void TWSocketServer::OnClientOverflow(TTcpSrvClient& client) {
    ++counters_.slowReadersDropped;
    events_.OnClientOverflow(client);
}

}  // namespace qm
