// The control socket's request parser against any line a client may send,
// and the byte-for-character carriage of texts both ways.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "control/control_protocol.h"

namespace {

void Require(bool holds) {
    if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qm::control;
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    // Any bytes come back as they went.
    Require(ToBytes(FromBytes(line)) == line);
    try {
        const Request request = ParseRequest(line);
        for (const auto& [key, value] : request.message.items()) {
            try {
                // A text that is taken goes back to the same JSON.
                Require(FromBytes(request.Text(key.c_str())) == value);
            } catch (const ProtocolError&) {
            }
            try {
                (void)request.Number(key.c_str());
                (void)request.Flag(key.c_str());
            } catch (const ProtocolError&) {
            }
        }
        (void)SettingsFromJson(request.message);
    } catch (const ProtocolError&) {
    } catch (const nlohmann::json::exception&) {  // a value of another kind
    }
    return 0;
}
