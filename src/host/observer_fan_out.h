/*
 * Forwards each observer event to every registered observer in turn, first those given at
 * construction, then those added. Delivery is synchronous on the caller's thread. Only raw
 * pointers are kept, so every observer must outlive the fan-out.
 */
#pragma once
// The core's events handed to several front ends at once (the daemon's
// standard output and its control socket), in the order given.
#include <initializer_list>
#include <vector>

#include "host/operator_boundary.h"

namespace qm {

class ObserverFanOut final : public OperatorObserver {
public:
    // The pointers are copied as given; nulls are not filtered out.
    ObserverFanOut(std::initializer_list<OperatorObserver*> observers) : observers_(observers) {}
    // Appends after the existing observers. An observer added twice receives every event twice.
    void Add(OperatorObserver& observer) { observers_.push_back(&observer); }

    void LogLineAdded(const std::string& line, LogLevel level) override {
        for (auto* o : observers_) o->LogLineAdded(line, level);
    }
    void OnlineUsersChanged(const OnlineUserChange& change) override {
        for (auto* o : observers_) o->OnlineUsersChanged(change);
    }
    void ListeningChanged(bool listening) override {
        for (auto* o : observers_) o->ListeningChanged(listening);
    }
    void OperatorError(const std::string& message) override {
        for (auto* o : observers_) o->OperatorError(message);
    }
    void LinkLogLineAdded(const std::string& line, LogLevel level) override {
        for (auto* o : observers_) o->LinkLogLineAdded(line, level);
    }
    void LinkStateChanged(LinkState state) override {
        for (auto* o : observers_) o->LinkStateChanged(state);
    }
    void BansChanged(const std::vector<std::string>& bans) override {
        for (auto* o : observers_) o->BansChanged(bans);
    }

private:
    std::vector<OperatorObserver*> observers_;
};

}  // namespace qm
