// ostscan: runs the engine's scan without the user interface and prints the folder tree
// with message counts, for benchmarks and for comparisons with other readers.
//
//   ostscan [--mode standard|advanced|deep] [--type auto|ansi|unicode]
//           [--encoding auto|none|compressible|high|4k] [--align] [--summaries]
//           [--eml DIR] [--non-english on|off] [--threads N] [--seed N]
//           [--snapshot-save SNAP] [SAVE] FILE
//   ostscan --snapshot-load SNAP [--summaries] [--eml DIR] [--threads N] [--seed N] [SAVE]
//   SAVE: --save DIR [--format eml|mbox|msg]... [--from DATE] [--to DATE] [--folder PATH]...
//         [--stamp TEXT] [--attachments] [--all-eml]
//
// Standard output, in folder-tree order (children in the order the tree shows them):
//   folder<TAB>PATH<TAB>N      one line per folder; PATH joins the names from the top
//                              item down with "/", the top item (the file) has PATH "";
//                              N counts the folder's items, the rows the window lists
//                              (an item that cannot be read among them)
//   item<TAB>PATH<TAB>CLASS<TAB>SUBJECT   with --summaries, one line per message
//   total<TAB>folders=N<TAB>messages=N   with --eml also <TAB>eml=N<TAB>failed=N
// With --eml DIR every message is read whole and written as DIR/<number>.eml (numbers in
// output order, from 1); a message that cannot be read or written counts as failed and
// gets a line "emlfail<TAB>PATH<TAB>NID<TAB>REASON" on standard error (REASON "no readable
// data", "write failed" (the file system refused the file) or "not enough memory"; Deep
// mode: the hit's number for NID; Deep writes the carved items it lists, with their
// bodies where the carving reached them), and one written with
// parts from damaged blocks a line "emldamaged<TAB>PATH<TAB>NID<TAB>PARTS" (PARTS as the
// preview names them, e.g. "RTF body, attachment "a.pdf""). DIR must exist. The messages
// are written on N threads (--threads; default one per core); --seed fixes the MIME
// boundaries (each message's are seeded from N and its number), so that two runs, with
// any thread counts, write the same bytes. Summaries (--summaries, and Deep mode's) are
// read on the same N threads, with the same output as one, and Deep mode carves on them.
// SIGINT or SIGTERM stops the run as the Stop command does (a second one ends it at once),
// from the start of the program on (one before any work ends it with "stopped<TAB>scan"):
// a stopped scan lists nothing and prints "stopped<TAB>scan"; a stopped export starts no
// further message (those under way are written whole; one whose read the stop cut short
// is removed and counted unwritten), nor does a stopped save; a stopped
// summary read prints the lines read. The total line then ends with
// <TAB>stopped=1<TAB>unread=N (summaries never read) and, with --eml,
// <TAB>unwritten=M (messages never written); --save's line says stopped=1.
// With --save DIR the program's save job writes the listed items of every folder (or of
// the --folder PATH ones, PATH as in the folder lines; Deep mode: "Lost & Found") into a
// new folder "<file name> recovered <stamp>" in DIR (stamp: --stamp, else the local time
// "YYYY-MM-DD HH-MM-SS"); --from and --to (YYYY-MM-DD, local dates, both included) keep
// the items delivered (else created) in that range. --format eml writes contacts as .vcf
// and appointments as .ics unless --all-eml, which writes them as .eml carrying their
// card or event as a part (as every MBOX message does); a folder with no message saved
// gets no mbox file. --attachments also writes each item's attachments as files: in
// "<item> attachments" beside an .eml or .msg, in "<mailbox> attachments/<item>" beside
// an .mbox. After the total line it prints
//   save<TAB>saved=N<TAB>failed=M<TAB>outside=K<TAB>stopped=0|1<TAB>diskfull=0|1<TAB>bodiless=B<TAB>system=S<TAB>notreached=R
//   output<TAB>FOLDER
// (B of the N saved are mail without a body; S configuration items of the store, class
// IPM.Configuration.*, were left out; M listed items were not saved, each with a log line
// that says why; R listed items were never reached, a stop or a full disk coming first).
// --format given more than once saves the one scan's items in each form in turn, in the order given, each into its own folder (the stamp followed by a blank
// and the form's name): each save line then starts with format=NAME (eml, mbox, msg)
// and its log lines follow a line "saveformat<TAB>NAME" on standard error
// and the job's log lines on standard error ("log<TAB>LINE"; an item saved with parts from
// damaged blocks gets one naming them). The save reads and encodes
// items on the --threads threads too; what it writes is the same with any number.
// Standard error: time<TAB>PHASE<TAB>SECONDS for each phase, and the reason of a failure;
// in Advanced mode also missing<TAB>N<TAB>found<TAB>M for the blocks of deleted items.
// Advanced mode prints, as the first child of the top item, the folder "Lost & Found" with
// what the page scan found without its parent (folders and messages), when it holds any.
// Deep mode prints the top item and one folder "Lost & Found" counting the carved heaps
// the window's Deep list shows (with --summaries, one item line each); standard
// error gets heaps<TAB>N<TAB>rows<TAB>M (every hit, every hit with a summary).
// Detection (--type auto or --encoding auto) reads the header, and the pages where the
// header cannot tell or they contradict it, as the settings dialog's Auto Detect does; it
// prints detected<TAB>pages to standard error when the values come from the pages, and
// header<TAB>OFFSET when it found the header away from the start of the file. Standard and
// Advanced read with a shift measured from the file's map pages even without --align (which
// also searches where none is measured) and print shift<TAB>N when it is not 0.
// Exit status: 0 scanned, 1 the file could not be opened, recognised or scanned (or the
// save could not start or ended on a full disk), 2 bad arguments (an option that the mode
// cannot honour too: --align in Deep mode, the scan settings with --snapshot-load, the
// SAVE options without --save, --seed without --eml), 3 stopped by SIGINT or SIGTERM
// before the run was done, 4 the scan finished but read only part of the file, or --eml or
// --save did not save every listed item whole: one
// warning<TAB>KIND<TAB>COUNT line each on standard output says what was not read (KIND one
// of index-pages, header-contradicted, cut-short (COUNT: the bytes missing from the end the
// header records), unlisted-items (Advanced, in a file cut short: message blocks whose node
// pages were cut off), unreadable-items (most of the folders and messages listed cannot
// be read: how many), nothing-found (Deep: no heap at all), no-mailbox-data (neither a
// header nor a page recognised; Advanced then fails with status 1 and this line),
// named-fields (the store's name map could not be read: the items' named properties are
// left out, and each item that loses some names "named fields" as damaged); and from
// Advanced's accounting against the trees the header's roots lead to: lost-index-pages
// (pages they list that were not found intact where listed), items-without-data and
// items-unreadable (folders and messages their leaves list whose data block was found
// nowhere, or cannot be read; from a share of a long list, in proportion), unshown-items
// (entries their leaves list under a folder with a damaged node id, which no tree shows),
// listed-nothing (pages recognised, but no folder or message among the nodes found),
// items-not-listed (messages those trees list, their damaged leaves read as they stand,
// under a folder of the result, that the result has no row for); and from Deep's
// accounting against the node tree the header's root leads to: index-pages-unread (pages
// it lists that fail their checks) and items-not-found (folders and messages it lists
// whose heap the carving did not find); from Standard's and Advanced's accounts
// items-read-in-part (items whose own properties were lost, listed and saved with the
// envelope their folder's contents table keeps, or none where nothing tells whose it is,
// and the parts that still read; each names "properties lost" among its damaged parts; of
// a long list, read for a sample, sampled-items-read-in-part: those of the sample, with an
// info line sampled-items giving its size); and from --eml and --save: items-not-saved (listed
// items not saved, each named on standard error with its reason) and damaged-items (items
// saved with parts that came from damaged blocks, each named with those parts)). A Standard
// scan that cannot read the file's index fails with status 1 after the warning lines of
// what it had found (cut-short) and other-file-type (COUNT: the file type the file shows,
// 1 ANSI, 2 Unicode, where --type named the other one). A full
// disk (or a file-size limit) during --eml stops the export at once and exits with 1.
// A scan whose block-record file could not be made or written in the temporary folder
// (TMPDIR when it names an absolute path, else /tmp: no room, read-only, not a folder,
// missing, no access, or another write error) fails with status 5 and a line that names
// the folder and its fault, without a warning line: the file is not at fault.
// Unlike the settings dialog, any file name is accepted (the samples include .pst files).
// --non-english is the settings dialog's "Support Non-english characters": on (the default,
// as the dialog starts) writes the .eml texts as UTF-8, off in the ANSI code page, where
// what it cannot hold becomes "?".
// --snapshot-save writes the scan's result as a recovery snapshot; --snapshot-load reads
// one instead of scanning (the file, mode and settings are the snapshot's) and prints the
// restored result in the same form. A refused snapshot exits with 1 and its reason; a
// temporary folder that cannot take its block-record file exits with 5, as a scan's.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/app_services.h"
#include "platform/temp_folder.h"
#include "platform/text.h"
#include "items/damaged_parts.h"
#include "items/message_record.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "reader/messaging/index_account.h"
#include "reader/messaging/listed_items.h"
#include "reader/recovery/deep_account.h"
#include "reader/recovery/layout_detect.h"
#include "reader/recovery/nothing_found.h"
#include "writers/item_export.h"
#include "writers/writer_util.h"
#include "bench/ostscan_snapshot.h"
#include "writers/save/item_encoder.h"
#include "writers/save/save_job.h"

using namespace qv;

namespace {

struct Options {
    std::string mode = "standard";
    std::string type = "auto";
    std::string encoding = "auto";
    bool align = false;
    bool summaries = false;
    bool nonEnglish = true;
    std::filesystem::path emlDir;
    std::filesystem::path saveDir;
    std::vector<save::Format> formats;  // none given: EML
    std::string from, to, stamp;
    std::vector<std::string> saveFolders;
    bool attachments = false;
    bool allEml = false;
    std::filesystem::path file;
    unsigned nThreads = 0;  // 0: one per core
    bool bSeed = false;
    std::uint32_t nSeed = 0;
    std::filesystem::path snapshotSave;
    std::filesystem::path snapshotLoad;
};

// The services of the run, stopped by SIGINT and SIGTERM (atomic stores are safe there).
// g_bStopAsked tells a stop asked for apart from the one a full disk makes.
std::atomic<PlainAppServices*> g_pServices{nullptr};
std::atomic<bool> g_bStopAsked{false};
extern "C" void OnStopSignal(int) {
    g_bStopAsked.store(true);
    if (PlainAppServices* p = g_pServices.load()) p->m_running.store(false);
}

// SIGINT and SIGTERM stop the run as the Stop command does: the job under way ends early
// and the driver says what it did before it exits with kExitStopped. A second signal ends
// the process at once (the handler is reset after the first). Installed before any work,
// so that a signal however early is a stop, never the end of the process; and the two are
// let through should the parent have blocked them, or no signal could stop the run.
void InstallStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &stops, nullptr);
}

// The services the signals stop from here on. A stop asked before they existed stops them
// at once: the handler sets the flag before it reads the pointer, this stores the pointer
// before it reads the flag, so one of the two sees the other.
void StopOnSignals(PlainAppServices& services) {
    g_pServices.store(&services);
    if (g_bStopAsked.load()) services.m_running.store(false);
}

bool StopAsked() { return g_bStopAsked.load(); }

constexpr int kExitStopped = 3;
constexpr int kExitPartial = 4;
constexpr int kExitWorkFolder = 5;

// What could not write its files in the temporary folder: a scan (its block-record file)
// or a snapshot load (the block-record file it restores).
enum class WorkFolderUse { Scan, SnapshotLoad };

// The temporary folder's failure, with what to do, and nothing about the mailbox file or the
// snapshot (no warning line). The sentence follows the error: no room, read-only, not a
// folder, missing, no access.
int WorkFolderFailed(const std::filesystem::path& folder, int err, WorkFolderUse use = WorkFolderUse::Scan) {
    const FolderFault fault = FolderFaultOf(folder, err);
    const bool bScan = use == WorkFolderUse::Scan;
    std::cerr << "ostscan: ";
    if (bScan && fault == FolderFault::NoRoom)
        std::cerr << "the temporary folder " << folder.string() << " has no room left for the scan's temporary files";
    else if (bScan && fault == FolderFault::Other)
        std::cerr << "the scan's temporary files could not be written in the temporary folder " << folder.string();
    else
        std::cerr << "the temporary folder " << folder.string() << ' ' << FolderFaultWords(fault);
    std::cerr << " (" << std::strerror(err) << ")"
              << (bScan ? "; the OST file"
                        : ": the snapshot's block-record file cannot be made there; the snapshot")
              << " is not at fault: " << (fault == FolderFault::NoRoom ? "free some space there or choose" : "choose")
              << " another temporary folder (TMPDIR) and " << (bScan ? "scan" : "load it") << " again\n";
    return kExitWorkFolder;
}

void PrintWarningLine(const char* kind, std::uint64_t count) {
    std::cout << "warning\t" << kind << '\t' << count << '\n';
}

// The Standard scan's account of its node index, through line(kind, count): pages read
// though their checksum fails, the folders and items it lists that the tree cannot show.
template <class Line>
void IndexAccountWarnings(const ScanFacts& f, Line&& line) {
    if (f.cNodePagesFailingChecksum != 0) line("index-checksums", f.cNodePagesFailingChecksum);
    if (f.cUnshownFolders != 0) line("unshown-folders", f.cUnshownFolders);
    if (f.cUnshownItems != 0) line("unshown-items", f.cUnshownItems);
    if (f.cUnreadItems != 0) line("unread-items", f.cUnreadItems);
}

// The accounting against the file's own index (Advanced's page scan, Deep's carving),
// through line(kind, count).
template <class Line>
void PageScanWarnings(const ScanFacts& f, Line&& line) {
    if (f.cLostIndexPages != 0) line("lost-index-pages", f.cLostIndexPages);
    if (f.cItemsWithoutData != 0) line("items-without-data", f.cItemsWithoutData);
    if (f.cLiveItemsUnreadable != 0) line("items-unreadable", f.cLiveItemsUnreadable);
    // Items the live index lists under a damaged node id: not shown, as Standard says them.
    if (f.cItemsOfDamagedId != 0) line("unshown-items", f.cItemsOfDamagedId);
    if (f.bListedNothing) line("listed-nothing", 1);
    if (f.cItemsNotListed != 0) line("items-not-listed", f.cItemsNotListed);
    if (f.cDeepLostIndexPages != 0) line("index-pages-unread", f.cDeepLostIndexPages);
    if (f.cDeepItemsNotFound != 0) line("items-not-found", f.cDeepItemsNotFound);
    if (f.cDeepItemsLost != 0) line("items-lost", f.cDeepItemsLost);
}

// What the run's outputs (--eml, --save) did with the listed items: how many were not
// saved, and how many were saved with damaged parts. Both outputs take the same items: a
// run with both counts the larger of each.
struct OutputFacts {
    std::uint64_t cNotSaved = 0;
    std::uint64_t cDamaged = 0;
    void Add(std::uint64_t cNot, std::uint64_t cDamagedItems) {
        cNotSaved = std::max(cNotSaved, cNot);
        cDamaged = std::max(cDamaged, cDamagedItems);
    }
};

// The scan's facts, and what the outputs could not save whole, as warning lines; true
// when there was one, so that scripts can tell a partial result from a whole one by the
// exit status.
bool PrintWarnings(const ScanFacts& f, const OutputFacts& out = {}) {
    bool bAny = false;
    auto line = [&](const char* kind, std::uint64_t count) {
        PrintWarningLine(kind, count);
        bAny = true;
    };
    IndexAccountWarnings(f, line);
    if (f.cBadIndexPages != 0) line("index-pages", f.cBadIndexPages);
    if (f.bHeaderContradicted) line("header-contradicted", 1);
    if (f.cbMissing != 0) line("cut-short", f.cbMissing);
    if (f.cUnlistedItems != 0) line("unlisted-items", f.cUnlistedItems);
    if (f.cUnreadableItems != 0) line("unreadable-items", f.cUnreadableItems);
    if (f.bNoMailboxData) line("no-mailbox-data", 1);
    else if (f.bNothingFound) line("nothing-found", 1);
    if (f.bNameMapLost && !f.bNothingFound && !f.bNoMailboxData) line("named-fields", 1);
    PageScanWarnings(f, line);
    // Figures worked out in proportion from a sample of a long list are no counts: each is
    // marked as such, as the window says them "about".
    auto estimated = [](const char* kind, std::uint64_t count) {
        if (count != 0) std::cout << "info\testimated\t" << kind << '\n';
    };
    // (Standard's items not shown are counted from the index itself, whole.)
    if (f.bUnshownEstimated) estimated("unread-items", f.cUnreadItems);
    if (f.cLiveItemsTried < f.cLiveItems) {
        estimated("items-without-data", f.cItemsWithoutData);
        estimated("items-unreadable", f.cLiveItemsUnreadable);
    }
    // A sample's count is not the file's: said under a kind of its own, with the sample's size.
    if (f.cItemsReadInPart != 0 && f.cReadInPartTried != 0) {
        line("sampled-items-read-in-part", f.cItemsReadInPart);
        std::cout << "info\tsampled-items\t" << f.cReadInPartTried << '\n';
    } else if (f.cItemsReadInPart != 0) {
        line("items-read-in-part", f.cItemsReadInPart);
    }
    if (f.cReadInPartOwnBlockLost != 0)
        std::cout << "info\tread-in-part-own-block-lost\t" << f.cReadInPartOwnBlockLost << '\n';
    if (out.cNotSaved != 0) line("items-not-saved", out.cNotSaved);
    if (out.cDamaged != 0) line("damaged-items", out.cDamaged);
    // A fact, not a warning: a healthy file keeps deleted items whose data is gone.
    if (f.cDeletedItemsWithoutData != 0)
        std::cout << "info\tdeleted-without-data\t" << f.cDeletedItemsWithoutData << '\n';
    if (f.cListedItemsWithoutData != 0)
        std::cout << "info\tlisted-without-data\t" << f.cListedItemsWithoutData << '\n';
    return bAny;
}

// The facts of a Standard scan that could not read the file's index, as warning lines:
// what the engine counted (a file cut short), and the file type the file shows where it
// is not nType, the one read with (detected as the settings dialog's Auto Detect does).
void PrintIndexUnreadWarnings(const ScanFacts& f, const std::filesystem::path& file, int nType) {
    PrintWarnings(f);
    const FileDetection d = DetectFileSettings(file);
    if (d.status == FileDetection::Status::Ok && !d.bHeaderMissing && d.nFileType != 0 && d.nFileType != nType)
        PrintWarningLine("other-file-type", static_cast<std::uint64_t>(d.nFileType));
}

// A stop during the scan: nothing is listed, since a tree read half way would be wrong.
int ScanStopped(const char* what) {
    std::cerr << "ostscan: stopped during the " << what << "; nothing was listed\n";
    std::cout << "stopped\t" << what << '\n';
    return kExitStopped;
}

int Usage(const char* why) {
    std::cerr << "ostscan: " << why << "\n"
              << "usage: ostscan [--mode standard|advanced|deep] [--type auto|ansi|unicode]\n"
              << "               [--encoding auto|none|compressible|high|4k] [--align]\n"
              << "               [--summaries] [--eml DIR] [--non-english on|off]\n"
              << "               [--threads N] [--seed N] [--snapshot-save SNAP] [SAVE] FILE\n"
              << "       ostscan --snapshot-load SNAP [--summaries] [--eml DIR]\n"
              << "               [--threads N] [--seed N] [SAVE]\n"
              << "  SAVE: --save DIR [--format eml|mbox|msg]... [--from DATE] [--to DATE]\n"
              << "        [--folder PATH]... [--stamp TEXT] [--attachments] [--all-eml]\n"
              << "exit status: 0 scanned whole, 1 failed, 2 bad arguments, 3 stopped, 4 scanned\n"
              << "             in part (warning<TAB>KIND<TAB>COUNT lines say what was not read:\n"
              << "             index-pages, header-contradicted, cut-short, unlisted-items,\n"
              << "             unreadable-items, nothing-found, no-mailbox-data;\n"
              << "             named-fields, the store's name map could not be read: the\n"
              << "             items' named properties are left out (items that lose some\n"
              << "             name \"named fields\" among their damaged parts);\n"
              << "             Standard: index-checksums, node index pages read though their\n"
              << "             checksum fails; unshown-folders, unshown-items, the folders and\n"
              << "             items its index lists that its folder tree cannot show;\n"
              << "             unread-items, the items it lists whose data cannot be read;\n"
              << "             Advanced: lost-index-pages, items-without-data, items-unreadable,\n"
              << "             listed-nothing, items-not-listed (messages the index lists,\n"
              << "             its damaged pages read as they stand, that no row shows);\n"
              << "             Deep: index-pages-unread, items-not-found, items-lost (heaps\n"
              << "             that look like items whose properties could not be reached);\n"
              << "             Standard and Advanced: items-read-in-part, items whose own\n"
              << "             properties were lost, listed and saved with the envelope their\n"
              << "             folder's contents table keeps and the parts that still read\n"
              << "             (sampled-items-read-in-part: those of a sample of a long list,\n"
              << "             with an info<TAB>sampled-items<TAB>COUNT line giving its size;\n"
              << "             info<TAB>read-in-part-own-block-lost<TAB>COUNT: of them, those\n"
              << "             whose own block is in no index (Standard)); a figure worked\n"
              << "             out in proportion from a sample of a long list is marked by an\n"
              << "             info<TAB>estimated<TAB>KIND line;\n"
              << "             --eml and --save: items-not-saved, listed items not saved (each\n"
              << "             named on standard error with its reason); damaged-items, items\n"
              << "             saved with parts from damaged blocks (each named with them));\n"
              << "             an info<TAB>deleted-without-data<TAB>COUNT line (Advanced)\n"
              << "             counts the listed items without readable data, deleted items\n"
              << "             whose data is gone, and an info<TAB>listed-without-data<TAB>\n"
              << "             COUNT line those the file's index lists; together they are the\n"
              << "             items a save counts as no readable data; both leave the status\n"
              << "             as it is;\n"
              << "             a Standard scan that fails (1) may print cut-short, and\n"
              << "             other-file-type with the type the file shows (1 ANSI, 2 Unicode);\n"
              << "             5 the temporary folder (TMPDIR) could not take the scan's or the\n"
              << "             snapshot load's temporary files (no room, read-only, not a\n"
              << "             folder, missing, no access, or a write error)\n";
    return 2;
}

class PhaseTimer {
public:
    void Done(const char* phase) {
        auto now = std::chrono::steady_clock::now();
        std::fprintf(stderr, "time\t%s\t%.6f\n", phase,
                     std::chrono::duration<double>(now - m_start).count());
        m_start = now;
    }

private:
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
};

// Names that mark a node as no folder to show (the tree's own rule).
bool IsHiddenName(const std::u16string& name) {
    if (name.empty()) return true;
    if (name == u"NID_TYPE_NORMAL_FOLDER" || name == u"NID_TYPE_SEARCH_FOLDER" ||
        name == u"NID_TYPE_NORMAL_MESSAGE")
        return false;
    for (std::uint64_t t = 0; t < 32; ++t)
        if (name == PstClass::GetNidTypeName(t)) return true;
    return false;
}

std::u16string TrimRight(std::u16string s) {
    while (!s.empty() && (s.back() == u' ' || s.back() == u'\t' || s.back() == u'\r' ||
                          s.back() == u'\n' || s.back() == u'\v' || s.back() == u'\f'))
        s.pop_back();
    return s;
}

// A field of a tab-separated line: tabs and line breaks become blanks.
std::string Field(const std::u16string& s) {
    std::string out = text::ToUtf8(s);
    for (char& c : out)
        if (c == '\t' || c == '\r' || c == '\n') c = ' ';
    return out;
}

// Field(s) appended to out: a line made of several fields allocates once.
void AppendField(std::string& out, const std::u16string& s) {
    const std::size_t from = out.size();
    text::AppendUtf8(out, s);
    for (std::size_t i = from; i < out.size(); ++i)
        if (out[i] == '\t' || out[i] == '\r' || out[i] == '\n') out[i] = ' ';
}

struct FolderOut {
    std::u16string path;
    std::u16string name;
    std::size_t parent = 0;
    std::int64_t node = 0;
    std::size_t messages = 0;
    std::vector<std::size_t> children;  // in walk (sibling-chain) order
    // Node numbers (positions in the node vector, which holds them in 32 bits): a large
    // mailbox's lists are kept for the whole run.
    std::vector<std::uint32_t> messageNodes;
};

// The folder tree as the user interface builds it: the walk follows the sibling chains,
// numbers unnamed folders "Folder #n" in walk order, and takes each folder's items.
// nFolderNumber: the last number given (a second walk of one tree goes on from the first's).
std::vector<FolderOut> WalkTree(PstClass& e, std::int64_t root, unsigned& nFolderNumber) {
    std::vector<FolderOut> folders(1);
    folders[0].node = root;
    const auto& nodes = e.m_vecNodes;
    // Explicit stack: (folder, next child to visit). A damaged tree may be deep.
    struct Frame {
        std::size_t folder;
        std::int64_t next;
    };
    auto firstChild = [&](std::int64_t n) {
        return (n >= 0 && static_cast<std::size_t>(n) < nodes.size()) ? nodes[n].iFirstChild
                                                                      : kNoLink;
    };
    std::vector<Frame> stack{{0, firstChild(root)}};
    std::unordered_set<std::int64_t> entered{root};  // a linked tree has no loops; a
                                                     // restored one might
    while (!stack.empty()) {
        Frame& f = stack.back();
        const std::int64_t child = f.next;
        if (child < 0 || static_cast<std::size_t>(child) >= nodes.size()) {
            stack.pop_back();
            continue;
        }
        f.next = nodes[child].iNextSibling;
        const std::size_t parent = f.folder;
        const std::uint64_t nid = nodes[child].nid;
        const int type = PstClass::GetNidType(nid);
        if (type == 2 || type == 3) {
            std::u16string name = e.GetFolderName(nid);
            if (name.empty()) name = u"Folder #" + text::FromUtf8(std::to_string(++nFolderNumber));
            if (IsItemNodeByName(nid, name) || IsHiddenName(name)) continue;  // an item, or no folder
            if (name == u"NID_TYPE_NORMAL_FOLDER")
                name = u"Folder #" + text::FromUtf8(std::to_string(++nFolderNumber));
            if (!entered.insert(child).second) continue;
            FolderOut out;
            out.path = (parent == 0 ? u"" : folders[parent].path + u"/") + TrimRight(name);
            out.name = TrimRight(name);
            out.parent = parent;
            out.node = child;
            folders.push_back(std::move(out));
            const std::size_t idx = folders.size() - 1;
            folders[parent].children.push_back(idx);
            stack.push_back({idx, firstChild(child)});
        }
    }
    // The items of each folder as the window lists them and the save takes them.
    for (FolderOut& f : folders) {
        const std::vector<std::int64_t> items = FolderItemNodes(e, f.node);
        f.messageNodes.assign(items.begin(), items.end());
        f.messages = f.messageNodes.size();
    }
    return folders;
}

// Advanced mode's "Lost & Found", as the user interface shows it: the first child of the
// top item, holding the folders and messages whose parent the page scan did not find
// (they hang under the placeholder record 0). Printed only when it holds something, so
// that a whole file's output is the tree alone.
void AppendLostAndFound(PstClass& e, std::vector<FolderOut>& folders, unsigned& nFolderNumber,
                        std::int64_t from = 0) {
    std::vector<FolderOut> lost = WalkTree(e, from, nFolderNumber);
    if (lost[0].messages == 0 && lost[0].children.empty()) return;
    const std::size_t base = folders.size();
    const std::u16string top = u"Lost & Found";
    for (std::size_t i = 0; i < lost.size(); ++i) {
        FolderOut f = std::move(lost[i]);
        f.path = i == 0 ? top : top + u"/" + f.path;
        if (i == 0) f.name = top;
        f.parent = i == 0 ? 0 : f.parent + base;
        for (std::size_t& c : f.children) c += base;
        folders.push_back(std::move(f));
    }
    folders[0].children.insert(folders[0].children.begin(), base);
}

// Every message as DIR/<n>.eml, numbered in output order and written on several threads
// once all are known; counts the written, the failed and the never started (a stopped
// export) ones. A full disk (or a file-size limit) stops the export at once: every later
// item would fail too.
struct EmlOut {
    std::filesystem::path dir;
    ItemRunOptions run;
    std::size_t cWritten = 0, cFailed = 0, cUnwritten = 0;
    std::size_t cDamaged = 0;  // of cWritten: items written with damaged parts
    std::atomic<bool> bDiskFull{false};
    // An item names its folder by number: a path per item would cost a large file more
    // than its whole index. It is a node of the scan's result, or a Deep hit.
    struct Item {
        std::size_t folder = 0;
        std::int64_t node = -1;
        std::int64_t hit = -1;
    };
    const std::vector<FolderOut>* pFolders = nullptr;
    std::vector<Item> items;

    void AddNode(std::size_t folder, std::int64_t node) { items.push_back({folder, node, -1}); }
    void AddHit(std::size_t folder, std::int64_t hit) { items.push_back({folder, -1, hit}); }

    void Run(PstClass& e) {
        auto* pServices = dynamic_cast<PlainAppServices*>(e.m_pServices);
        // Why each failed item failed, and the damaged parts of the items written with
        // some (few: kept apart, so that a whole file costs nothing more).
        std::vector<save::NotSaved> why(items.size(), save::NotSaved::NoReadableData);
        std::mutex damagedLock;
        std::vector<std::pair<std::size_t, std::string>> damaged;
        // The items whose reads a stop cut short: not written, as those never started.
        std::vector<char> cutByStop(items.size(), 0);
        auto job = [&, pServices](PstClass& engine, std::size_t i) {
            const std::filesystem::path out = dir / (std::to_string(i + 1) + ".eml");
            const StoppedReadWatch stopped(engine);
            save::SaveItem item;
            item.llNode = items[i].node;
            item.llHit = items[i].hit;
            std::uint64_t nid = 0;
            std::u16string reason;
            // A large body is left in the file and written from its blocks in pieces, as the
            // EML save writes it; a card or an event made of the item (the part its .eml
            // carries) takes its text held, as there.
            const save::MessagePtr msg = save::ReadSaveItem(engine, item, &nid, &reason, true);
            if (!msg) {
                cutByStop[i] = stopped.Seen() ? 1 : 0;
                return false;
            }
            if (msg->nItemType == ITEM_TYPE_CONTACT || msg->nItemType == ITEM_TYPE_APPOINTMENT)
                engine.HoldLeftBodies(msg.get());
            errno = 0;
            const bool bOk = engine.SaveAsEml(msg.get(), out, nid, 0, {}) == out;
            const int nErrno = errno;  // errno is the thread's own
            if (!bOk) {
                // The text builds for any item read (nothing of an item without readable
                // data was read); it fails only without memory, when errno says no write.
                why[i] = nErrno == 0 || nErrno == ENOMEM ? save::NotSaved::NoMemory : save::NotSaved::WriteFailed;
                if (qv::wr::IsOutOfSpace(dir, nErrno) && !bDiskFull.exchange(true) && pServices) pServices->Stop();
                return false;
            }
            // Asked once written: attachment data is read while writing.
            if (stopped.Seen()) {
                std::error_code ec;
                std::filesystem::remove(out, ec);
                cutByStop[i] = 1;
                return false;
            }
            if (HasDamagedParts(*msg)) {
                const std::lock_guard<std::mutex> hold(damagedLock);
                damaged.emplace_back(i, DamagedPartsText(*msg));
            }
            return true;
        };
        const std::vector<ItemOutcome> outcomes = RunItemsInParallel(e, items.size(), job, run);
        std::sort(damaged.begin(), damaged.end());
        cDamaged = damaged.size();
        auto idOf = [&](const Item& it) {  // a node's id, or a Deep item's hit number
            return it.node >= 0 ? e.m_vecNodes[static_cast<std::size_t>(it.node)].nid : static_cast<std::uint64_t>(it.hit);
        };
        for (const auto& [i, parts] : damaged)
            std::cerr << "emldamaged\t" << Field((*pFolders)[items[i].folder].path) << '\t' << idOf(items[i]) << '\t'
                      << parts << '\n';
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (outcomes[i] == ItemOutcome::Done) {
                ++cWritten;
            } else if (outcomes[i] == ItemOutcome::Failed && !cutByStop[i]) {
                ++cFailed;
                const Item& it = items[i];
                std::cerr << "emlfail\t" << Field((*pFolders)[it.folder].path) << '\t' << idOf(it) << '\t'
                          << save::NotSavedText(why[i]) << '\n';
            } else {
                ++cUnwritten;
            }
        }
        if (bDiskFull)
            std::cerr << "ostscan: no room left in " << dir.string() << " after " << cWritten
                      << " items; the export stopped\n";
    }
};

// Lines handed out in order, each batch of them made on every thread at once (an engine
// attached to the scanning one per thread) by make(engine, i, line); the lines are those
// one thread makes. A batch at a time, so that the lines of a large file are never held
// all at once. A line whose making failed is empty.
class ParallelLines {
public:
    using Make = std::function<void(PstClass&, std::size_t, std::string&)>;
    ParallelLines(PstClass& e, std::size_t cLines, Make make, const ItemRunOptions& run)
        : m_e(e), m_cLines(cLines), m_make(std::move(make)), m_run(run) {}
    const std::string& Next() {
        if (m_next == m_end) Fill();
        return m_lines[m_next++ - m_begin];
    }

private:
    static constexpr std::size_t kBatch = 8192;
    void Fill() {
        m_begin = m_next;
        const std::size_t n = std::min(kBatch, m_cLines - m_begin);
        m_lines.assign(n, {});
        // The engines and threads of the batches are made once: attaching them again for
        // every batch cost more than a batch's reading.
        if (!m_run.pReaders && m_cLines > n) {
            m_readers = std::make_unique<ItemReaders>(m_e, m_run);
            m_run.pReaders = m_readers.get();
        }
        RunItemsInParallel(
            m_e, n,
            [this](PstClass& engine, std::size_t i) {
                m_make(engine, m_begin + i, m_lines[i]);
                return true;
            },
            m_run);
        m_end = m_begin + n;
    }
    PstClass& m_e;
    std::size_t m_cLines;
    Make m_make;
    ItemRunOptions m_run;
    std::unique_ptr<ItemReaders> m_readers;
    std::vector<std::string> m_lines;
    std::size_t m_begin = 0, m_next = 0, m_end = 0;
};

// The end of the total line: the export's counts, and what a stop left undone.
void PrintTotalTail(const EmlOut* pEml, std::size_t cUnread) {
    if (pEml) std::cout << "\teml=" << pEml->cWritten << "\tfailed=" << pEml->cFailed;
    if (StopAsked()) {
        std::cout << "\tstopped=1\tunread=" << cUnread;
        if (pEml) std::cout << "\tunwritten=" << pEml->cUnwritten;
    }
    std::cout << '\n';
}

// Folders in the order the lines print them (each before its earlier siblings).
std::vector<std::size_t> TreeOrder(const std::vector<FolderOut>& folders) {
    std::vector<std::size_t> order, stack{0};
    while (!stack.empty()) {
        const std::size_t i = stack.back();
        stack.pop_back();
        order.push_back(i);
        for (std::size_t c : folders[i].children) stack.push_back(c);
    }
    return order;
}

void Print(PstClass& e, const std::vector<FolderOut>& folders, bool summaries, EmlOut* pEml,
           const ItemRunOptions& run) {
    std::size_t cMessages = 0, cUnread = 0;
    const std::vector<std::size_t> order = TreeOrder(folders);
    // The summaries of every message, in printing order, read on every thread.
    std::vector<std::pair<std::size_t, std::uint64_t>> items;  // folder, nid
    if (summaries)
        for (std::size_t f : order)
            for (std::int64_t m : folders[f].messageNodes) items.emplace_back(f, e.m_vecNodes[m].nid);
    ParallelLines lines(
        e, items.size(),
        [&](PstClass& engine, std::size_t i, std::string& line) {
            const MessageSummary* s = engine.GetMessageSummary(items[i].second);
            line.assign("item\t");
            AppendField(line, folders[items[i].first].path);
            line += '\t';
            AppendField(line, s->m_strMessageClass);
            line += '\t';
            AppendField(line, s->m_strSubject);
            line += '\n';
        },
        run);
    for (std::size_t fi : order) {
        const FolderOut& f = folders[fi];
        std::cout << "folder\t" << Field(f.path) << '\t' << f.messages << '\n';
        cMessages += f.messages;
        if (pEml)
            for (std::int64_t m : f.messageNodes) pEml->AddNode(fi, m);
        if (summaries)
            for (std::size_t k = 0; k < f.messageNodes.size(); ++k) {
                // A summary a stop left unread has no line.
                const std::string& line = lines.Next();
                if (line.empty()) ++cUnread;
                std::cout << line;
            }
    }
    if (pEml && !StopAsked()) {
        pEml->pFolders = &folders;
        std::cout.flush();
        pEml->Run(e);
    } else if (pEml) {
        pEml->cUnwritten = pEml->items.size();
    }
    std::cout << "total\tfolders=" << folders.size() << "\tmessages=" << cMessages;
    PrintTotalTail(pEml, cUnread);
}

// Settings as the settings dialog's Auto Detect finds them (the header, then the pages);
// false with a message when the file cannot be recognised.
bool Detect(const std::filesystem::path& file, int& nType, int& nEncoding) {
    const FileDetection d = DetectFileSettings(file);
    using Status = FileDetection::Status;
    switch (d.status) {
        case Status::Ok: break;
        case Status::CannotOpen:
            std::cerr << "ostscan: cannot open " << file << "\n";
            return false;
        case Status::NoHeader:
            std::cerr << "ostscan: Unable to get file information. Please select it manually.\n";
            return false;
        case Status::NoVersion:
            std::cerr << "ostscan: Unable to detect file version, please select file settings "
                         "manually.\n";
            return false;
        case Status::NoEncryption:
            std::cerr << "ostscan: Unable to detect file encryption, please select file settings "
                         "manually.\n";
            return false;
    }
    if (nType == 0) nType = d.nFileType;
    if (nEncoding < 0) nEncoding = d.nCryptSetting;
    // The header could not tell: the values come from the pages.
    if (d.bFromPages) std::fprintf(stderr, "detected\tpages\n");
    // A header found away from the start: the content is shifted (the scan measures it).
    if (!d.bFromPages && d.llAdjustment > 0)
        std::fprintf(stderr, "header\t%lld\n", static_cast<long long>(d.llAdjustment));
    return true;
}

// The threads of a run and the engines they read with: of the source's own kind.
ItemRunOptions ReaderRun(const PstClass& e, const Options& opt) {
    ItemRunOptions run;
    run.nThreads = opt.nThreads;
    if (e.m_nFileType == 1)
        run.makeReader = [] {
            return std::unique_ptr<PstClass>(std::make_unique<Pst32Class>(PstClass::AttachedReaderTag{}));
        };
    return run;
}

// The export's threads: those of ReaderRun, with the boundary seed (--seed, else a random
// one).
ItemRunOptions EmlRun(const PstClass& e, const Options& opt) {
    ItemRunOptions run = ReaderRun(e, opt);
    if (opt.bSeed) {
        run.nBoundarySeed = opt.nSeed;
    } else {
        std::random_device rd;
        run.nBoundarySeed = rd();
    }
    return run;
}

// The save job's host: stopped by SIGINT and SIGTERM, log lines to standard error.
class CSaveHost : public save::ISaveHost {
public:
    bool IsProcessRunning() override { return !StopAsked(); }
    void Status(const std::u16string&) override {}
    void Log(const std::u16string& line) override { std::cerr << "log\t" << Field(line) << '\n'; }
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

// Local midnight of a "YYYY-MM-DD" date (of the day after it with bNextDay) as FILETIME.
std::optional<std::uint64_t> LocalDate(const std::string& text, bool bNextDay) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
        return std::nullopt;
    return save::LocalDayStart(y, m, d + (bNextDay ? 1 : 0));
}

std::string NowStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H-%M-%S", &tm);
    return text;
}

// Runs the save job over the folders: the exit status (1 when it could not start or the
// disk filled, kExitStopped when a signal stopped it); its counts of items not saved and
// saved with damaged parts go into out.
int RunSaveJob(PstClass& e, const Options& opt, save::Format format, bool bNamed,
               std::vector<save::SaveFolder> folders, OutputFacts& out) {
    save::SaveRequest req;
    req.format = format;
    req.outputParent = opt.saveDir;
    // After --snapshot-load the snapshot's own name stands for the file.
    req.strMailboxName = (opt.file.empty() ? opt.snapshotLoad : opt.file).filename().u16string();
    req.strTimeText = opt.stamp.empty() ? NowStamp() : opt.stamp;
    std::string name;
    if (bNamed) {
        for (const char* p = save::FormatName(format); *p; ++p)
            name += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
        req.strTimeText += " " + name;
        std::cerr << "saveformat\t" << name << '\n';
    }
    if (!opt.from.empty()) req.ftFrom = LocalDate(opt.from, false);
    if (!opt.to.empty()) req.ftTo = LocalDate(opt.to, true);
    req.bAttachmentsAsFiles = opt.attachments;
    req.bAllAsEml = opt.allEml;
    req.nThreads = opt.nThreads;
    req.folders = std::move(folders);
    // The writers' temporary files go beside the output, under unique names.
    e.m_pathWorkFolder = opt.saveDir;
    CSaveHost host;
    const save::SaveResult r = save::RunSave(e, req, host);
    std::cout << "save\t" << (bNamed ? "format=" + name + "\t" : std::string()) << "saved=" << r.cSaved << "\tfailed=" << r.cFailed << "\toutside=" << r.cOutsideRange
              << "\tstopped=" << (r.bStopped ? 1 : 0) << "\tdiskfull=" << (r.bDiskFull ? 1 : 0)
              << "\tbodiless=" << r.cWithoutBody << "\tsystem=" << r.cSystemItems << "\tnotreached=" << r.cNotReached
              << '\n'
              << "output\t" << r.outputFolder.string() << '\n';
    out.Add(static_cast<std::uint64_t>(r.cFailed), static_cast<std::uint64_t>(r.cDamaged));
    if (r.bNotStarted || r.bDiskFull) return 1;
    // The job also stops when memory runs out: a failure, not a stop asked for.
    if (r.bStopped) return StopAsked() ? kExitStopped : 1;
    return 0;
}

// The save job once for each form asked for, from the one scan: the first status that is
// not 0 ends the run.
int RunSaveJobs(PstClass& e, const Options& opt, const std::vector<save::SaveFolder>& folders, OutputFacts& out) {
    const std::vector<save::Format> formats = opt.formats.empty() ? std::vector{save::Format::Eml} : opt.formats;
    for (const save::Format format : formats)
        if (const int status = RunSaveJob(e, opt, format, formats.size() > 1, folders, out)) return status;
    return 0;
}

// The save's folders: every folder, or those whose PATH was named.
std::vector<save::SaveFolder> SaveFolders(const std::vector<FolderOut>& folders, const Options& opt) {
    std::vector<save::SaveFolder> out;
    for (std::size_t i : TreeOrder(folders)) {
        const FolderOut& f = folders[i];
        // The top item stands for the file: only the items listed right under it are its
        // own, saved as the window saves them (into the new folder itself).
        if (i == 0 && f.messages == 0) continue;
        if (!opt.saveFolders.empty() &&
            std::find(opt.saveFolders.begin(), opt.saveFolders.end(), Field(f.path)) == opt.saveFolders.end())
            continue;
        save::SaveFolder sf;
        sf.llNode = f.node;
        for (std::size_t j = i; j != 0; j = folders[j].parent)
            sf.path.insert(sf.path.begin(), save::PathStep{folders[j].node, folders[j].name});
        out.push_back(std::move(sf));
    }
    return out;
}

// Deep mode's output: every hit's summary, listed under one "Lost & Found" folder.
int ReportDeep(PstClass& e, const Options& opt, PhaseTimer& timer) {
    // Every hit becomes a grid row; those with a message class or a subject are the
    // messages (the others are folders, attachments and the like).
    // Each hit's summary is read on every thread (see ParallelLines): what it is (none, a
    // row, an item) and, as asked, an item's line and subject.
    enum Kind : std::uint8_t { kNone, kRow, kItem };
    const std::vector<DeepScanHit>& hits = e.m_vecCarvedHeaps;
    // Whether each hit is accounted for by the list, as the Deep worker tells it (bytes, not
    // bits: the threads write their own hits' entries).
    std::vector<std::uint8_t> accounted(hits.size(), 0);
    // Whether each hit looks like an item whose property tree could not be found.
    std::vector<std::uint8_t> lost(hits.size(), 0);
    const bool bSave = !opt.saveDir.empty();
    std::vector<Kind> kinds(hits.size(), kNone);
    std::vector<std::string> lines(opt.summaries ? hits.size() : 0);
    std::vector<std::u16string> subjects(bSave ? hits.size() : 0);
    const std::vector<ItemOutcome> read = RunItemsInParallel(
        e, hits.size(),
        [&](PstClass& engine, std::size_t i) {
            const MessageSummary* s = engine.ReadSummaryAt(hits[i].ib, hits[i].cb);
            accounted[i] = IsAccountedCarvedItem(s);
            if (!s) return true;
            lost[i] = s->m_bTreeLost;
            // The items are those the window's Deep list shows; the other hits (folders,
            // attachments, configuration items) are counted as rows.
            kinds[i] = IsSkippedCarvedItem(*s) ? kRow : kItem;
            if (kinds[i] != kItem) return true;
            if (opt.summaries)
                lines[i] = "item\tLost & Found\t" + Field(s->m_strMessageClass) + '\t' +
                           Field(s->m_strSubject);
            if (bSave) subjects[i] = s->m_strSubject;
            return true;
        },
        ReaderRun(e, opt));
    std::size_t cItems = 0, cRows = 0, cUnread = 0;
    std::vector<save::SaveItem> saveItems;
    // The items in listing order, written as .eml with --eml; the top item and the one
    // folder stand for the folder tree of the other modes.
    std::vector<FolderOut> folders(2);
    folders[1].path = folders[1].name = u"Lost & Found";
    EmlOut eml;
    eml.dir = opt.emlDir;
    for (std::size_t iHit = 0; iHit < hits.size(); ++iHit) {
        if (read[iHit] == ItemOutcome::NotRun) ++cUnread;
        if (kinds[iHit] == kNone) continue;
        ++cRows;
        if (kinds[iHit] != kItem) continue;
        ++cItems;
        eml.AddHit(1, static_cast<std::int64_t>(iHit));
        if (bSave)
            saveItems.push_back({static_cast<std::int64_t>(cItems), -1,
                                 static_cast<std::int64_t>(iHit), std::move(subjects[iHit])});
    }
    timer.Done("summaries");
    // The messages the file's own index lists whose carved heap gave no item are not found
    // after all (a hit whose summary was not read is not held against it).
    if (!StopAsked()) {
        std::vector<bool> listed(hits.size()), lostHits(hits.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            listed[i] = accounted[i] != 0 || read[i] == ItemOutcome::NotRun;
            lostHits[i] = lost[i] != 0;
        }
        NoteDeepListing(e, listed, lostHits);
    }
    std::fprintf(stderr, "heaps\t%zu\trows\t%zu\n", e.m_vecCarvedHeaps.size(), cRows);
    std::cout << "folder\t\t0\nfolder\tLost & Found\t" << cItems << '\n';
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (kinds[i] == kItem) std::cout << lines[i] << '\n';
    const bool bEml = !opt.emlDir.empty();
    if (bEml && !StopAsked()) {
        eml.run = EmlRun(e, opt);
        eml.pFolders = &folders;
        // The writers' temporary files (embedded items) go into the output folder.
        e.m_pathWorkFolder = opt.emlDir;
        std::cout.flush();
        eml.Run(e);
        timer.Done("eml");
    } else if (bEml) {
        eml.cUnwritten = eml.items.size();
    }
    std::cout << "total\tfolders=2\tmessages=" << cItems;
    PrintTotalTail(bEml ? &eml : nullptr, cUnread);
    // As the Deep worker: a scan that ran to its end and found no heap at all says so (an
    // empty mailbox still has the heaps of its folders).
    if (hits.empty() && !StopAsked()) NoteNothingFound(e);
    if (eml.bDiskFull) return 1;
    if (StopAsked()) return kExitStopped;
    OutputFacts outputs;
    outputs.Add(eml.cFailed, eml.cDamaged);
    if (!opt.saveDir.empty()) {
        save::SaveFolder lost;
        lost.path.push_back({-2, u"Lost & Found"});
        lost.items = std::move(saveItems);
        std::vector<save::SaveFolder> saveFolders;
        if (opt.saveFolders.empty() ||
            std::find(opt.saveFolders.begin(), opt.saveFolders.end(), "Lost & Found") != opt.saveFolders.end())
            saveFolders.push_back(std::move(lost));
        if (const int status = RunSaveJobs(e, opt, saveFolders, outputs)) return status;
        timer.Done("save");
    }
    return PrintWarnings(e.m_scanFacts, outputs) ? kExitPartial : 0;
}

// The folder tree of a Standard or Advanced result, with its messages.
// The top item: the first root folder record (nid == nidParent, not 0), with bNeedChild
// the first that has a child (as the Advanced worker takes it); -1 when none.
std::int64_t FindRoot(const PstClass& e, bool bNeedChild = false) {
    for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i) {
        const NodeRecord& r = e.m_vecNodes[i];
        if ((r.nid >> 32) == 0 && r.nid == r.nidParent && r.nid != 0 && (!bNeedChild || r.iFirstChild != kNoLink))
            return static_cast<std::int64_t>(i);
    }
    return -1;
}

// The Advanced worker's fallback top: the first record whose id equals its parent's
// (record 0, the placeholder, qualifies); -1 when none.
std::int64_t FindSelfParent(const PstClass& e) {
    for (std::size_t i = 0; i < e.m_vecNodes.size(); ++i) {
        const NodeRecord& r = e.m_vecNodes[i];
        if ((r.nid >> 32) == 0 && r.nid == r.nidParent) return static_cast<std::int64_t>(i);
    }
    return -1;
}

int ReportTree(PstClass& e, const Options& opt, PhaseTimer& timer, bool bAdvanced) {
    std::int64_t root = FindRoot(e, bAdvanced);
    // As the Advanced worker: without a root that has a child, everything found hangs
    // under "Lost & Found" below the first self-parented record.
    std::int64_t lostFrom = 0;
    if (root < 0 && bAdvanced) lostFrom = root = FindSelfParent(e);
    if (root < 0) {
        std::cout << "total\tfolders=0\tmessages=0" << (opt.emlDir.empty() ? "" : "\teml=0\tfailed=0")
                  << '\n';
        timer.Done("tree");
        return PrintWarnings(e.m_scanFacts) ? kExitPartial : 0;
    }
    unsigned nFolderNumber = 0;
    std::vector<FolderOut> folders(1);
    folders[0].node = root;
    if (root != lostFrom || !bAdvanced) folders = WalkTree(e, root, nFolderNumber);
    if (bAdvanced) AppendLostAndFound(e, folders, nFolderNumber, lostFrom);
    timer.Done("tree");
    EmlOut eml;
    eml.dir = opt.emlDir;
    eml.run = EmlRun(e, opt);
    // The writers' temporary files (embedded items) go into the output folder's own
    // unique names, never into a shared place.
    e.m_pathWorkFolder = opt.emlDir;
    Print(e, folders, opt.summaries, opt.emlDir.empty() ? nullptr : &eml, eml.run);
    timer.Done(!opt.emlDir.empty() ? "eml" : opt.summaries ? "summaries" : "print");
    if (eml.bDiskFull) return 1;
    if (StopAsked()) return kExitStopped;
    OutputFacts outputs;
    outputs.Add(eml.cFailed, eml.cDamaged);
    if (!opt.saveDir.empty()) {
        if (const int status = RunSaveJobs(e, opt, SaveFolders(folders, opt), outputs)) return status;
        timer.Done("save");
    }
    return PrintWarnings(e.m_scanFacts, outputs) ? kExitPartial : 0;
}

// The settings of this run as a snapshot keeps them.
snapshot::Head SnapshotHead(const Options& opt, int nType, int nEncoding) {
    snapshot::Head head;
    std::error_code ec;
    const std::filesystem::path abs = std::filesystem::absolute(opt.file, ec);
    head.ostPath = (ec ? opt.file : abs).string();
    const int mode = opt.mode == "deep" ? 3 : opt.mode == "advanced" ? 2 : 1;
    // The text setting travels with the result: a save after loading writes what the save
    // after the scan wrote.
    head.settings = {nType, nEncoding, opt.align ? 1 : 0, mode, opt.nonEnglish ? 1 : 0, 0};
    return head;
}

// --snapshot-load: the result restored from the snapshot instead of a scan.
int RunFromSnapshot(const Options& opt, PhaseTimer& timer) {
    PlainAppServices services;
    StopOnSignals(services);
    // The block-record file goes where a scan's goes: the temporary folder of the window's
    // rule, named with its fault when it cannot take the file, never another one instead.
    const std::filesystem::path tmpDir = SystemTempFolder();
    int nTempErrno = 0;
    auto loaded = ostscan::LoadSnapshot(opt.snapshotLoad, tmpDir, services, &nTempErrno);
    if (!loaded && StopAsked()) return ScanStopped("snapshot load");
    if (!loaded) return nTempErrno != 0 ? WorkFolderFailed(tmpDir, nTempErrno, WorkFolderUse::SnapshotLoad) : 1;
    struct Remove {
        std::filesystem::path p;
        ~Remove() {
            std::error_code ec2;
            if (!p.empty()) std::filesystem::remove(p, ec2);
        }
    } removeTemp{loaded->blockRecordFile};
    timer.Done("snapshot");
    PstClass& e = *loaded->engine;
    e.m_nCarveThreads = opt.nThreads;
    return loaded->settings.nRecoveryMode == snapshot::kModeDeep ? ReportDeep(e, opt, timer)
                                                                  : ReportTree(e, opt, timer,
                                                                               loaded->settings.nRecoveryMode ==
                                                                                   snapshot::kModeAdvanced);
}

}  // namespace

int main(int argc, char** argv) {
    InstallStopHandlers();
    Options opt;
    std::vector<std::string_view> given;  // the options named, for the checks below
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.starts_with("--")) given.push_back(a);
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        if (a == "--mode") {
            if (!value(opt.mode)) return Usage("--mode needs a value");
        } else if (a == "--type") {
            if (!value(opt.type)) return Usage("--type needs a value");
        } else if (a == "--encoding") {
            if (!value(opt.encoding)) return Usage("--encoding needs a value");
        } else if (a == "--non-english") {
            std::string v;
            if (!value(v) || (v != "on" && v != "off")) return Usage("--non-english: on or off");
            opt.nonEnglish = v == "on";
        } else if (a == "--align") {
            opt.align = true;
        } else if (a == "--summaries") {
            opt.summaries = true;
        } else if (a == "--eml") {
            std::string dir;
            if (!value(dir)) return Usage("--eml needs a folder");
            opt.emlDir = dir;
        } else if (a == "--save") {
            std::string dir;
            if (!value(dir)) return Usage("--save needs a folder");
            opt.saveDir = dir;
        } else if (a == "--format") {
            std::string f;
            if (!value(f)) return Usage("--format needs a value");
            const auto format = save::FormatFromName(f);
            if (!format) return Usage("--format: eml, mbox or msg");
            opt.formats.push_back(*format);
        } else if (a == "--from") {
            if (!value(opt.from) || !LocalDate(opt.from, false)) return Usage("--from needs a date YYYY-MM-DD");
        } else if (a == "--to") {
            if (!value(opt.to) || !LocalDate(opt.to, true)) return Usage("--to needs a date YYYY-MM-DD");
        } else if (a == "--folder") {
            std::string f;
            if (!value(f)) return Usage("--folder needs a path");
            opt.saveFolders.push_back(f);
        } else if (a == "--stamp") {
            if (!value(opt.stamp)) return Usage("--stamp needs a text");
        } else if (a == "--attachments") {
            opt.attachments = true;
        } else if (a == "--all-eml") {
            opt.allEml = true;
        } else if (a == "--threads" || a == "--seed") {
            std::string v;
            if (!value(v)) return Usage("--threads and --seed need a number");
            char* pEnd = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v.c_str(), &pEnd, 10);
            if (v.empty() || *pEnd || errno || n > 0xFFFFFFFFUL || (a == "--threads" && n > 1024))
                return Usage("--threads and --seed need a number (threads at most 1024)");
            if (a == "--threads") {
                opt.nThreads = static_cast<unsigned>(n);
            } else {
                opt.bSeed = true;
                opt.nSeed = static_cast<std::uint32_t>(n);
            }
        } else if (a == "--snapshot-save" || a == "--snapshot-load") {
            std::string snap;
            if (!value(snap)) return Usage("--snapshot-save and --snapshot-load need a file");
            (a == "--snapshot-save" ? opt.snapshotSave : opt.snapshotLoad) = snap;
        } else if (a.starts_with("--")) {
            return Usage("unknown option");
        } else if (opt.file.empty()) {
            opt.file = argv[i];
        } else {
            return Usage("only one file");
        }
    }
    if (!opt.snapshotLoad.empty() && (!opt.file.empty() || !opt.snapshotSave.empty()))
        return Usage("--snapshot-load names its own file and cannot be saved again");
    // Every option is honoured or refused, never silently dropped.
    auto named = [&](std::initializer_list<std::string_view> names) {
        for (std::string_view n : names)
            if (std::find(given.begin(), given.end(), n) != given.end()) return true;
        return false;
    };
    if (!opt.snapshotLoad.empty() && named({"--mode", "--type", "--encoding", "--align", "--non-english"}))
        return Usage("--snapshot-load keeps the snapshot's mode and settings: --mode, --type, --encoding, "
                     "--align and --non-english cannot change them");
    if (opt.mode == "deep" && opt.align)
        return Usage("--align: Deep mode carves the raw bytes wherever they lie and reads no header");
    if (opt.saveDir.empty() && named({"--format", "--from", "--to", "--folder", "--stamp", "--attachments", "--all-eml"}))
        return Usage("--format, --from, --to, --folder, --stamp, --attachments and --all-eml go with --save");
    if (opt.emlDir.empty() && opt.bSeed) return Usage("--seed fixes the boundaries of --eml's files: it needs --eml");
    if (opt.file.empty() && opt.snapshotLoad.empty()) return Usage("no file given");
    std::error_code ecDir;
    if (!opt.emlDir.empty() && !std::filesystem::is_directory(opt.emlDir, ecDir))
        return Usage("--eml: no such folder");
    if (!opt.saveDir.empty() && !std::filesystem::is_directory(opt.saveDir, ecDir))
        return Usage("--save: no such folder");

    int nType = 0;  // 1 ANSI, 2 Unicode
    if (opt.type == "ansi") nType = 1;
    else if (opt.type == "unicode") nType = 2;
    else if (opt.type != "auto") return Usage("--type: auto, ansi or unicode");
    int nEncoding = -1;
    if (opt.encoding == "none") nEncoding = 0;
    else if (opt.encoding == "compressible") nEncoding = 1;
    else if (opt.encoding == "high") nEncoding = 2;
    else if (opt.encoding == "4k") nEncoding = 3;
    else if (opt.encoding != "auto") return Usage("--encoding: auto, none, compressible, high or 4k");

    if (opt.mode != "standard" && opt.mode != "advanced" && opt.mode != "deep")
        return Usage("--mode: standard, advanced or deep");

    // A stop asked while the options were read: no work is begun.
    if (StopAsked()) return ScanStopped(opt.snapshotLoad.empty() ? "scan" : "snapshot load");
    PhaseTimer timer;
    if (!opt.snapshotLoad.empty()) return RunFromSnapshot(opt, timer);
    if ((nType == 0 || nEncoding < 0) && !Detect(opt.file, nType, nEncoding))
        return StopAsked() ? ScanStopped("scan") : 1;
    if (StopAsked()) return ScanStopped("scan");
    timer.Done("detect");

    PlainAppServices services;
    StopOnSignals(services);
    // The engine's class decides the layout and the text width it reads.
    std::unique_ptr<PstClass> engine =
        nType == 1 ? std::make_unique<Pst32Class>() : std::make_unique<PstClass>();
    PstClass& e = *engine;
    e.m_pServices = &services;
    e.m_nFileType = nType;
    e.m_nCryptSetting = nEncoding;
    e.m_bNonEnglishSupport = opt.nonEnglish ? 1 : 0;
    e.m_nCarveThreads = opt.nThreads;  // Deep carves on the --threads threads too
    if (!e.OpenFile(opt.file)) {
        std::cerr << "ostscan: cannot open " << opt.file << "\n";
        return 1;
    }
    auto fail = [&](const char* what) {
        // A stopped scan ends early, which its steps may report as a failure.
        if (StopAsked()) return ScanStopped("scan");
        if (e.m_scanFacts.nWorkFileErrno != 0)
            return WorkFolderFailed(e.m_fileTemp.Path().parent_path(), e.m_scanFacts.nWorkFileErrno);
        std::cerr << "ostscan: " << what
                  << "\nScanning process aborted for selected OST file, select another recovery "
                     "mode or change the OST file type.\n";
        // As the Standard worker's advice: a file cut short, or of the other type.
        if (opt.mode == "standard") PrintIndexUnreadWarnings(e.m_scanFacts, opt.file, nType);
        return 1;
    };
    if (opt.mode == "deep") {
        // No adjustment and no index: every item heap carved from the raw bytes (or, in
        // every encoding and layout, from the blocks found by their trailers), listed
        // under one "Lost & Found" folder with the summary of each.
        try {
            e.CarvePropertyContexts(static_cast<std::uint8_t>(nEncoding));  // kept in the engine
        } catch (const FileError& x) {
            return fail(x.what());
        }
        timer.Done("carve");
        if (StopAsked()) return ScanStopped("scan");
        if (!opt.snapshotSave.empty() &&
            !ostscan::SaveSnapshot(e, SnapshotHead(opt, nType, nEncoding), opt.snapshotSave))
            return 1;
        return ReportDeep(e, opt, timer);
    }
    // As the scan workers: the search with --align; without it a shift measured in the
    // file is read with all the same.
    if (opt.align) {
        e.m_llAdjustment = e.FindAdjustmentFactor();
    } else if (const std::int64_t shift = MeasureShift(e).value_or(0); shift != 0) {
        e.m_llAdjustment = shift;
        std::fprintf(stderr, "shift\t%lld\n", static_cast<long long>(shift));
    }
    const bool bAdvanced = opt.mode == "advanced";
    if (!bAdvanced) {
        if (!e.ReadHeader(static_cast<std::uint8_t>(nEncoding))) return fail("header not readable");
        NoteHeaderFacts(e, opt.file);  // as the Standard worker: a contradicted header is warned of
        timer.Done("header");
        if (!e.LoadNodeBTree()) return fail("node B-tree not readable");
        timer.Done("nodes");
    }

    // The block-record file: a fresh unique name in the temporary folder. Nothing needs its
    // name once it is open, so the name goes at once and the file vanishes with the
    // process however it ends.
    // (Standard mode opens it after the node load, Advanced mode before the page scan.)
    // The temporary folder is the window's: TMPDIR when it names an absolute path, else
    // /tmp. One that cannot take the file (read-only, no folder) is said as its failure.
    const std::filesystem::path tmpDir = SystemTempFolder();
    std::string tmpl =
        (tmpDir / (bAdvanced ? "ostscan-AdvTmp-XXXXXX" : "ostscan-stdTmp-XXXXXX")).string();
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return StopAsked() ? ScanStopped("scan") : WorkFolderFailed(tmpDir, errno != 0 ? errno : EIO);
    close(fd);
    const bool bTempOpen = e.m_fileTemp.Open(tmpl, File::Mode::CreateReadWrite);
    const int openErrno = errno;
    ::unlink(tmpl.c_str());
    if (!bTempOpen)
        return StopAsked() ? ScanStopped("scan") : WorkFolderFailed(tmpDir, openErrno != 0 ? openErrno : EIO);
    if (bAdvanced) {
        // The indexes rebuilt from every intact leaf page; the header is not read.
        try {
            e.ScanAllPages(static_cast<std::uint8_t>(nEncoding));
        } catch (const FileError& x) {
            return fail(x.what());
        }
        timer.Done("pages");
    } else {
        if (!e.LoadBlockBTree()) return fail("block B-tree not readable");
        timer.Done("blocks");
    }
    if (e.LoadNameToIdMap() == -1) return fail("named-property map corrupt");
    timer.Done("namemap");
    e.LinkFolderTree();
    timer.Done("link");
    if (bAdvanced) {
        // Blocks of deleted items that no leaf page lists any more.
        try {
            e.MarkMissingBlocks();
            const std::size_t cMissing = e.m_mapMissingBlocks.size();
            const std::int64_t llBefore = e.m_llBlockRecordCount;
            e.ScanForMissingBlocks();
            std::fprintf(stderr, "missing\t%zu\tfound\t%lld\n", cMissing,
                         static_cast<long long>(e.m_llBlockRecordCount - llBefore));
            // As the scan worker: whether most of what was listed can be read.
            FoundNodesReadable(e);
        } catch (const FileError& x) {
            return fail(x.what());
        }
        timer.Done("missing");
    }
    if (StopAsked()) return ScanStopped("scan");
    // As the scan workers: Standard indexes that reach no folder are a failed scan, and an
    // Advanced page scan that found no page at all points to Deep mode.
    if (!bAdvanced && FindRoot(e) < 0) return fail("no folder reachable");
    // As the Standard worker: what the index lists against what the tree shows.
    if (!bAdvanced) {
        NoteIndexAccount(e, FindRoot(e));
        timer.Done("account");
    }
    if (bAdvanced && e.m_vecNodes.size() <= 1) {
        // As the scan worker: a failed scan, with the warning of a file that holds no
        // mailbox data instead of the advice to search it in Deep mode.
        NoteNothingFound(e);
        std::cerr << "ostscan: no B-tree page found\n";
        if (!e.m_scanFacts.bNoMailboxData)
            std::cerr << "Scanning process found no folders or items in selected OST file, select "
                         "Deep recovery mode to search the whole file for items.\n";
        PrintWarnings(e.m_scanFacts);
        return 1;
    }
    if (!opt.snapshotSave.empty() &&
        !ostscan::SaveSnapshot(e, SnapshotHead(opt, nType, nEncoding), opt.snapshotSave))
        return 1;
    return ReportTree(e, opt, timer, bAdvanced);
}
