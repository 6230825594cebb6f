// Room tests/reader/ndb/: tests of the node and block layer.
// Variant and encoding detection over the real sample files, compared with the manifest.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/reader/util/corpus_util.h"
#include "reader/PstClass.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {
struct Row { std::string file, variant, crypt; };

std::vector<Row> ReadManifest(const fs::path& dir) {
    std::vector<Row> rows;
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
