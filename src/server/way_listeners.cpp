/*
 * Opens, moves and closes the TLS telnet, SSH and web listeners from the preference store each
 * time Apply runs. Each way follows the same path: PortOf reads its port, a 0 closes it, then its
 * certificate, host key or page settings are loaded, and Reopen opens it only when it is not
 * already listening on that port. A load that fails is reported through reportError_ and leaves
 * whatever the way already held. So a way stays open on its earlier certificate, key or settings,
 * and is closed only when it never had any. Listening, stopping and the key and certificate
 * fingerprints go to the server log.
 */
#include "server/way_listeners.h"

#include <unistd.h>

#include <climits>
#include <system_error>

#include "server/abuse_limits.h"
#include "storage/settings.h"
#include "storage/text_file.h"

namespace qm {

namespace {

// The buffer starts zeroed and gethostname is given one byte less than its size, so a name cut
// short still ends in a zero; a failure or an empty name gives "localhost", the name the
// self-signed certificate is made for.
std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return "localhost";
    return name;
}

}  // namespace

WayListeners::WayListeners(TWSocketServer& server, ServerLog& log, const PreferenceStore& preferences, WayFiles files,
                           std::function<void(const std::string&)> reportError)
    : server_(server),
      log_(log),
      preferences_(preferences),
      files_(std::move(files)),
      reportError_(std::move(reportError)) {}

// A text that ParseWholeNumber rejects counts as closed instead of failing Apply; for example
// WebPort=abc gives 0, and the web way is closed.
unsigned short WayListeners::PortOf(const char* key) const {
    const std::string text = preferences_.GetText(key, "");
    if (text.empty()) return 0;
    try {
        return static_cast<unsigned short>(ParseWholeNumber(text));
    } catch (const SettingError&) {
        // Not read in through the settings' check: closed.
        return 0;
    }
}

void WayListeners::Apply() {
    // The step hook goes on the shared handshake worker before this Apply opens any way.
    if (files_.handshakeStep) handshakes_->SetStepHook(files_.handshakeStep);
    ApplyTls();
    ApplySsh();
    ApplyWeb();
}

void WayListeners::ApplyWeb() {
    const unsigned short port = PortOf("WebPort");
    if (port == 0) {
        Close(web_);
        return;
    }
    // A load that fails returns null and leaves the settings from an earlier Apply in place; only
    // a way that never had settings is closed.
    if (auto settings = LoadWebSettings()) web_.SetSettings(std::move(settings));
    if (!web_.HasSettings()) {
        Close(web_);
        return;
    }
    Reopen(web_, port, webPort_);
    // Anyone may point a name of theirs at an address that others reach.
    if (!preferences_.GetText("WebOrigins", "").empty()) return;
    // Each endpoint reads like "<address> port <n>", so the address is the text before " port ";
    // the first one that parses and is not loopback brings the hint, and addresses that do not
    // parse are passed over.
    for (const auto& endpoint : server_.ListeningOn(web_)) {
        const std::string address = endpoint.substr(0, endpoint.find(" port "));
        boost::system::error_code ec;
        const auto parsed = boost::asio::ip::make_address(address, ec);
        if (!ec && !parsed.is_loopback()) {
            // Clearing the time lets this hint through even within a minute of the last one.
            lastOriginsHint_ = {};
            HintWebOrigins("The web way listens on " + address + " without WebOrigins");
            return;
        }
    }
}

std::shared_ptr<const WebSettings> WayListeners::LoadWebSettings() {
    // With a certificate of the operator's, HTTPS only; a self-signed one
    // would only make browsers refuse the page, so without one it is HTTP.
    std::shared_ptr<boost::asio::ssl::context> tls;
    const std::string certificate = preferences_.GetText("TlsCertificate", "");
    const std::string key = preferences_.GetText("TlsKey", "");
    try {
        // The lists were checked as the store was read in.
        TrustedProxies proxies(AddressPrefixes::Parse(preferences_.GetText("TrustedProxies", "")));
        AddressPrefixes metricsAllow = AddressPrefixes::Parse(preferences_.GetText("MetricsAllow", ""));
        OriginRules origins{ParseOriginList(preferences_.GetText("WebOrigins", "")), nullptr};
        // HTTPS needs both TlsCertificate and TlsKey; with either missing the page is served over
        // HTTP, whereas LoadCertificate calls one without the other an error.
        if (!certificate.empty() && !key.empty()) {
            auto context = std::make_shared<const TlsServerContext>(certificate, key);
            tls = context->AsioContext();
            origins.certificate = std::move(context);
        }
        const int pageCap = ReadAbuseLimits(preferences_).pageConnectionsPerAddress;
        return std::make_shared<const WebSettings>(WebSettings{
            WebPages::Load(files_.webDir), std::move(proxies), files_.requestTimeout, std::move(tls), metrics_,
            std::move(metricsAllow), pageCap, std::move(origins),
            [this](const std::string& host) { HintWebOrigins("A WebSocket for the Host " + host + " was refused"); }});
    } catch (const std::runtime_error& e) {  // WebFolderError, TlsSetupError, AddressListError, OriginListError
        // Any of these errors is reported and gives null, so ApplyWeb keeps the settings it had.
        reportError_(e.what());
        return nullptr;
    }
}

void WayListeners::HintWebOrigins(const std::string& what) {
    const auto now = std::chrono::steady_clock::now();
    // The default time_point means no hint was logged yet; otherwise a hint within a minute of the
    // last is dropped, e.g. hints at 0 s and 30 s log once, and one at 61 s logs again.
    if (lastOriginsHint_ != std::chrono::steady_clock::time_point{} && now - lastOriginsHint_ < std::chrono::minutes(1))
        return;
    lastOriginsHint_ = now;
    log_.Add(what + ": the page's origins may be named in WebOrigins (such as WebOrigins=https://chat.example.org).",
             LogLevel::kWarning);
}

void WayListeners::ApplyTls() {
    const unsigned short port = PortOf("TlsPort");
    if (port == 0) {
        Close(tls_);
        return;
    }
    // A certificate that fails to load leaves the context in use; the way is closed only when it
    // has none at all.
    if (auto context = LoadCertificate()) tls_.SetContext(std::move(context));
    if (!tls_.Context()) {
        Close(tls_);
        return;
    }
    Reopen(tls_, port, tlsPort_);
}

void WayListeners::ApplySsh() {
    // The SSH keys and the startup and grace limits are set before the port check, so they are
    // current even while SshPort is closed.
    ReadSshKeys();
    const AbuseLimits limits = ReadAbuseLimits(preferences_);
    ssh_.SetMostStartups(limits.sshStartups, limits.sshStartupsPerAddress);
    ssh_.SetLoginGrace(files_.sshLoginGrace);
    const unsigned short port = PortOf("SshPort");
    if (port == 0) {
        Close(ssh_);
        return;
    }
    // A host key that fails to load keeps the port open on the key loaded earlier, when there is
    // one.
    if (!LoadHostKey() && !ssh_.HasHostKey()) {
        Close(ssh_);
        return;
    }
    Reopen(ssh_, port, sshPort_);
}

void WayListeners::Reopen(WayIn& way, unsigned short port, unsigned short& openPort) {
    // An Open that failed still records the port, but Listening stays false, so the next Apply
    // tries again.
    if (server_.Listening(way) && port == openPort) return;
    Close(way);
    Open(way, port);
    openPort = port;
}

bool WayListeners::LoadHostKey() {
    const std::string configured = preferences_.GetText("SshHostKey", "");
    // Without SshHostKey the key lives in the data directory and Load may make it; a configured
    // path is only read.
    const std::filesystem::path file = configured.empty() ? files_.dataDir / kSshHostKeyFile : std::filesystem::path(configured);
    try {
        // A key of the operator's that is missing is an error, not a reason
        // to make another: clients would see a new host key.
        const SshHostKey key = SshHostKey::Load(file, configured.empty());
        if (key.Made()) log_.Add("Made an SSH host key: " + file.string(), LogLevel::kNotice);
        ssh_.SetHostKey(key);
        log_.Add("SSH host key " + key.Fingerprint() + " (" + file.string() + ")", LogLevel::kNotice);
        return true;
    } catch (const SshSetupError& e) {
        reportError_(e.what());
        return false;
    }
}

void WayListeners::ReadSshKeys() {
    const auto file = files_.dataDir / kSshKeysFile;
    std::vector<std::string> lines;
    try {
        // No file: no keys.
        if (std::filesystem::exists(file)) lines = ReadLines(file);
    } catch (const FileError& e) {
        // A file that exists but cannot be read is reported, and the keys from the last good read
        // stay in place.
        reportError_(e.what());
        return;
    }
    std::vector<std::string> problems;
    // Lines that do not parse are left out of the list, and each is logged as skipped.
    ssh_.SetKeys(SshKeyList::Parse(lines, problems));
    for (const auto& problem : problems) log_.Add(file.string() + " " + problem + "; skipped.", LogLevel::kWarning);
}

std::shared_ptr<const TlsServerContext> WayListeners::LoadCertificate() {
    const std::string certificate = preferences_.GetText("TlsCertificate", "");
    const std::string key = preferences_.GetText("TlsKey", "");
    try {
        std::shared_ptr<const TlsServerContext> context;
        std::string source;
        // Setting only one of the two throws, which is caught below and reported, so the earlier
        // context stays in use.
        if (!certificate.empty() || !key.empty()) {
            if (certificate.empty() || key.empty())
                throw TlsSetupError("TlsCertificate and TlsKey in " + preferences_.path().string() +
                                    " go together; set both, or neither for a self-signed certificate.");
            context = std::make_shared<TlsServerContext>(certificate, key);
            source = certificate;
        } else {
            const auto file = files_.dataDir / kSelfSignedCertificateFile;
            // The self-signed file is made only when absent and reused after that, so its
            // fingerprint stays the same across restarts; it holds key and certificate together,
            // hence the same path twice.
            if (!std::filesystem::exists(file)) {
                WriteFileAtomic(file, MakeSelfSignedPem(HostName()));
                log_.Add("Made a self-signed TLS certificate: " + file.string(), LogLevel::kNotice);
            }
            context = std::make_shared<TlsServerContext>(file, file);
            source = file.string() + ", self-signed";
        }
        log_.Add("TLS certificate (" + source + ") SHA-256 fingerprint: " + context->Fingerprint(), LogLevel::kNotice);
        return context;
    } catch (const std::runtime_error& e) {  // TlsSetupError, FileError
        reportError_(e.what());
        return nullptr;
    }
}

void WayListeners::Open(WayIn& way, unsigned short port) {
    try {
        server_.ListenWay(way, port);
    } catch (const std::system_error& e) {
        // "Cannot listen on [::]:2222: Address already in use (ssh)"
        reportError_(std::string(e.what()) + " (" + std::string(way.Label()) + ")");
        // A port that could not be bound is reported and not logged as listening.
        return;
    }
    LogListening(way);
}

void WayListeners::LogListening(const WayIn& way) {
    for (const auto& endpoint : server_.ListeningOn(way))
        log_.Add("Listening on " + endpoint + " (" + std::string(way.Label()) + ")", LogLevel::kNotice);
}

void WayListeners::Close(WayIn& way) {
    if (!server_.Listening(way)) return;
    // The port is read before CloseWay, while the way still listens.
    const unsigned short port = server_.LocalPort(way);
    server_.CloseWay(way);
    log_.Add("Stopped listening on port " + std::to_string(port) + " (" + std::string(way.Label()) + ")", LogLevel::kNotice);
}

}  // namespace qm
