#pragma once
// Room reader/snapshot/: the recovery snapshot file: its reader, writer and the restore of an engine.
// A recovery snapshot holds the state of a finished scan (its settings, the mailbox file's
// path and length, and the indexes the scan built), so that a later run shows the result
// again without scanning. Little-endian and unaligned; no magic, no version, no checksum:
//
//   head     u32 n, n bytes of the mailbox file's path (UTF-8, no terminator), then six
//            i32 settings: file type, encoding, alignment, recovery mode, non-English,
//            EML plain-text part
//   engine   u64 length of the mailbox file, then by recovery mode
//     Deep   i64 adjustment, u8 crypt method, u64 H, H hits of 12 bytes
//     other  u32 t, t bytes path of the block-record file, u64 L, L bytes of its image,
//            i64 adjustment, u8 crypt method, u64 N, N node records of 52 bytes,
//            u64 M, M block-index entries of 16 bytes (key, record number)
//
// The file ends after its last table. The records are those of reader/disk/records.h.
#include <cstdint>
#include <string>
#include <vector>

#include "reader/disk/records.h"

namespace qv::snapshot {

inline constexpr std::uint32_t kMaxPathBytes = 4096;
// The largest heap a hit may name: the carving never finds a bigger one.
inline constexpr std::uint32_t kMaxHitBytes = 65535;
inline constexpr std::size_t kHeadFixedSize = 4 + 6 * 4;
inline constexpr std::size_t kIndexEntrySize = 16;

inline constexpr std::int32_t kModeStandard = 1;
inline constexpr std::int32_t kModeAdvanced = 2;
inline constexpr std::int32_t kModeDeep = 3;
inline constexpr std::int32_t kFileAnsi = 1;
inline constexpr std::int32_t kFileUnicode = 2;

// The six settings, in the order the file keeps them.
struct Settings {
    std::int32_t nFileType = kFileUnicode;  // 1 ANSI, 2 Unicode
    std::int32_t nEncryptionType = 0;      // 0 none, 1 compressible, 2 high, 3 4 KB + zlib
    std::int32_t bHandleAlignment = 0;
    std::int32_t nRecoveryMode = kModeStandard;  // 1 Standard, 2 Advanced, 3 Deep
    std::int32_t bNonEnglishChars = 0;
    std::int32_t bEmlPlainTextBody = 0;
    bool operator==(const Settings&) const = default;
};

struct Head {
    std::string ostPath;  // the path's bytes as stored (UTF-8 when we wrote it)
    Settings settings;
};

struct BlockIndexEntry {
    std::uint64_t key = 0;     // block id with bit 0 cleared
    std::uint64_t record = 0;  // 1-based record number in the block-record file
    bool operator==(const BlockIndexEntry&) const = default;
};

// Everything a snapshot holds, read and checked, before anything of the program changes.
// The block-record image stays in the snapshot file; only where it lies is kept.
struct Content {
    Head head;
    std::uint64_t ostLength = 0;
    std::int64_t adjustment = 0;
    std::uint8_t cryptMethod = 0;
    // Deep form.
    std::vector<DeepScanHit> hits;
    // Index form (Standard, Advanced).
    std::string tempPath;  // where the saving run kept its block-record file; only logged
    std::uint64_t imageOffset = 0;
    std::uint64_t imageLength = 0;
    std::vector<NodeRecord> nodes;
    std::vector<BlockIndexEntry> blockIndex;  // in stored order

    bool IsDeep() const { return head.settings.nRecoveryMode == kModeDeep; }
};

// A stored path as UTF-8: the bytes themselves when they are valid UTF-8, else their
// reading in the ANSI code page (what snapshots written in the code page hold).
std::string PathUtf8(const std::string& bytes);

}  // namespace qv::snapshot
