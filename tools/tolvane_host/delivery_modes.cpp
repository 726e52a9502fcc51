#include "delivery_modes.h"

#include <cstdlib>
#include <sstream>

#include "tolvane.h"

namespace {

// A whole number of milliseconds in [lo, hi], the whole text.
bool Milliseconds(const std::string& text, long lo, long hi, long& value) {
    char* end = nullptr;
    value = std::strtol(text.c_str(), &end, 10);
    return !text.empty() && *end == 0 && value >= lo && value <= hi;
}

}  // namespace

bool ParseModes(const std::string& list, std::vector<DeliveryMode>& modes, std::string& error) {
    std::istringstream in(list);
    modes.clear();
    for (std::string entry; std::getline(in, entry, ',');) {
        DeliveryMode m;
        m.label = entry;
        const size_t colon = entry.find(':');
        const std::string name = entry.substr(0, colon),
                          setting = colon == std::string::npos ? "" : entry.substr(colon + 1);
        bool ok = true;
        if (name == "default") {
            ok = colon == std::string::npos;
        } else if (name == "paced") {
            m.kind = DeliveryMode::Kind::Paced;
            ok = colon == std::string::npos ||
                Milliseconds(setting, PCM_PACING_MIN_TARGET_MS, PCM_PACING_MAX_TARGET_MS, m.target);
        } else if (name == "adaptive") {
            m.kind = DeliveryMode::Kind::Adaptive;
            const size_t dash = setting.find('-');
            ok = colon == std::string::npos ||
                (dash != std::string::npos &&
                 Milliseconds(setting.substr(0, dash), PCM_ADAPTIVE_LOWEST_MS, PCM_ADAPTIVE_HIGHEST_MS,
                              m.minMs) &&
                 Milliseconds(setting.substr(dash + 1), m.minMs, PCM_ADAPTIVE_HIGHEST_MS, m.maxMs));
        } else {
            ok = false;
        }
        if (!ok) {
            error = "--modes '" + list + "': '" + entry +
                "' is not one of default, paced, paced:" + std::to_string(PCM_PACING_MIN_TARGET_MS) + "-" +
                std::to_string(PCM_PACING_MAX_TARGET_MS) + " (target ms), adaptive, adaptive:MIN-MAX (ms, " +
                std::to_string(PCM_ADAPTIVE_LOWEST_MS) + " to " + std::to_string(PCM_ADAPTIVE_HIGHEST_MS) +
                ")";
            return false;
        }
        bool again = false;
        for (const DeliveryMode& earlier : modes) again = again || earlier.kind == m.kind;
        if (m.kind == DeliveryMode::Kind::Default) m.prefix = again ? "default-" : "";
        else m.prefix = name + "-" + (again && !setting.empty() ? setting + "-" : "");
        for (const DeliveryMode& earlier : modes)
            if (earlier.prefix == m.prefix) {
                error = "--modes '" + list + "': '" + entry + "' is named twice";
                return false;
            }
        modes.push_back(m);
    }
    if (modes.empty()) {
        error = "--modes '" + list + "': at least one of default, paced, adaptive is accepted";
        return false;
    }
    return true;
}
