#include "writers/writer_util.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "items/message_record.h"
#include "platform/file.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "reader/PstClass.h"
#include "reader/messaging/attachment_own.h"
#include "reader/messaging/sender_address.h"

namespace qv::wr {
namespace {

// No attachment is taken beyond this size: what memory allows, not what a damaged size
// field asks for.
constexpr std::uint64_t kMaxCapture = 1ULL << 30;

// Length of the UTF-8 sequence that starts with byte c (1 for a stray byte).
std::size_t Utf8SeqLen(unsigned char c) {
    if (c >= 0xF0 && c < 0xF8) return 4;
    if (c >= 0xE0) return c < 0xF0 ? 3 : 1;
    if (c >= 0xC0) return 2;
    return 1;
}

}  // namespace

AttachmentRead ReadAttachmentData(PstClass& e, AttachmentRecord& a, std::uint64_t cbMax,
                                  const std::function<bool(std::string_view)>& fnPiece) {
    AttachmentRead r;
    try {
        r.nRead = e.StreamAttachmentData(&a, [&](const std::uint8_t* p, std::size_t cb) {
            if (cb > cbMax - r.cb) {
                r.bTooLarge = true;
                return false;
            }
            if (!fnPiece(std::string_view(reinterpret_cast<const char*>(p), cb))) {
                r.bRefused = true;
                return false;
            }
            r.cb += cb;
            return true;
        });
    } catch (const FileError&) {
        r.bReadFailed = true;
    }
    return r;
}

bool WriteAllFd(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC;  // nothing written and no error: the device is full
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::uint64_t ReadFileTime(const std::uint8_t* p) {
    std::uint64_t ft = 0;
    for (int i = 7; i >= 0; --i) ft = (ft << 8) | p[i];
    return ft;
}

bool WriteWholeFile(const std::filesystem::path& path, std::string_view data, bool bExclusive) {
    if (path.empty()) return false;
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (bExclusive ? O_EXCL : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return false;
    const bool bOk = WriteAllFd(fd, data);
    return ::close(fd) == 0 && bOk;
}

std::optional<std::string> ReadWholeFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

bool ReadFileInPieces(const std::filesystem::path& path, const std::function<bool(std::string_view)>& fnPiece,
                      bool* pReadFailed) {
    if (pReadFailed) *pReadFailed = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (pReadFailed) *pReadFailed = true;
        return false;
    }
    std::unique_ptr<char[]> buf(new char[kFilePieceBytes]);
    bool bOk = true;
    for (;;) {
        // A piece is filled up before it goes: short reads do not make short pieces.
        std::size_t cb = 0;
        while (cb < kFilePieceBytes) {
            const ssize_t n = ::read(fd, buf.get() + cb, kFilePieceBytes - cb);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                if (pReadFailed) *pReadFailed = true;
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            cb += static_cast<std::size_t>(n);
        }
        if (cb > 0 && !fnPiece(std::string_view(buf.get(), cb))) {
            bOk = false;
            break;
        }
        if (cb < kFilePieceBytes) break;
    }
    ::close(fd);
    return bOk;
}

bool IsOutOfSpace(const std::filesystem::path& folder, int nErrno) {
    return FolderFaultOf(folder, nErrno) == FolderFault::NoRoom;
}

std::filesystem::path MakeTempFile(const std::filesystem::path& folder, const char* pszPrefix) {
    std::string pattern = (folder / (std::string(pszPrefix) + "XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return {};
    ::close(fd);
    return pattern;
}

std::u16string Utf16Text(const std::uint8_t* p) { return AttachmentText(p); }

std::uint8_t* NewPaddedCopy(const std::uint8_t* p, std::uint64_t cb) {
    const auto n = static_cast<std::size_t>(cb);
    auto* pCopy = static_cast<std::uint8_t*>(std::calloc(n + 3, 1));
    if (!pCopy) throw std::bad_alloc();
    if (n) std::memcpy(pCopy, p, n);
    return pCopy;
}

std::u16string SenderAddress(const PstClass& e, const MessageEnvelope& env) {
    const std::u16string address = e.RecordText(env.pSentRepresentingEmailAddress);
    const std::u16string senderType = e.RecordText(env.pSenderAddressType);
    const std::u16string senderAddress = e.RecordText(env.pSenderEmailAddress);
    const std::u16string senderSmtp = e.RecordText(env.pSenderSmtpAddress);
    // No representing address stored: the sending user's own, of whatever kind, its SMTP
    // form first where it is an Exchange user.
    if (address.empty())
        return std::u16string(ShownSenderAddress({senderType, senderAddress, senderSmtp, {}, {}}));
    const std::u16string type = e.RecordText(env.pSentRepresentingAddressType);
    const std::u16string smtp = e.RecordText(env.pSentRepresentingSmtpAddress);
    return std::u16string(ShownSenderAddress({type, address, smtp, senderAddress, senderSmtp}));
}

EmbeddedTreeScope::EmbeddedTreeScope(PstClass& e, SubnodeEntry* pTree) : m_e(e) {
    m_e.m_pEmbeddedSubnodes = pTree;
}

EmbeddedTreeScope::~EmbeddedTreeScope() { m_e.m_pEmbeddedSubnodes = nullptr; }

std::optional<EmbeddedKind> EmbeddedKindOf(std::uint32_t nItemType) {
    switch (nItemType) {
        case ITEM_TYPE_MAIL:
        case ITEM_TYPE_JOURNAL:
        case ITEM_TYPE_STICKY_NOTE:
        case ITEM_TYPE_TASK:
        case ITEM_TYPE_OTHER:
        case ITEM_TYPE_REPORT: return EmbeddedKind::Mail;
        case ITEM_TYPE_APPOINTMENT: return EmbeddedKind::Appointment;
        case ITEM_TYPE_CONTACT: return EmbeddedKind::Contact;
        default: return std::nullopt;
    }
}

std::filesystem::path TempFolder(const PstClass& e) {
    std::error_code ec;
    if (!e.m_pathWorkFolder.empty() && std::filesystem::is_directory(e.m_pathWorkFolder, ec))
        return e.m_pathWorkFolder;
    return SystemTempFolder();
}

std::optional<std::string> StreamAttachmentBytes(PstClass& e, AttachmentRecord& a,
                                                 std::uint64_t cbMax) {
    if (a.pData) {
        // A size property decoded after the data replaces the copy's byte count: never
        // read past the block the copy lives in.
        const std::uint64_t cb = std::min<std::uint64_t>(a.llDataSize, ::malloc_usable_size(a.pData));
        if (cb == 0 || cb > cbMax) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(a.pData), static_cast<std::size_t>(cb));
    }
    std::string data;
    // Room for the declared size, but no more than the file holds: a damaged size field
    // must not reserve up to a gigabyte for a few bytes.
    if (a.llDataSize && a.llDataSize <= cbMax)
        data.reserve(static_cast<std::size_t>(std::min(a.llDataSize, e.m_llFileSize)));
    const AttachmentRead r = ReadAttachmentData(e, a, cbMax, [&data](std::string_view piece) {
        data.append(piece);
        return true;
    });
    if (r.bReadFailed || r.nRead <= 0 || r.bTooLarge || data.empty()) return std::nullopt;
    return data;
}

std::function<bool(const std::function<bool(const char*, std::size_t)>&)> AttachmentSource(PstClass& e,
                                                                                          AttachmentRecord& a,
                                                                                          std::uint64_t cbMax) {
    return [&e, &a, cbMax](const std::function<bool(const char*, std::size_t)>& fnPiece) {
        const AttachmentRead r =
            ReadAttachmentData(e, a, cbMax, [&fnPiece](std::string_view piece) { return fnPiece(piece.data(), piece.size()); });
        return !r.bReadFailed && !r.bRefused && r.nRead > 0 && !r.bTooLarge && r.cb > 0;
    };
}

std::size_t AttachmentSizeHint(const PstClass& e, const AttachmentRecord& a, std::uint64_t cbMax) {
    return static_cast<std::size_t>(std::min({a.llDataSize, e.m_llFileSize, cbMax}));
}

AttachmentBytes CollectAttachmentBytes(PstClass& e, AttachmentRecord& a) {
    AttachmentBytes out;
    if (a.pData) {
        // The decoder sets llDataSize to the copy's byte count, but a size property decoded
        // after the data would replace it: never read past the block the copy lives in.
        const std::uint64_t cb = std::min<std::uint64_t>(a.llDataSize, ::malloc_usable_size(a.pData));
        if (cb > kMaxCapture) return out;
        out.data.assign(reinterpret_cast<const char*>(a.pData), static_cast<std::size_t>(cb));
        out.status = AttachmentBytes::Status::Ok;
        return out;
    }
    // No block to read: the size field alone is no data.
    if (a.llDataBid == ~std::uint64_t{0}) {
        out.status = AttachmentBytes::Status::Missing;
        return out;
    }
    // The data read block by block into one buffer made for the size the attachment
    // declares: each block's bytes are copied once. A damaged size field decides neither a
    // gigabyte's allocation (the file's length bounds it) nor the loss of data that is
    // there (the buffer grows); past kMaxCapture the attachment is not taken.
    std::string data;
    try {
        data.reserve(static_cast<std::size_t>(std::min({a.llDataSize, e.m_llFileSize, kMaxCapture})));
    } catch (const std::bad_alloc&) {
        // A size damage made too large for memory costs the reservation only.
    }
    AttachmentRead r;
    try {
        r = ReadAttachmentData(e, a, kMaxCapture, [&data](std::string_view piece) {
            data.append(piece);
            return true;
        });
    } catch (const std::bad_alloc&) {
        return out;
    }
    if (r.bReadFailed) return out;
    if (r.nRead < 0) {
        out.status = AttachmentBytes::Status::Missing;
        return out;
    }
    if (r.bTooLarge) return out;
    a.llDataSize = data.size();
    out.data = std::move(data);
    out.status = AttachmentBytes::Status::Ok;
    return out;
}

AttachmentBytes::Status WriteAttachmentFile(PstClass& e, AttachmentRecord& a, const std::filesystem::path& path) {
    using Status = AttachmentBytes::Status;
    // An inline copy lives in one block, and no block means no file: as held.
    if (a.pData || a.llDataBid == ~std::uint64_t{0}) {
        AttachmentBytes bytes = CollectAttachmentBytes(e, a);
        if (bytes.status == Status::Ok && !WriteWholeFile(path, bytes.data, false)) return Status::Failed;
        return bytes.status;
    }
    // Made when the first bytes come, so that data not in the file leaves no file behind.
    int fd = -1;
    const auto open = [&]() {
        if (fd < 0) fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
        return fd >= 0;
    };
    std::string piece;
    const auto flush = [&]() {
        const bool bOk = open() && WriteAllFd(fd, piece);
        piece.clear();
        return bOk;
    };
    bool bWriteFailed = false;
    AttachmentRead r;
    try {
        piece.reserve(kFilePieceBytes);
        r = ReadAttachmentData(e, a, kMaxCapture, [&](std::string_view in) {
            while (!in.empty()) {
                const std::size_t cbTake = std::min(in.size(), kFilePieceBytes - piece.size());
                piece.append(in.substr(0, cbTake));
                in.remove_prefix(cbTake);
                if (piece.size() == kFilePieceBytes && !flush()) {
                    bWriteFailed = true;
                    return false;
                }
            }
            return true;
        });
    } catch (const std::bad_alloc&) {
        r.bReadFailed = true;
    }
    Status status = Status::Ok;
    if (r.bReadFailed || r.bTooLarge || bWriteFailed) status = Status::Failed;
    else if (r.nRead < 0) status = Status::Missing;
    else if (!flush()) status = Status::Failed;  // the rest, or an empty file for no data
    if (fd >= 0 && ::close(fd) != 0 && status == Status::Ok) status = Status::Failed;
    if (status != Status::Ok) {
        // Nothing of a data that failed is left: a file begun goes.
        if (fd >= 0) ::unlink(path.c_str());
        return status;
    }
    a.llDataSize = r.cb;
    return status;
}

std::string EscapeText(std::u16string_view s) {
    std::u16string t;
    t.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char16_t c = s[i];
        switch (c) {
            case u'\\': t += u"\\\\"; break;
            case u';': t += u"\\;"; break;
            case u',': t += u"\\,"; break;
            case u'\r':
                if (i + 1 < s.size() && s[i + 1] == u'\n') ++i;
                t += u"\\n";
                break;
            case u'\n': t += u"\\n"; break;
            case u'\t': t += c; break;
            default:
                if (c < 0x20 || c == 0x7F) break;  // cannot stand in a content line
                t += c;
        }
    }
    return text::ToUtf8(t);
}

std::string ParamValue(std::u16string_view s) {
    std::u16string t;
    bool bQuote = false;
    for (char16_t c : s) {
        if (c < 0x20 || c == 0x7F) continue;
        if (c == u'"') c = u'\'';
        if (c == u':' || c == u';' || c == u',') bQuote = true;
        t += c;
    }
    const std::string v = text::ToUtf8(t);
    return bQuote ? "\"" + v + "\"" : v;
}

void AppendLine(std::string& out, std::string_view line) {
    constexpr std::size_t kMaxOctets = 75;
    std::size_t i = 0;
    std::size_t nLimit = kMaxOctets;  // a continuation line's leading blank counts
    while (line.size() - i > nLimit) {
        std::size_t end = i;
        while (end < line.size()) {
            const std::size_t n = Utf8SeqLen(static_cast<unsigned char>(line[end]));
            if (end + n - i > nLimit) break;
            end += n;
        }
        if (end == i) end = i + 1;  // never stall
        out.append(line.substr(i, end - i));
        out += "\r\n ";
        i = end;
        nLimit = kMaxOctets - 1;
    }
    out.append(line.substr(i));
    out += "\r\n";
}

}  // namespace qv::wr
