#pragma once
// Room tests/app/util/: helpers shared by the UI tests.
// A listing host that only keeps the rows a folder listing hands to the grid: never
// stopped, no status, log, progress or preview, every row shown.
#include <optional>
#include <vector>

#include "app/browse/folder_listing_worker.h"

namespace qvuitest {

class RowsListingHost : public qv::ui::IListingHost {
public:
    bool IsProcessRunning() const override { return true; }
    void Status(const QString&) override {}
    void Log(const QString&) override {}
    void SetProgressRange(std::int64_t, std::int64_t) override {}
    void SetProgressPos(std::int64_t) override {}
    void ShowProgress(bool) override {}
    void AppendRows(std::vector<qv::ui::CGridRow> batch) override {
        for (auto& r : batch) rows.push_back(std::move(r));
    }
    qv::ui::CShownRows ShownRows() override { return {static_cast<std::int64_t>(rows.size()), std::nullopt, -1}; }
    void PreviewFirstRow(const qv::ui::CGridRow&, int) override {}

    std::vector<qv::ui::CGridRow> rows;
};

}  // namespace qvuitest
