// Embedded mail several levels deep in two sample files, written as .eml and read back by
// Python's email package: every level keeps its HTML body, its files and its own embedded
// items, as the peer readers find them. Skipped when the sample files are absent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "items/message_record.h"
#include "reader/PstClass.h"
#include "tests/reader/disk/page_image.h"
#include "tests/reader/util/corpus_util.h"

namespace {

namespace fs = std::filesystem;

// Every part of every .eml in the folder, one line each: nesting depth of the message it
// belongs to, content type, file name, and for an HTML part "html" and its length.
constexpr const char* kWalk = R"(
import os, sys
from email import policy
from email.parser import BytesParser
def walk(msg, depth):
    for p in (msg.iter_parts() if msg.is_multipart() else [msg]):
        t = p.get_content_type()
        extra = ""
        if t == "text/html":
            extra = "html %d" % len(p.get_content())
        print(depth, t, p.get_filename() or "-", extra)
        if t == "message/rfc822":
            walk(p.get_content(), depth + 1)
folder = sys.argv[1]
for name in sorted(os.listdir(folder)):
    with open(os.path.join(folder, name), "rb") as f:
        walk(BytesParser(policy=policy.default).parse(f), 0)
)";

// The part lines of all messages of the sample file; empty when it cannot be opened.
std::set<std::string> PartsOfSample(const fs::path& path) {
    qvtest::OpenedEngine o;
    std::ifstream in(path, std::ios::binary);
    const qvtest::Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!o.Open(bytes, 1)) return {};
    qv::PstClass& e = o.engine;
    e.m_nFileType = 2;
    if (e.LoadNodeBTree() != 1 || e.LoadBlockBTree() != 1 || e.LoadNameToIdMap() == -1) return {};
    e.m_vecNodes = e.BuildFolderTree();
    const fs::path out = o.dir.Path() / "eml";
    fs::create_directories(out);
    fs::create_directories(o.dir.Path() / "work");
    e.m_pathWorkFolder = o.dir.Path() / "work";
    int n = 0;
    for (const qv::NodeRecord& node : e.m_vecNodes) {
        if (qv::PstClass::GetNidType(node.nid) != 4) continue;
        qv::MessageRecord* p = e.ReadMessageWithEntryId(node.nid);
        if (!p) continue;
        const fs::path file = out / (std::to_string(++n) + ".eml");
        e.SaveAsEml(p, file, node.nid, 0, u"");
        e.FreeMessage(p);
    }
    const fs::path report = o.dir.Path() / "parts.txt";
    std::ofstream(o.dir.Path() / "walk.py") << kWalk;
    const std::string cmd = "/usr/bin/python3 '" + (o.dir.Path() / "walk.py").string() + "' '" +
                            out.string() + "' > '" + report.string() + "'";
    if (std::system(cmd.c_str()) != 0) return {};
    std::set<std::string> lines;
    std::ifstream r(report);
    for (std::string line; std::getline(r, line);) lines.insert(line);
    return lines;
}

std::string Joined(const std::set<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(NestedEmbeddedCorpus, EveryLevelKeepsItsBodyFilesAndItems) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    struct Case {
        const char* file;
        std::set<std::string> want;  // lines without the HTML length
    };
    const Case cases[] = {
        // The innermost message (depth 2) has its HTML body and hello.txt.
        {"hughbe__PstReader/Tests/PstReaderTests/Resources/aranetic/process-pst/four_nesting_levels.pst",
         {"1 message/rfc822", "2 text/html", "2 application/octet-stream hello.txt"}},
        // gamma.png two levels down, and the embedded Delta with delta.png below it.
        {"markb-trustifi__pst-extractor/src/__tests__/testdata/alpha-beta-gamma-delta.pst",
         {"0 application/octet-stream alpha.png", "1 application/octet-stream beta.png",
          "2 application/octet-stream gamma.png", "2 message/rfc822",
          "3 application/octet-stream delta.png"}},
    };
    bool bAny = false;
    for (const Case& c : cases) {
        const fs::path path = qvtest::CorpusDir() / c.file;
        if (!fs::exists(path)) continue;
        bAny = true;
        SCOPED_TRACE(c.file);
        const std::set<std::string> lines = PartsOfSample(path);
        ASSERT_FALSE(lines.empty());
        // Compare without file names of nested messages and HTML lengths.
        std::set<std::string> got;
        for (const std::string& l : lines) {
            std::istringstream ss(l);
            std::string depth, type, name;
            ss >> depth >> type >> name;
            got.insert(depth + " " + type + (type == "application/octet-stream" ? " " + name : ""));
            if (type == "text/html") {
                std::string word;
                std::size_t cch = 0;
                ss >> word >> cch;
                EXPECT_GT(cch, 100u) << l;
            }
        }
        for (const std::string& w : c.want) EXPECT_TRUE(got.count(w)) << w << " missing in\n" << Joined(lines);
    }
    if (!bAny) GTEST_SKIP() << "sample files absent";
}

}  // namespace
