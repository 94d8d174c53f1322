#pragma once
// The numbers an operator's monitoring reads: every metric's name, kind,
// label and help; what the running core counted (read on the loop thread
// from counts the server keeps as it works, never by walking its clients);
// and the Prometheus text format that /metrics serves them in.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/operator_boundary.h"

namespace qm {

class ChatServer;
class IrcBridge;

struct MetricDefinition {
    std::string_view name;
    std::string_view type;   // "counter" or "gauge"
    std::string_view label;  // the name of its one label, or empty
    std::string_view help;
};

// Every metric, in the order they are shown.
std::span<const MetricDefinition> MetricDefinitions();

// What the server and the IRC link counted so far; on the loop thread.
std::vector<MetricValue> ReadMetrics(ChatServer& server, const IrcBridge& link);

// `values` in the Prometheus text exposition format (version 0.0.4).
std::string PrometheusText(const std::vector<MetricValue>& values);

}  // namespace qm
