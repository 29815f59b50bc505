#include "log.h"

#include <cstdio>

namespace sorvik::gateway {
namespace {

// The length of the UTF-8 sequence at text[i], 0 when none starts there: overlong forms,
// surrogates and C1 controls count as none, so that they are escaped too.
std::size_t SequenceAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    const std::size_t n = lead >= 0xC2 && lead <= 0xDF   ? 2
                          : lead >= 0xE0 && lead <= 0xEF ? 3
                          : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                         : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    const unsigned char second = byte(i + 1);
    const bool bad = (lead == 0xC2 && second < 0xA0) || (lead == 0xE0 && second < 0xA0) ||
                     (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
                     (lead == 0xF4 && second > 0x8F);
    return bad ? 0 : n;
}

}  // namespace

std::string Printable(std::string_view text, std::size_t most) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && out.size() < most) {
        const std::size_t n = text[i] == '\\' ? 0 : SequenceAt(text, i);
        if (n == 0) {
            const auto c = static_cast<unsigned char>(text[i]);
            out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
            ++i;
        } else {
            out.append(text.substr(i, n));
            i += n;
        }
    }
    if (i < text.size())
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

void LogLine(ELevel level, const std::string& controller, const std::string& what,
             const std::string& codeName) {
    static std::mutex mutex;
    static const char* const names[] = {"info", "warn", "error"};
    // Appended piece by piece: a literal plus a temporary string trips GCC 12's -Wrestrict in
    // the packages' fortified build.
    std::string line = Rfc3339Now() + " " + names[static_cast<int>(level)] + " ";
    line += controller.empty() ? "-" : Printable(controller);
    line += ' ';
    line += Printable(what);
    if (!codeName.empty()) {
        line += ' ';
        line += Printable(codeName);
    }
    line += "\n";
    const std::lock_guard lock(mutex);
    std::fputs(line.c_str(), stderr);
}

void LogFailure(std::string_view doing, const char* why) noexcept {
    try {
        LogLine(ELevel::kError, "", std::string(doing) + " failed: " + why);
    } catch (...) {
        // Out of memory for the line itself: a fixed one still says that something failed.
        std::fputs("error - a failure could not be logged\n", stderr);
    }
}

CWarningLimiter::CWarningLimiter(Clock::duration period, std::size_t mostKeys)
    : m_period(period), m_mostKeys(mostKeys) {}

// No topic is empty, so the shared key is none of theirs. Quiet keys make room; what they had
// held back moves to the shared key, so that no count is lost.
CWarningLimiter::CWarningTally& CWarningLimiter::EntryFor(const std::string& key,
                                                          Clock::time_point now) {
    if (const auto found = m_entries.find(key); found != m_entries.end())
        return found->second;
    if (m_entries.size() >= m_mostKeys) {
        std::uint64_t orphaned = 0;
        std::erase_if(m_entries, [&](const auto& entry) {
            const bool quiet = !entry.first.empty() && now - entry.second.last >= m_period;
            orphaned += quiet ? entry.second.held : 0;
            return quiet;
        });
        if (orphaned > 0)
            m_entries.try_emplace(std::string(), CWarningTally{now - m_period, 0})
                .first->second.held += orphaned;
    }
    const std::string slot = m_entries.size() < m_mostKeys ? key : std::string();
    return m_entries.try_emplace(slot, CWarningTally{now - m_period, 0}).first->second;
}

std::optional<std::uint64_t> CWarningLimiter::Admit(const std::string& key, Clock::time_point now) {
    const std::lock_guard lock(m_mutex);
    CWarningTally& entry = EntryFor(key, now);
    if (now - entry.last < m_period) {
        ++entry.held;
        return std::nullopt;
    }
    const std::uint64_t held = entry.held;
    entry = {now, 0};
    return held;
}

void CWarningLimiter::Warn(const std::string& key, const std::string& controller,
                           const std::string& what, const std::string& codeName) {
    const std::optional<std::uint64_t> held = Admit(key, Clock::now());
    if (!held)
        return;
    // The count first: a long topic in what may be cut.
    std::string line;
    if (*held)
        line.append("[").append(std::to_string(*held)).append(" like it held back] ");
    line += what;
    LogLine(ELevel::kWarn, controller, line, codeName);
}

}  // namespace sorvik::gateway
