#pragma once
// Pieces shared by the vCard, iCalendar, body-file and attachment writers: output files,
// attachment bytes read from the engine, and the content-line forms
// (escaping and folding) of vCard 3.0 and iCalendar.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

class PstClass;
struct AttachmentRecord;
struct MessageEnvelope;
struct SubnodeEntry;

namespace wr {

// Frees a malloc'd buffer: for std::unique_ptr over the engine's C-style allocations.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// The 8-byte FILETIME a record's time field points to (little-endian).
std::uint64_t ReadFileTime(const std::uint8_t* p);

// Writes the bytes as the whole content of the file. bExclusive: the file must not exist
// yet (O_EXCL), so nothing of anyone else's is replaced. A symbolic link at the path is
// never followed. False when the file cannot be opened or written.
bool WriteWholeFile(const std::filesystem::path& path, std::string_view data, bool bExclusive);

// Writes all of data to fd, again after a short write or EINTR. False on any other error,
// with errno set (ENOSPC when the device took nothing).
bool WriteAllFd(int fd, std::string_view data);

// True when a write that failed with nErrno (0: unknown) into folder failed for want of
// room: the disk or the quota is full, a file-size limit was hit, or an error that tells
// nothing came where the folder's file system has less than 1 MiB left (FolderFaultOf;
// a read-only or forbidden folder is no full one). Exports and saves stop at once then
// instead of failing every item that follows.
bool IsOutOfSpace(const std::filesystem::path& folder, int nErrno);

// The whole content of a regular file (links not followed); nullopt when unreadable.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

// The pieces in which attachment files are read and written: never the whole.
inline constexpr std::size_t kFilePieceBytes = 1 << 20;

// The content of a regular file (links not followed) to fnPiece in order, in pieces of
// kFilePieceBytes: false when it cannot be read (*pReadFailed then set) or fnPiece refuses one.
bool ReadFileInPieces(const std::filesystem::path& path, const std::function<bool(std::string_view)>& fnPiece,
                      bool* pReadFailed = nullptr);

// A new empty file with a unique name (mkstemp) in the folder, the name starting with
// pszPrefix; nothing of anyone else's can be behind that name. Empty path on failure.
std::filesystem::path MakeTempFile(const std::filesystem::path& folder, const char* pszPrefix = "qvitem");

// The engine's work folder when it exists, else the system's temporary folder
// (SystemTempFolder, whether or not it can take files: then they fail there).
std::filesystem::path TempFolder(const PstClass& e);

// A malloc'd copy of cb bytes followed by three zero bytes, the form of the decoder's
// copies, so that text of either width ends in a zero character. Throws bad_alloc.
std::uint8_t* NewPaddedCopy(const std::uint8_t* p, std::uint64_t cb);
// A record's zero-terminated UTF-16LE text (attachment names are UTF-16 in both file
// variants); empty for null.
std::u16string Utf16Text(const std::uint8_t* p);

// The address of the item's sender as it should be written: the representing address
// (0x0065), or for an Exchange sender (address type EX, an X.500 address) the SMTP
// address stored beside it (0x5D02; the sending user's 0x5D01 when the representing
// address is the sender's own). With no representing address, the sending user's
// (0x0C1F, of any kind, or its SMTP address 0x5D01 for an Exchange user). Empty when
// none is stored.
std::u16string SenderAddress(const PstClass& e, const MessageEnvelope& env);

// Hands an embedded item's own subnode tree (still owned by the caller) to the nested
// EML writer call made while the scope lives: the call has no node id to find it by.
class EmbeddedTreeScope {
public:
    EmbeddedTreeScope(PstClass& e, SubnodeEntry* pTree);
    ~EmbeddedTreeScope();
    EmbeddedTreeScope(const EmbeddedTreeScope&) = delete;
    EmbeddedTreeScope& operator=(const EmbeddedTreeScope&) = delete;

private:
    PstClass& m_e;
};

// What an embedded item is written as: a mail (also journal, note, task, report and
// other classes) as .eml, an appointment as .ics, a contact as .vcf.
enum class EmbeddedKind { Mail, Appointment, Contact };
// nullopt for an item without a class: nothing is written for it.
std::optional<EmbeddedKind> EmbeddedKindOf(std::uint32_t nItemType);

// Removes the file when it goes out of scope (errors ignored).
struct TempFileGuard {
    std::filesystem::path path;
    ~TempFileGuard() {
        std::error_code ec;
        std::filesystem::remove(path, ec);
    }
};

// An attachment's bytes: the inline data, or its data read block by block into one
// buffer sized for the data (grown when the declared size is short), so no read is ever
// cut and each byte is copied once. Missing when its data block is not in the file.
// An attachment's data read from its blocks to fnPiece in order, never past cbMax bytes:
// the one read behind every writer's use of the data. bad_alloc raised by fnPiece goes to
// the caller; a file read that fails ends the read (bReadFailed).
struct AttachmentRead {
    std::int64_t nRead = -1;  // PstClass::StreamAttachmentData's answer (-1: no data block)
    std::uint64_t cb = 0;     // the bytes fnPiece took
    bool bTooLarge = false;   // stopped where the data would pass cbMax
    bool bRefused = false;    // stopped where fnPiece refused a piece
    bool bReadFailed = false;
};
AttachmentRead ReadAttachmentData(PstClass& e, AttachmentRecord& a, std::uint64_t cbMax,
                                  const std::function<bool(std::string_view)>& fnPiece);

struct AttachmentBytes {
    enum class Status { Ok, Missing, Failed } status = Status::Failed;
    std::string data;
};
AttachmentBytes CollectAttachmentBytes(PstClass& e, AttachmentRecord& a);

// The same bytes written to the file at path (made or emptied; a link there is not
// followed) in pieces of kFilePieceBytes as they are read from the blocks, never held
// whole. Ok when the file holds them; otherwise no file is left at path: Missing and a
// failed read as CollectAttachmentBytes gives them (a file begun is removed), Failed too
// when the file cannot be written. Sets llDataSize as that does.
AttachmentBytes::Status WriteAttachmentFile(PstClass& e, AttachmentRecord& a, const std::filesystem::path& path);

// An attachment's bytes without a fixed buffer: the inline copy (never read past the block
// it lives in), or its data read block by block from the file. nullopt when there are none,
// the read fails, or they pass cbMax.
std::optional<std::string> StreamAttachmentBytes(PstClass& e, AttachmentRecord& a,
                                                 std::uint64_t cbMax);

// An attachment's data read block by block from the file into a MIME part while it is
// written, never held whole: false, and the part left bare, where StreamAttachmentBytes
// gives nullopt (the read fails, brings nothing, or passes cbMax). The record and the
// engine must outlive the writing.
std::function<bool(const std::function<bool(const char*, std::size_t)>&)> AttachmentSource(PstClass& e,
                                                                                          AttachmentRecord& a,
                                                                                          std::uint64_t cbMax);
// The size an attachment's data is expected to have, to size an output by: the size it
// declares, never more than the file or cbMax.
std::size_t AttachmentSizeHint(const PstClass& e, const AttachmentRecord& a, std::uint64_t cbMax);

// A text value of vCard 3.0 or iCalendar: UTF-8, with '\', ';', ',' escaped by '\' and
// every line break (CR LF, lone CR, lone LF) written as "\n". Other control characters
// are dropped: none of them can appear in a content line.
std::string EscapeText(std::u16string_view s);

// A parameter value: control characters dropped and '"' replaced by '\'' (a quoted
// parameter cannot hold it); quoted when it holds ':', ';' or ','.
std::string ParamValue(std::u16string_view s);

// One content line "name:value" followed by CR LF, folded after at most 75 octets with
// CR LF and a blank, never inside a UTF-8 sequence.
void AppendLine(std::string& out, std::string_view line);

}  // namespace wr
}  // namespace qv
