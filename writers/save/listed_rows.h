#pragma once
// The rows a save lists itself, for every folder before the first is saved (so that the
// progress counts the whole job): each row's node number stays in memory (4 bytes), its
// subject goes to a spool file of the work folder and is read back as the rows are saved,
// in order. A mailbox of millions of items would otherwise hold every subject, with a
// string object and an allocation each, for the whole save. When the spool cannot be written the
// subjects stay in memory, so a save never loses a name for want of disk.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qv::save {

class CListedRows {
public:
    // The spool file is made in folder (and removed at once: it lives as long as this).
    explicit CListedRows(const std::filesystem::path& folder);
    ~CListedRows();
    CListedRows(const CListedRows&) = delete;
    CListedRows& operator=(const CListedRows&) = delete;

    // Starts the rows of another folder; answers its number (0, 1, ...).
    std::size_t AddFolder();
    // Appends a row to the folder added last.
    void Add(std::int64_t llNode, const std::u16string& strSubject);
    std::size_t Count(std::size_t f) const { return m_folders[f].nodes.size(); }
    std::int64_t Node(std::size_t f, std::size_t k) const {
        const std::uint32_t n = m_folders[f].nodes[k];
        return n == kNoNode ? -1 : static_cast<std::int64_t>(n);
    }
    // The subject of row k of folder f. Rows of a folder are read in rising order (a row
    // before the one read last starts the folder's reading again). Not thread-safe.
    const std::u16string& Subject(std::size_t f, std::size_t k);
    // Frees what folder f holds in memory once it is saved.
    void Release(std::size_t f);

private:
    // Node numbers are positions in the engine's node vector, far below 2^32; one that is
    // not reads as no node (the row then fails as not in the scan result).
    static constexpr std::uint32_t kNoNode = 0xFFFFFFFFu;
    struct Folder {
        std::vector<std::uint32_t> nodes;
        std::uint64_t first = 0;  // spool position of its first subject
    };
    void Spill();
    // count bytes of the spool from position pos into p (from the file or the tail in memory).
    void ReadSpool(std::uint64_t pos, void* p, std::size_t count);

    std::vector<Folder> m_folders;
    int m_fd = -1;
    // The spool: [0, m_cbOnDisk) in the file, the rest in m_tail (all of it once a write
    // failed). Each subject is its length in code units (4 bytes) and its code units,
    // the process's own scratch data in its own byte order.
    std::uint64_t m_cbOnDisk = 0;
    std::string m_tail;
    bool m_bFileFailed = false;
    bool m_bReadFailed = false;
    // Reading: the folder, row and spool position of the next subject; a window of the file.
    std::size_t m_readFolder = SIZE_MAX;
    std::size_t m_readRow = 0;
    std::uint64_t m_readPos = 0;
    std::string m_window;
    std::uint64_t m_windowPos = 0;
    std::u16string m_subject;
};

}  // namespace qv::save
