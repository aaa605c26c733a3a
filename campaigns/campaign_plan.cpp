/*
 * Turns the command line's text into a campaign's plan: a target into host and port, --waves into
 * the ascending target counts at which the waves end, and --halt-above into a percentage. Each
 * parser reports a refusal through `error`, and wave_of places a target by its index against the
 * ends that parse_waves produced.
 */
#include "campaigns/campaign_plan.h"

#include <cmath>
#include <cstdlib>

#include "network/network_address.h"

std::optional<CampaignTarget> parse_campaign_target(const std::string& text, std::string& error) {
    // A network line keeps its whole text as the port and has no host. Other text splits at its
    // first slash, so 'rig3/dev/ttyS0' gives host 'rig3' and port 'dev/ttyS0'. A '://' that
    // names_network_line did not take is refused below.
    if (names_network_line(text)) return CampaignTarget{text, "", text};
    const size_t slash = text.find('/');
    if (text.find("://") != std::string::npos || slash == std::string::npos || slash == 0 ||
        slash + 1 == text.size()) {
        error = "'" + text + "' is no target: HOST/PORT (a line of the worker called HOST) or an rfc2217:// or "
                "tcp:// URL";
        return std::nullopt;
    }
    return CampaignTarget{text, text.substr(0, slash), text.substr(slash + 1)};
}

bool parse_waves(const std::string& text, size_t targets, std::vector<size_t>& ends, std::string& error) {
    ends.clear();
    if (text.empty()) {
        ends.push_back(targets);
        return true;
    }
    size_t start = 0;
    // The loop runs once more after a trailing comma, so '1,' meets an empty entry and is refused.
    while (start <= text.size()) {
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string entry = text.substr(start, comma - start);
        start = comma + 1;
        const bool share = !entry.empty() && entry.back() == '%';
        const std::string number = share ? entry.substr(0, entry.size() - 1) : entry;
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        // !(value > 0) refuses NaN as well as zero and negatives.
        if (number.empty() || *end != '\0' || !(value > 0) || (share && value > 100) ||
            (!share && value != std::floor(value))) {
            error = "--waves wants counts or shares (\"1,10%,100%\"), not '" + entry + "'";
            return false;
        }
        // A share reaches at least that share: 10 % of 128 is 13 targets.
        const size_t reached = std::min<size_t>(
            targets, static_cast<size_t>(share ? std::ceil(value * static_cast<double>(targets) / 100 - 1e-9) : value));
        // The reach above subtracts 1e-9 before rounding up, so a product that should be whole but
        // comes out a hair above it is not lifted to the next count. A count above the targets is
        // cut to them, and only zero targets give a reach of 0.
        const size_t wave = ends.size() + 1;
        // Ends must rise strictly: with 128 targets, '10%,10' reaches 13 and then 10, and is
        // refused.
        if (reached == 0 || (!ends.empty() && reached <= ends.back())) {
            error = "wave " + std::to_string(wave) + " (" + entry + ") would be empty: it reaches " +
                    std::to_string(reached) + " of the " + std::to_string(targets) + " targets, as wave " +
                    std::to_string(wave - 1) + " did";
            if (wave == 1) error = "wave 1 (" + entry + ") would be empty: it reaches none of the targets";
            return false;
        }
        ends.push_back(reached);
    }
    if (ends.back() != targets) {
        error = "the last wave reaches " + std::to_string(ends.back()) + " of the " + std::to_string(targets) +
                " targets; end --waves with 100% to reach them all";
        return false;
    }
    return true;
}

bool parse_halt_above(const std::string& text, double& percent, std::string& error) {
    const std::string number = !text.empty() && text.back() == '%' ? text.substr(0, text.size() - 1) : text;
    char* end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // !(value >= 0) refuses NaN and negatives; '%' alone leaves an empty number and is refused.
    if (number.empty() || *end != '\0' || !(value >= 0) || value > 100) {
        error = "--halt-above needs a share from 0 to 100 (percent), not '" + text + "'";
        return false;
    }
    percent = value;
    return true;
}

// With ends {1, 13, 128}, index 0 is wave 1, index 5 is wave 2 and index 127 is wave 3. An index
// at or past the last end counts as the last wave, and empty ends give 0.
int wave_of(const CampaignPlan& plan, size_t index) {
    int wave = 1;
    for (size_t end : plan.wave_ends) {
        if (index < end) return wave;
        ++wave;
    }
    return wave - 1;
}
