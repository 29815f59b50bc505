// The commits a SQLite file in WAL mode holds in its log now: each transaction that wrote
// anything ends with one commit frame, so their count is the number of transactions since the
// log last began again (after a checkpoint, past about 1,000 pages; keep a test below that).
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace sorvik::test {

inline std::uint32_t BigEndian32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// Frames are counted while they carry the log header's salts: later ones are left from before.
inline std::size_t WalCommits(const std::string& databasePath) {
    constexpr std::size_t kHeader = 32;
    constexpr std::size_t kFrameHeader = 24;
    std::ifstream in(databasePath + "-wal", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (log.size() < kHeader)
        return 0;
    const std::uint32_t pageSize = BigEndian32(log, 8);
    std::size_t commits = 0;
    for (std::size_t at = kHeader; at + kFrameHeader + pageSize <= log.size();
         at += kFrameHeader + pageSize) {
        if (log.compare(at + 8, 8, log, 16, 8) != 0)
            break;
        commits += BigEndian32(log, at + 4) != 0 ? 1 : 0;
    }
    return commits;
}

}  // namespace sorvik::test
