#pragma once
// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
// What the progress bar shows, apart from the widget: the range and position messages of
// the workers and the engine, and the marquee that runs until a real range arrives.
// Ranges are 64-bit (file offsets of large files); the widget's int range is reached by
// a shift, so a bar over a 6 GB file still moves from start to end.
#include <cstdint>

namespace qv::ui {

class CProgressModel {
public:
    static constexpr std::int64_t kMarqueeMax = 1000;

    // A new range; the position goes back to its start.
    void SetRange(std::int64_t lower, std::int64_t upper);
    // Positions of 0 or below leave the bar as it is.
    void SetPos(std::int64_t pos);
    // One marquee step: 0, 1, ..., 999, 1000, then 0 again (range 0..1000).
    void Tick();

    std::int64_t Lower() const { return m_lower; }
    std::int64_t Upper() const { return m_upper; }
    std::int64_t Pos() const { return m_pos; }

    // The same values scaled into the widget's int range.
    int WidgetLower() const { return Scale(m_lower); }
    int WidgetUpper() const { return Scale(m_upper); }
    int WidgetPos() const { return Scale(m_pos); }

private:
    int Scale(std::int64_t v) const;
    std::int64_t m_lower = 0;
    std::int64_t m_upper = 100;
    std::int64_t m_pos = 0;
    int m_shift = 0;
};

}  // namespace qv::ui
