#pragma once
// The ways in beside plain telnet, each on a port of its own named in the
// preference store, opened, moved or closed as the store says at start-up,
// at Activate and at every Reload Settings: telnet over TLS (`TlsPort`,
// with `TlsCertificate` and `TlsKey`, or a self-signed certificate made in
// the data directory on first use), and SSH (`SshPort`, with the host key
// `SshHostKey` or one made in the data directory, and the keys of
// registered nicknames in sshkeys.txt there). A port that is absent or 0
// keeps its way closed. The browser's page (`WebPort`, from the web folder,
// with `TrustedProxies` for a reverse proxy in front).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "access/ssh/ssh_way.h"
#include "access/telnet_ways.h"
#include "access/web/web_way.h"
#include "server/listening_server.h"
#include "storage/preferences.h"
#include "storage/server_log.h"

namespace qm {

// The file of the certificate made when none is configured: key and
// certificate in PEM, readable by the owner only.
inline constexpr const char* kSelfSignedCertificateFile = "tls-selfsigned.pem";
// The SSH host key made when none is configured.
inline constexpr const char* kSshHostKeyFile = "ssh_host_ed25519_key";
// The public keys that log registered nicknames in by SSH.
inline constexpr const char* kSshKeysFile = "sshkeys.txt";

// Where the ways find their files, how long a web request may take, and
// an SSH handshake.
struct WayFiles {
    std::filesystem::path dataDir;
    std::filesystem::path webDir;
    std::chrono::milliseconds requestTimeout;
    std::chrono::milliseconds sshLoginGrace;
    HandshakeWorker::StepHook handshakeStep;
};

class WayListeners {
public:
    WayListeners(TWSocketServer& server, ServerLog& log, const PreferenceStore& preferences, WayFiles files,
                 std::function<void(const std::string&)> reportError);

    // Opens, moves or closes each way's listener as the store says now,
    // and reads the TLS certificate, the SSH host key and sshkeys.txt again
    // (a renewed certificate counts without a restart; one that fails to
    // load leaves the one in use).
    void Apply();
    // How many SSH keys sshkeys.txt lists for `nickname`.
    std::size_t SshKeyCount(std::string_view nickname) const { return ssh_.Keys()->CountFor(nickname); }
    // One log line for each socket `way` listens on.
    void LogListening(const WayIn& way);
    // What the web way answers at /metrics, from the next Apply on.
    void SetMetricsSource(std::function<std::string()> source) { metrics_ = std::move(source); }

private:
    // The port the store gives `key`: 0 for absent, empty or 0.
    unsigned short PortOf(const char* key) const;
    // A new context from the configured files, or from the self-signed
    // certificate (made first if need be); null when that failed (reported).
    std::shared_ptr<const TlsServerContext> LoadCertificate();
    void ApplyTls();
    void ApplySsh();
    void ApplyWeb();
    // The page and the proxies as the folder and the store say now; null
    // when the page cannot be read (reported).
    std::shared_ptr<const WebSettings> LoadWebSettings();
    // Logs what happened, with the hint to set WebOrigins, at most once a minute.
    void HintWebOrigins(const std::string& what);
    // Reads the host key, or makes it; false when that failed (reported).
    bool LoadHostKey();
    void ReadSshKeys();
    // Listens on `port` for `way`, unless it does so already.
    void Reopen(WayIn& way, unsigned short port, unsigned short& openPort);
    void Open(WayIn& way, unsigned short port);
    void Close(WayIn& way);

    TWSocketServer& server_;
    ServerLog& log_;
    const PreferenceStore& preferences_;
    WayFiles files_;
    std::function<std::string()> metrics_;
    std::function<void(const std::string&)> reportError_;
    // The TLS (telnet and HTTPS) and SSH handshakes run here, off the loop.
    std::shared_ptr<HandshakeWorker> handshakes_ = std::make_shared<HandshakeWorker>();
    TlsTelnetWay tls_{handshakes_};
    unsigned short tlsPort_ = 0;  // as asked when it was opened
    SshWay ssh_{handshakes_};
    unsigned short sshPort_ = 0;
    WebWay web_{handshakes_};
    unsigned short webPort_ = 0;
    std::chrono::steady_clock::time_point lastOriginsHint_{};
};

}  // namespace qm
