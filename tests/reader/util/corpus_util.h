#pragma once
// Room tests/reader/util/: helpers shared by the reader tests.
// The rows of the sample-file manifest that the reader tests use.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

struct CorpusFile {
    std::filesystem::path path;
    std::string variant, crypt, pffItems, peerError;
    int nPffItems = 0;  // items pffexport writes, all kinds summed
};

// The build's corpus folder, or QV_CORPUS_DIR from the environment (a worktree that
// does not sit beside the shared folder).
inline std::filesystem::path CorpusDir() {
    if (const char* p = std::getenv("QV_CORPUS_DIR"); p && *p) return p;
    return QV_CORPUS_DIR;
}

// The manifest's files of one variant ("Unicode" or "ANSI") that are present.
inline std::vector<CorpusFile> CorpusFiles(const std::string& variant) {
    std::vector<CorpusFile> out;
    std::ifstream in(CorpusDir() / "MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> col;
        std::stringstream ss(line);
        std::string c;
        while (std::getline(ss, c, '\t')) col.push_back(c);
        if (col.size() < 13 || col[8] != variant) continue;
        CorpusFile f;
        f.path = CorpusDir() / col[0];
        f.variant = col[8];
        f.crypt = col[10];
        f.pffItems = col[12];
        if (col.size() > 18) f.peerError = col[18];
        // "Appointment=9,Contact=9,Message=41": sum the counts.
        std::stringstream items(f.pffItems);
        std::string kv;
        while (std::getline(items, kv, ',')) {
            auto eq = kv.find('=');
            if (eq != std::string::npos) f.nPffItems += std::stoi(kv.substr(eq + 1));
        }
        if (std::filesystem::exists(f.path)) out.push_back(f);
    }
    return out;
}

// The whole content of a file (empty when it cannot be read).
inline std::vector<std::uint8_t> ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<CorpusFile> UnicodeCorpusFiles() { return CorpusFiles("Unicode"); }
inline std::vector<CorpusFile> AnsiCorpusFiles() { return CorpusFiles("ANSI"); }

}  // namespace qvtest
