// Writes a large OST/PST file for benchmarks with the test-file builder.
//
//   qvmakeost --out FILE [--layout ansi|unicode512|unicode4k] [--encoding none|permute|cyclic]
//             [--messages N] [--size-mb M] [--folders F] [--seed S] [--pst]
//             [--heap-ids-at-19] [--max-heap-block BYTES] [--in-memory] [--code-page CP] [--rtf-body]
//             [--rtf-only]
//             [--kind mail|contact|appointment] [--embedded]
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
// --kind contact|appointment: every message is a contact or an appointment instead of a
// mail, with the same body, subject, times and attachments (the body its note or
// description), so that a large one is saved as .vcf or .ics.
//
// The content is deterministic for a given seed: N messages spread over F folders, with
// text bodies sized so that the file comes out near M megabytes, recipients on every
// message and an attachment on every fifth. Each message is made from its own number and
// the seed, one at a time while the file is written to disk, so that memory stays small
// whatever the file's size (--in-memory builds the whole model and file first: the same
// bytes, kept for comparing the two).
//
// --embedded: each such message is kept as the one embedded message (an attachment of
// method 5) of a short mail, the shape of a mail forwarded as an attachment.
//
// --code-page CP (ANSI layout): the bodies take Han characters among their words and are
// stored as 8-bit text of that code page (932, 936, 949, 950, 54936, ...), which each
// message names (0x3FFD); without it the bodies are ASCII as ever.
#include <iconv.h>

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
                 "                 [--code-page CP] [--rtf-body] [--rtf-only] [--kind mail|contact|appointment]\n"
                 "                 [--embedded]\n");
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

// Han characters that the Japanese, Chinese and Korean code pages all hold.
const char16_t* const kHanWords[] = {u"\u65E5\u672C", u"\u4E2D\u6587", u"\u5927\u5C71", u"\u6587\u5B57",
                                     u"\u4E0A\u4E0B", u"\u4EBA\u53E3", u"\u51FA\u5165", u"\u624B\u8DB3"};

// Words with every third a pair of Han characters.
std::u16string HanWords(std::mt19937& rng, std::size_t chars) {
    std::u16string s;
    s.reserve(chars + 16);
    while (s.size() < chars) {
        if (rng() % 3 == 0) {
            s += kHanWords[rng() % (sizeof kHanWords / sizeof *kHanWords)];
        } else {
            const char* w = kWords[rng() % (sizeof kWords / sizeof *kWords)];
            for (const char* p = w; *p; ++p) s.push_back(static_cast<char16_t>(*p));
        }
        s.push_back(rng() % 12 == 0 ? u'\n' : u' ');
    }
    s.resize(chars);
    return s;
}

// Text in a code page through iconv; a character it cannot hold becomes '?'.
std::string Encode(const std::u16string& text, unsigned cp) {
    const std::string name = cp == 54936 ? "GB18030" : cp == 50220 ? "ISO-2022-JP" : cp == 51932 ? "EUC-JP"
                                                                                                  : "CP" + std::to_string(cp);
    iconv_t cd = iconv_open(name.c_str(), "UTF-16LE");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out(text.size() * 4 + 16, '\0');
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(text.data()));
    std::size_t inLeft = text.size() * 2;
    char* o = out.data();
    std::size_t oLeft = out.size();
    while (inLeft > 0 && iconv(cd, &in, &inLeft, &o, &oLeft) == static_cast<std::size_t>(-1) && inLeft >= 2 && oLeft > 0) {
        *o++ = '?';
        --oLeft;
        in += 2;
        inLeft -= 2;
    }
    iconv(cd, nullptr, nullptr, &o, &oLeft);
    iconv_close(cd);
    out.resize(static_cast<std::size_t>(o - out.data()));
    return out;
}

enum class Kind { Mail, Contact, Appointment };

struct Shape {
    std::uint32_t seed = 1;
    bool ansi = false;
    unsigned codePage = 0;  // the bodies' code page; 0: ASCII bodies
    bool embedded = false;
    std::size_t bodyChars = 0, attachBytes = 0;
    bool rtfBody = false;
    bool rtfOnly = false;
    Kind kind = Kind::Mail;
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

// The mail made into an item of the shape's kind, keeping its texts, times and attachments.
Message OfKind(const Shape& sh, Message mail) {
    if (sh.kind == Kind::Mail) return mail;
    Message item;
    if (sh.kind == Kind::Contact) {
        ContactInfo c;
        c.displayName = mail.subject;
        c.givenName = u"Given";
        c.surname = u"Surname";
        c.email1 = u"contact@example.com";
        item = Contact(c);
    } else {
        AppointmentInfo a;
        a.subject = mail.subject;
        a.location = u"Room 1";
        a.start = mail.submitTime;
        a.end = mail.submitTime + 10000000ull * 3600;
        item = Appointment(a);
    }
    item.body = std::move(mail.body);
    item.attachments = std::move(mail.attachments);
    item.creationTime = mail.submitTime;
    return item;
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
    if (sh.codePage) {
        const std::u16string body = HanWords(rng, sh.bodyChars / 2 + rng() % (sh.bodyChars + 1));
        msg.props.push_back(PString8(0x1000, Encode(body, sh.codePage)));
        msg.props.push_back(PInt32(0x3FFD, static_cast<std::int32_t>(sh.codePage)));
    } else {
        msg.body = Words(rng, sh.bodyChars / 2 + rng() % (sh.bodyChars + 1));
    }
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
    msg = OfKind(sh, std::move(msg));
    if (!sh.embedded) return msg;
    Message outer = Mail(u"Forwarded: " + msg.subject, u"The message is attached.");
    outer.submitTime = msg.submitTime;
    outer.deliveryTime = msg.deliveryTime;
    outer.recipients = msg.recipients;
    Attachment a;
    a.fileName = msg.subject.substr(0, 40);
    a.embedded = std::make_shared<Message>(std::move(msg));
    outer.attachments.push_back(std::move(a));
    return outer;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out;
    Options opt;
    std::size_t messages = 100000, sizeMb = 1024, folders = 20;
    std::uint32_t seed = 1;
    bool inMemory = false, rtfBody = false, rtfOnly = false, embedded = false;
    unsigned codePage = 0;
    Kind kind = Kind::Mail;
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
        else if (a == "--code-page") codePage = static_cast<unsigned>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--rtf-body") rtfBody = true;
        else if (a == "--rtf-only") rtfOnly = true;
        else if (a == "--kind") {
            const std::string k = next();
            if (k == "mail") kind = Kind::Mail;
            else if (k == "contact") kind = Kind::Contact;
            else if (k == "appointment") kind = Kind::Appointment;
            else return Usage();
        } else if (a == "--embedded") embedded = true;
        else return Usage();
    }
    if (out.empty() || folders == 0) return Usage();
    if (const std::string problem = OptionsProblem(opt); !problem.empty()) {
        std::fprintf(stderr, "qvmakeost: %s; use --encoding none, or --layout ansi or unicode512\n",
                     problem.c_str());
        return 2;
    }
    if (codePage && (opt.layout != Layout::Ansi || Encode(u"a", codePage) != "a")) {
        std::fprintf(stderr, "qvmakeost: --code-page needs --layout ansi and a code page iconv knows\n");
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
    sh.embedded = embedded;
    sh.codePage = codePage;
    sh.rtfBody = rtfBody;
    sh.rtfOnly = rtfOnly;
    // A third of the words of a code page's bodies take two bytes a character.
    sh.bodyChars = static_cast<std::size_t>(textBytes / (opt.layout == Layout::Ansi ? codePage ? 1.3 : 1 : 2));
    sh.attachBytes = static_cast<std::size_t>(textBytes * 4);
    sh.kind = kind;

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
