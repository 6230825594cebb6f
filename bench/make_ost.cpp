// Writes a large OST/PST file for benchmarks with the test-file builder.
//
//   qvmakeost --out FILE [--layout ansi|unicode512|unicode4k] [--encoding none|permute|cyclic]
//             [--messages N] [--size-mb M] [--folders F] [--seed S] [--pst]
//             [--heap-ids-at-19] [--max-heap-block BYTES] [--in-memory] [--rtf-body] [--rtf-only]
//
// --rtf-body: each message also carries its body as compressed RTF (an RTF document of the
// same words, compressed), the form a mail client keeps beside the plain text.
// --rtf-only: each message carries its body as compressed RTF alone, with no plain text.
//
// The unicode4k layout takes --encoding none only (its blocks are never encoded): any
// other encoding is refused with status 2 and no file written.
//
// --heap-ids-at-19: in the 4 KB layout, write heap ids with the block index from bit 19 on,
// the form the pff tools read there (the engine reads bit 16); without it pffexport cannot
// read the tables of a large 4 KB file.
//
// --max-heap-block BYTES: heap blocks of at most that many bytes, so that every message
// whose properties take more is a heap over several blocks, listed by an XBLOCK (the
// shape Deep mode joins through the XBLOCK's data blocks).
//
// The content is deterministic for a given seed: N messages spread over F folders, with
// text bodies sized so that the file comes out near M megabytes, recipients on every
// message and an attachment on every fifth. Each message is made from its own number and
// the seed, one at a time while the file is written to disk, so that memory stays small
// whatever the file's size (--in-memory builds the whole model and file first: the same
// bytes, kept for comparing the two).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <random>
#include <string>

#include "tests/fixtures/ost_builder.h"

using namespace qvfix;

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: qvmakeost --out FILE [--layout ansi|unicode512|unicode4k]\n"
                 "                 [--encoding none|permute|cyclic] [--messages N]\n"
                 "                 [--size-mb M] [--folders F] [--seed S] [--pst]\n"
                 "                 [--heap-ids-at-19] [--max-heap-block BYTES] [--in-memory]\n"
                 "                 [--rtf-body] [--rtf-only]\n");
    return 2;
}

const char* const kWords[] = {"meeting", "report", "quarter", "budget", "the", "and", "of",
                              "project", "deadline", "review", "please", "attached", "find",
                              "regards", "team", "update", "schedule", "customer", "order",
                              "invoice", "shipment", "status", "agenda", "minutes", "draft"};

std::u16string Words(std::mt19937& rng, std::size_t chars) {
    std::u16string s;
    s.reserve(chars + 16);
    while (s.size() < chars) {
        const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
        for (const char* p = w; *p; ++p) s.push_back(static_cast<char16_t>(*p));
        s.push_back(rng() % 12 == 0 ? u'\n' : u' ');
    }
    s.resize(chars);
    return s;
}

struct Shape {
    std::uint32_t seed = 1;
    bool ansi = false;
    std::size_t bodyChars = 0, attachBytes = 0;
    bool rtfBody = false;
    bool rtfOnly = false;
};

// The body as an RTF document: its words, a paragraph mark for each line break.
std::string RtfOf(const std::u16string& body) {
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 ";
    rtf.reserve(body.size() + body.size() / 8 + 64);
    for (const char16_t c : body) {
        if (c == u'\n') rtf += "\\par\r\n";
        else rtf.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    rtf += "}";
    return rtf;
}

// Message i (0-based) of the file, from its number and the seed alone.
Message MakeMessage(const Shape& sh, std::size_t i) {
    std::seed_seq seq{sh.seed, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i >> 32)};
    std::mt19937 rng(seq);
    Message msg;
    std::u16string subj = u"Message ";
    for (char c : std::to_string(i + 1)) subj.push_back(static_cast<char16_t>(c));
    subj += u" " + Words(rng, 30);
    msg.subject = subj;
    msg.body = Words(rng, sh.bodyChars / 2 + rng() % (sh.bodyChars + 1));
    if (sh.rtfBody || sh.rtfOnly) msg.rtfCompressed = CompressRtfQuick(RtfOf(msg.body));
    if (sh.rtfOnly) msg.body.clear();
    msg.senderName = u"Sender " + Words(rng, 8);
    msg.senderEmail = u"sender@example.com";
    msg.submitTime = FileTimeFromUnix(1500000000 + static_cast<std::int64_t>(i) * 600);
    msg.deliveryTime = msg.submitTime + 10000000ull * 30;
    msg.recipients.push_back({u"Recipient One", u"one@example.com", u"SMTP", kTo, {}});
    if (i % 3 == 0) msg.recipients.push_back({u"Recipient Two", u"two@example.com", u"SMTP", kCc, {}});
    if (i % 5 == 0) {
        Attachment a;
        a.fileName = u"file.bin";
        a.data.resize(sh.attachBytes / 2 + rng() % (sh.attachBytes + 1));
        for (auto& b : a.data) b = static_cast<std::uint8_t>(rng());
        msg.attachments.push_back(std::move(a));
    }
    return msg;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    Options opt;
    std::size_t messages = 100000, sizeMb = 1024, folders = 20;
    std::uint32_t seed = 1;
    bool inMemory = false, rtfBody = false, rtfOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--out") out = next();
        else if (a == "--layout") {
            const std::string v = next();
            if (v == "ansi") opt.layout = Layout::Ansi;
            else if (v == "unicode512") opt.layout = Layout::Unicode512;
            else if (v == "unicode4k") opt.layout = Layout::Unicode4K;
            else return Usage();
        } else if (a == "--encoding") {
            const std::string v = next();
            if (v == "none") opt.encoding = Encoding::None;
            else if (v == "permute") opt.encoding = Encoding::Permute;
            else if (v == "cyclic") opt.encoding = Encoding::Cyclic;
            else return Usage();
        } else if (a == "--messages") messages = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--size-mb") sizeMb = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--folders") folders = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--seed") seed = static_cast<std::uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--pst") opt.client = Client::Pst;
        else if (a == "--heap-ids-at-19") opt.heapIdBlockAt19 = true;
        else if (a == "--max-heap-block") opt.maxHeapBlock = std::strtoull(next().c_str(), nullptr, 10);
        else if (a == "--in-memory") inMemory = true;
        else if (a == "--rtf-body") rtfBody = true;
        else if (a == "--rtf-only") rtfOnly = true;
        else return Usage();
    }
    if (out.empty() || folders == 0) return Usage();
    if (const std::string problem = OptionsProblem(opt); !problem.empty()) {
        std::fprintf(stderr, "qvmakeost: %s; use --encoding none, or --layout ansi or unicode512\n",
                     problem.c_str());
        return 2;
    }
    if (opt.layout == Layout::Ansi && sizeMb > 1800) {
        std::fprintf(stderr, "ANSI files are limited to 2 GB\n");
        return 2;
    }
    opt.seed = seed;

    const auto t0 = std::chrono::steady_clock::now();
    // Per message: about 1.5 KB of structure, a body, and every fifth an attachment of
    // four times the body's size.
    const double perMessage = messages ? double(sizeMb) * 1048576.0 / double(messages) : 0;
    const double textBytes = std::max(200.0, (perMessage - 1500.0) / 1.8);
    Shape sh;
    sh.seed = seed;
    sh.rtfBody = rtfBody;
    sh.rtfOnly = rtfOnly;
    sh.bodyChars = static_cast<std::size_t>(textBytes / (opt.layout == Layout::Ansi ? 1 : 2));
    sh.attachBytes = static_cast<std::size_t>(textBytes * 4);

    // Message i goes to folder i % F: folder f's j-th message is message j * F + f.
    Model m;
    m.storeName = u"Benchmark mailbox";
    for (std::size_t f = 0; f < folders; ++f) {
        std::u16string name = u"Folder ";
        for (char c : std::to_string(f + 1)) name.push_back(static_cast<char16_t>(c));
        Folder& folder = m.AddFolder(name);
        const std::size_t count = messages / folders + (f < messages % folders ? 1 : 0);
        if (inMemory) {
            for (std::size_t j = 0; j < count; ++j) folder.messages.push_back(MakeMessage(sh, j * folders + f));
        } else {
            folder.generated = count;
            folder.generate = [sh, folders, f](std::size_t j) { return MakeMessage(sh, j * folders + f); };
        }
    }
    if (!inMemory) opt.streamTo = out;
    const auto t1 = std::chrono::steady_clock::now();
    BuiltFile file;
    try {
        file = Build(m, opt);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const auto t2 = std::chrono::steady_clock::now();
    if (inMemory && !file.Write(out)) {
        std::fprintf(stderr, "cannot write %s\n", out.c_str());
        return 1;
    }
    const auto t3 = std::chrono::steady_clock::now();
    auto secs = [](auto a, auto b) { return std::chrono::duration<double>(b - a).count(); };
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(out, ec);
    std::printf("%s: %llu bytes, %zu messages in %zu folders (%s, %s); model %.1fs, build %.1fs, write %.1fs\n",
                out.c_str(), static_cast<unsigned long long>(ec ? 0 : bytes), messages, folders,
                LayoutName(opt.layout), EncodingName(opt.encoding), secs(t0, t1), secs(t1, t2),
                secs(t2, t3));
    return 0;
}
