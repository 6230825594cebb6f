/*
 * Holds every listed row's subject as a 4-byte length followed by its UTF-16 code units, appended
 * in Add order to one spool. The spool's start goes to a file that is already unlinked, in 1 MiB
 * batches, and its end stays in m_tail. Subject walks the records forward through ReadSpool, which
 * serves them from a 64 KiB window of the file or from m_tail. AddFolder must come before that
 * folder's Add calls, and a folder's rows are read back in rising order.
 */
#include "writers/save/listed_rows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "writers/writer_util.h"

namespace qv::save {
namespace {

constexpr std::size_t kSpillAt = std::size_t{1} << 20;  // spool bytes gathered before a write
constexpr std::size_t kWindow = std::size_t{1} << 16;   // spool bytes read at once

}  // namespace

CListedRows::CListedRows(const std::filesystem::path& folder) {
    // The file is unlinked as soon as it is open, so only m_fd keeps it alive. If no file can be
    // made, the whole spool stays in m_tail.
    const std::filesystem::path path = wr::MakeTempFile(folder, "qvsaverows");
    if (!path.empty()) {
        m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
    m_bFileFailed = m_fd < 0;
}

CListedRows::~CListedRows() {
    if (m_fd >= 0) ::close(m_fd);
}

std::size_t CListedRows::AddFolder() {
    // The folder's first subject starts at the spool's current end, counting both the bytes on
    // disk and the bytes still in memory.
    m_folders.push_back(Folder{{}, m_cbOnDisk + m_tail.size()});
    return m_folders.size() - 1;
}

void CListedRows::Add(std::int64_t llNode, const std::u16string& strSubject) {
    // Any node outside [0, kNoNode) is stored as kNoNode, which Node then reports as -1.
    m_folders.back().nodes.push_back(llNode >= 0 && llNode < kNoNode ? static_cast<std::uint32_t>(llNode) : kNoNode);
    // A subject is at most a heap's size: its length fits 4 bytes.
    const auto n = static_cast<std::uint32_t>(strSubject.size());
    // The subject "Hi" takes 8 bytes: a length of 2 in 4 bytes, then two code units of 2 bytes
    // each.
    m_tail.append(reinterpret_cast<const char*>(&n), sizeof n);
    m_tail.append(reinterpret_cast<const char*>(strSubject.data()), n * sizeof(char16_t));
    if (m_tail.size() >= kSpillAt) Spill();
}

// Writes at offset m_cbOnDisk, so partial writes simply continue from where they stopped. After a
// failure the bytes already written stay counted and the rest stays in m_tail for good.
void CListedRows::Spill() {
    if (m_bFileFailed) return;
    std::size_t done = 0;
    while (done < m_tail.size()) {
        const ssize_t w = ::pwrite(m_fd, m_tail.data() + done, m_tail.size() - done,
                                   static_cast<off_t>(m_cbOnDisk + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            m_bFileFailed = true;  // the rest stays in memory, from now on everything
            break;
        }
        done += static_cast<std::size_t>(w);
    }
    m_cbOnDisk += done;
    m_tail.erase(0, done);
}

void CListedRows::ReadSpool(std::uint64_t pos, void* p, std::size_t count) {
    auto* out = static_cast<char*>(p);
    while (count > 0) {
        if (pos >= m_cbOnDisk) {
            const std::uint64_t at = pos - m_cbOnDisk;
            // Bytes past the end of m_tail are zero-filled.
            const std::size_t n = at < m_tail.size() ? std::min<std::size_t>(count, m_tail.size() - at) : 0;
            std::memcpy(out, m_tail.data() + at, n);
            std::memset(out + n, 0, count - n);
            return;
        }
        if (pos < m_windowPos || pos >= m_windowPos + m_window.size()) {
            // The window starts at pos and holds at most 64 KiB, ending at the disk boundary. With
            // 100000 bytes on disk and pos 90000, it holds 10000 bytes. A read that crosses into
            // m_tail copies this part first, then loops back into the memory branch.
            m_window.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, m_cbOnDisk - pos)));
            std::size_t got = 0;
            while (got < m_window.size()) {
                const ssize_t r = ::pread(m_fd, m_window.data() + got, m_window.size() - got,
                                          static_cast<off_t>(pos + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            m_window.resize(got);
            m_windowPos = pos;
            if (got == 0) {  // the spool cannot be read back: no subject from here on
                std::memset(out, 0, count);
                m_bReadFailed = true;
                return;
            }
        }
        const std::size_t n =
            std::min<std::size_t>(count, static_cast<std::size_t>(m_windowPos + m_window.size() - pos));
        std::memcpy(out, m_window.data() + (pos - m_windowPos), n);
        out += n;
        pos += n;
        count -= n;
    }
}

const std::u16string& CListedRows::Subject(std::size_t f, std::size_t k) {
    if (f >= m_folders.size() || k >= m_folders[f].nodes.size()) {
        m_subject.clear();
        return m_subject;
    }
    // m_readRow is the next row to read, so this case asks again for the row just returned.
    if (f == m_readFolder && k + 1 == m_readRow) return m_subject;
    if (f != m_readFolder || k < m_readRow) {
        m_readFolder = f;
        m_readRow = 0;
        m_readPos = m_folders[f].first;
    }
    // Rows skipped on the way are read and discarded. Reading row 5 right after row 2 also reads
    // rows 3 and 4.
    while (m_readRow <= k) {
        std::uint32_t n = 0;
        ReadSpool(m_readPos, &n, sizeof n);
        // After a failed read, each later record is taken as empty. From then on every subject
        // comes back blank.
        if (m_bReadFailed) n = 0;
        m_subject.resize(n);
        ReadSpool(m_readPos + sizeof n, m_subject.data(), std::size_t{n} * sizeof(char16_t));
        if (m_bReadFailed) m_subject.clear();
        m_readPos += sizeof n + std::uint64_t{n} * sizeof(char16_t);
        ++m_readRow;
    }
    return m_subject;
}

void CListedRows::Release(std::size_t f) {
    // Swapping with an empty vector frees the vector's capacity, and Count then gives 0. The
    // folder's spool bytes are not reclaimed.
    if (f < m_folders.size()) std::vector<std::uint32_t>().swap(m_folders[f].nodes);
}

}  // namespace qv::save
