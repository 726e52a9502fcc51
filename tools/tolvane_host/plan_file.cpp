#include "plan_file.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// The whole word as a number, or false.
bool Number(const std::string& word, double& value) {
    char* end = nullptr;
    value = std::strtod(word.c_str(), &end);
    return !word.empty() && *end == 0;
}

}  // namespace

bool ReadPlanFile(const std::string& path, PlanFile& plan, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = path + ": cannot open it";
        return false;
    }
    std::string line;
    double last = 0;
    bool haveRun = false;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string w; fields >> w;) words.push_back(w);
        if (words.empty()) continue;
        auto bad = [&](const std::string& why) {
            error = path + " line " + std::to_string(number) + ": " + why;
            return false;
        };
        double at = 0, samples = 0, lost = 0;
        if (words[0] == "run") {
            if (words.size() != 2 || !Number(words[1], at) || !(at >= -10 && at <= 3600) || haveRun)
                return bad("'run SECONDS' once, with seconds from -10 to 3600, is accepted");
            plan.runAt = at;
            haveRun = true;
            continue;
        }
        if (words.size() < 2 || words.size() > 3 || !Number(words[0], at) || !Number(words[1], samples) ||
            (words.size() == 3 && !Number(words[2], lost)))
            return bad("'SECONDS SAMPLES [LOST]' or 'run SECONDS' is accepted");
        if (!(at >= 0 && at <= 3600) || at < last)
            return bad("seconds from 0 to 3600, never less than the line before, are accepted");
        if (samples != double(long(samples)) || lost != double(long(lost)) || samples < 1 || samples > 8000 ||
            lost < 0 || lost > 480000)
            return bad("whole samples, 1 to 8000 a push and 0 to 480000 lost, are accepted");
        last = at;
        plan.senderSamples += uint64_t(lost);
        plan.packets.push_back({uint32_t(plan.senderSamples), uint32_t(samples), at});
        plan.senderSamples += uint64_t(samples);
    }
    if (plan.packets.empty()) {
        error = path + ": no pushes; 'SECONDS SAMPLES' lines are accepted";
        return false;
    }
    return true;
}
