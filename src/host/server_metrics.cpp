/*
 * Defines the server's metrics, gathers their current values from the chat server and the IRC
 * bridge into a flat list, and renders such a list as Prometheus text. Values are tied to
 * definitions only by name: each definition prints its HELP and TYPE lines, then every value
 * bearing its name, in the table's order. A value whose name is absent from the table is never
 * printed, and a definition with no values prints only its two header lines.
 */
#include "host/server_metrics.h"

#include "irc/irc_bridge.h"
#include "server/chat_server.h"

namespace qm {

namespace {

// Each entry is name, type, label name (empty for no label) and help text, and this order is the
// order of the output.
constexpr MetricDefinition kMetrics[] = {
    {"quillmoot_connections_open", "gauge", "way", "Connections open now, by way in."},
    {"quillmoot_connections_accepted_total", "counter", "way", "Connections accepted since the start, by way in."},
    {"quillmoot_logins_total", "counter", "", "Nicknames taken, registered or not."},
    {"quillmoot_failed_logins_total", "counter", "", "Wrong passwords, and password prompts that ran out."},
    {"quillmoot_lines_received_total", "counter", "", "Lines taken from users."},
    {"quillmoot_deliveries_total", "counter", "", "Texts queued for users; a line to a channel of ten is ten."},
    {"quillmoot_sent_bytes_total", "counter", "",
     "Terminal output handed to users' connections, before TLS, SSH or WebSocket framing."},
    {"quillmoot_slow_readers_dropped_total", "counter", "", "Users dropped because they stopped reading their output."},
    {"quillmoot_output_shed_total", "counter", "",
     "Connections dropped to keep the unsent output of all under its limit (MaxTotalOutputMiB)."},
    {"quillmoot_password_jobs_waiting", "gauge", "", "Password checks and hashings waiting for a worker."},
    {"quillmoot_file_writes_total", "counter", "", "Data, preference and log files written."},
    {"quillmoot_file_write_failures_total", "counter", "", "Writes of those files that failed."},
    {"quillmoot_irc_link_state", "gauge", "state", "1 for the IRC link's state now, 0 for the others."},
    {"quillmoot_irc_send_queue_lines", "gauge", "", "Lines waiting for their turn to go to the IRC server."},
};

// The label values of quillmoot_irc_link_state, by the client's state.
constexpr std::string_view kLinkStates[] = {"down", "connecting", "logging_on", "up"};

// A label value between the quotes: backslash, quote and line feed escaped.
std::string EscapedLabel(std::string_view value) {
    std::string out;
    // For example, a"b followed by a line feed becomes a\"b\n. The line feed turns into two
    // characters, and continue keeps the raw one from being appended too.
    for (const char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

std::span<const MetricDefinition> MetricDefinitions() { return kMetrics; }

std::vector<MetricValue> ReadMetrics(ChatServer& server, const IrcBridge& link) {
    const ChatCounters& chat = server.Counters();
    const OutputCounts& output = server.OutputCounted();
    std::vector<MetricValue> values;
    // Each way in gets one open and one accepted value, labelled with the way's name.
    for (const auto& [way, count] : chat.ways) values.push_back({"quillmoot_connections_open", way, count.open});
    for (const auto& [way, count] : chat.ways)
        values.push_back({"quillmoot_connections_accepted_total", way, count.accepted});
    values.push_back({"quillmoot_logins_total", "", chat.logins});
    values.push_back({"quillmoot_failed_logins_total", "", chat.failedLogins});
    values.push_back({"quillmoot_lines_received_total", "", chat.linesReceived});
    values.push_back({"quillmoot_deliveries_total", "", chat.deliveries});
    values.push_back({"quillmoot_sent_bytes_total", "", output.bytesSent});
    values.push_back({"quillmoot_slow_readers_dropped_total", "", chat.slowReadersDropped});
    values.push_back({"quillmoot_output_shed_total", "", output.shedConnections});
    values.push_back({"quillmoot_password_jobs_waiting", "", server.PasswordJobsWaiting()});
    values.push_back({"quillmoot_file_writes_total", "", server.FilesWritten()});
    values.push_back({"quillmoot_file_write_failures_total", "", server.FileWriteFailures()});
    // The state's number indexes kLinkStates, so for any of the four states exactly one entry is
    // 1. For example, state 2 gives logging_on 1 and down, connecting and up 0.
    const auto state = static_cast<std::size_t>(link.State());
    for (std::size_t i = 0; i < std::size(kLinkStates); ++i)
        values.push_back({"quillmoot_irc_link_state", std::string(kLinkStates[i]), i == state ? 1u : 0u});
    values.push_back({"quillmoot_irc_send_queue_lines", "", link.Client().LinesWaiting()});
    return values;
}

std::string PrometheusText(const std::vector<MetricValue>& values) {
    std::string text;
    // For each definition the whole value list is scanned, so values may come in any order.
    for (const MetricDefinition& metric : kMetrics) {
        text.append("# HELP ").append(metric.name).append(" ").append(metric.help).append("\n");
        text.append("# TYPE ").append(metric.name).append(" ").append(metric.type).append("\n");
        for (const MetricValue& value : values) {
            if (value.name != metric.name) continue;
            text.append(metric.name);
            // The label is written only when the definition names one, and an unlabelled metric
            // ignores value.label. For example, an open-connections value labelled telnet with 3
            // prints as the name, then {way="telnet"} 3.
            if (!metric.label.empty())
                text.append("{").append(metric.label).append("=\"").append(EscapedLabel(value.label)).append("\"}");
            text.append(" ").append(std::to_string(value.value)).append("\n");
        }
    }
    return text;
}

}  // namespace qm
