#pragma once
// What the saved-file tests share: a save host that only runs, and the readers' answers
// ("<key>\t<value>" a line) as a map.
#include <cstdint>
#include <map>
#include <string>

#include "writers/save/save_job.h"

namespace qvw {

struct QuietSaveHost : qv::save::ISaveHost {
    bool IsProcessRunning() override { return true; }
    void Status(const std::u16string&) override {}
    void Log(const std::u16string&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
};

// Each line's text before its first tab, mapped to the rest; lines without a tab are
// passed over.
inline std::map<std::string, std::string> TabLines(const std::string& text) {
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find('\n', i);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(i, end - i);
        const auto tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
        i = end + 1;
    }
    return out;
}

}  // namespace qvw
