// Room tests/reader/ndb/: tests of the node and block layer.
// Variant and encoding detection over the real sample files, compared with the manifest;
// the detection that falls back on the pages changes nothing for a file its header tells.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reader/util/corpus_util.h"
#include "reader/PstClass.h"
#include "reader/ansi/Pst32Class.h"
#include "reader/recovery/layout_detect.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {
struct CorpusDetectRow { std::string file, variant, crypt; };

std::vector<CorpusDetectRow> ReadManifest(const fs::path& dir) {
    std::vector<CorpusDetectRow> rows;
    std::ifstream in(dir / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> cols;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) cols.push_back(c);
        if (cols.size() >= 10) rows.push_back({cols[0], cols[8], cols[9]});
    }
    return rows;
}
}  // namespace

TEST(Corpus, DetectionMatchesTheManifest) {
    const fs::path dir = qvtest::CorpusDir();
    if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no sample files here";
    int checked = 0;
    for (const auto& row : ReadManifest(dir)) {
        const fs::path path = dir / row.file;
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(row.file);
        PstClass e;
        ASSERT_EQ(e.OpenFile(path), 1);
        int version = e.DetectFileVersion();
        int expected = row.variant == "ANSI" ? 0 : row.variant == "Unicode" ? 1 : -1;
        EXPECT_EQ(version, expected);
        if (version >= 0 && !row.crypt.empty()) {
            EXPECT_EQ(e.DetectCryptMethod(version), std::stoi(row.crypt));
        }
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

// Every sample file the header detects is detected from it as before, whatever the pages
// say, and no scan moves its content: the shift measured in it is 0 for the engine of its
// kind, so every mode lists and reads it as it always has.
TEST(Corpus, HeaderDetectionStandsAndNoSampleIsShifted) {
    const fs::path dir = qvtest::CorpusDir();
    if (!fs::exists(dir / "MANIFEST.tsv")) GTEST_SKIP() << "no sample files here";
    int checked = 0;
    for (const auto& row : ReadManifest(dir)) {
        const fs::path path = dir / row.file;
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(row.file);
        // What the header alone answers.
        PstClass old;
        ASSERT_EQ(old.OpenFile(path), 1);
        if (old.IsValidHeader() != 1) continue;
        const int version = old.DetectFileVersion();
        if (version != 0 && version != 1) continue;
        const std::uint8_t crypt = old.DetectCryptMethod(version);
        if (crypt > 3) continue;

        const FileDetection d = DetectFileSettings(path);
        EXPECT_EQ(d.status, FileDetection::Status::Ok);
        EXPECT_FALSE(d.bFromPages);
        EXPECT_EQ(d.nFileType, version == 1 ? 2 : 1);
        EXPECT_EQ(d.nCryptSetting, crypt);

        auto e = version == 0 ? std::unique_ptr<PstClass>(std::make_unique<Pst32Class>())
                              : std::make_unique<PstClass>();
        ASSERT_EQ(e->OpenFile(path), 1);
        e->m_nCryptSetting = crypt;
        EXPECT_EQ(MeasureShift(*e).value_or(0), 0);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}
