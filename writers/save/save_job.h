#pragma once
// The save of recovered items: the checked folders of a scan result, each with the rows
// its listing shows, written into a new folder "<mailbox name> recovered <date time>"
// inside the chosen one, as .eml (.vcf, .ics), .msg or one mbox file per folder. It runs
// on the caller's thread without any window: the application runs it on a job's thread,
// bench/ostscan directly. Everything around it (stop flag, status, progress, log) goes
// through ISaveHost.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv {
class PstClass;
}

namespace qv::save {

enum class Format { Eml, Mbox, Msg };

// "eml", "mbox", "msg" and back; nullopt for another text.
std::optional<Format> FormatFromName(std::string_view name);
const char* FormatName(Format f);

// One item to save: the row of a listing (S.No. as the grid numbers it) and where to read
// it: a node of the engine's node vector, or a hit of its Deep list.
struct SaveItem {
    std::int64_t llNumber = 0;  // S.No., from 1
    std::int64_t llNode = -1;   // Standard and Advanced
    std::int64_t llHit = -1;    // Deep
    std::u16string strSubject;
};

// One step of a folder's path in the tree: a key unique among all folders (the node
// number) and the name the tree shows.
struct PathStep {
    std::int64_t llKey = -1;
    std::u16string strName;
};

// A folder to save: its path from the top item's children down (the top item, the file
// itself, is not part of it: the items listed right under it have an empty path and go
// into the new folder itself). Its items are either given (Deep rows) or listed from its
// node with the listing's rule.
struct SaveFolder {
    std::vector<PathStep> path;
    std::int64_t llNode = -1;
    std::optional<std::vector<SaveItem>> items;
};

struct SaveRequest {
    Format format = Format::Eml;
    std::filesystem::path outputParent;  // the folder the user chose
    std::u16string strMailboxName;       // the OST file's name, for the new folder's name
    std::string strTimeText;             // "2026-12-13 00-25-31": the new folder's date time
    // Items whose delivery time (else creation time) lies outside [from, to) are not
    // saved; FILETIME instants. An item without either time is outside any range.
    std::optional<std::uint64_t> ftFrom, ftTo;
    bool bAttachmentsAsFiles = false;  // each item's attachments also as separate files
    bool bAllAsEml = false;            // EML: contacts and appointments as .eml too
    unsigned nThreads = 0;             // threads that read and encode items; 0: one per core
    std::vector<SaveFolder> folders;
};

class ISaveHost {
public:
    virtual ~ISaveHost() = default;
    virtual bool IsProcessRunning() = 0;
    virtual void Status(const std::u16string& text) = 0;
    virtual void Log(const std::u16string& line) = 0;
    virtual void SetProgressRange(std::int64_t lower, std::int64_t upper) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
};

// Why a listed item was not saved: its data could not be read, its file (or the mbox
// file holding it, or its folder) could not be written, or memory ran out while it was
// made.
enum class NotSaved : std::uint8_t { NoReadableData, WriteFailed, NoMemory };
inline constexpr std::size_t kNotSavedReasons = 3;
// "no readable data", "write failed", "not enough memory": the words of the end text and
// of ostscan.
const char* NotSavedText(NotSaved reason);

struct SaveResult {
    std::int64_t cSaved = 0;
    std::int64_t cFailed = 0;  // listed items not saved, each with its reason below
    std::array<std::int64_t, kNotSavedReasons> cNotSaved{};  // cFailed by NotSaved
    std::int64_t cDamaged = 0;  // of cSaved: items saved with damaged parts
    // With attachments as files: the attachments not written as files, each with its
    // reason below (an item's own file may still have been saved).
    std::int64_t cAttachmentsNotSaved = 0;
    std::array<std::int64_t, kNotSavedReasons> cAttachmentsNotSavedBy{};
    std::int64_t cOutsideRange = 0;
    std::int64_t cWithoutBody = 0;   // of cSaved: mail saved with no body text
    std::int64_t cSystemItems = 0;   // configuration items of the store, not saved
    // Listed items that a stop or a full disk came before: every listed item is saved, or
    // counted once among cFailed, cOutsideRange, cSystemItems or here.
    std::int64_t cNotReached = 0;
    bool bStopped = false;
    bool bDiskFull = false;
    bool bNotStarted = false;  // the output folder could not be made
    std::filesystem::path outputFolder;
    std::u16string strEndText;  // the last log line and the notice
};

SaveResult RunSave(qv::PstClass& engine, const SaveRequest& request, ISaveHost& host);

// The instant a local calendar day begins (FILETIME), by the zone rules in force that day;
// a day number past the month's end counts on into the next. A date range "from F to T"
// is [LocalDayStart(F), LocalDayStart(T + 1 day)). nullopt when it cannot be shown.
std::optional<std::uint64_t> LocalDayStart(int nYear, int nMonth, int nDay);

// One item as a file at a path the user chose (the item list's "Save as EML" and
// "Save as MSG"): bReplace when the user agreed to replace an existing file. An empty
// answer on success, else the reason ("the save was stopped" when a stop cut a read of
// the item short: nothing is written). pDamaged, when given, receives the damaged parts of
// the item saved (DamagedPartsText; empty when it is whole).
std::u16string SaveOneItem(qv::PstClass& engine, const SaveItem& item, Format format,
                           const std::filesystem::path& path, bool bReplace, std::string* pDamaged = nullptr);

}  // namespace qv::save
