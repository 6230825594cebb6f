// Room app/shell/: application, main frame, ribbon, notifier, job state, work folder, UI services.
#include "app/shell/progress_model.h"

#include <algorithm>
#include <limits>

namespace qv::ui {

void CProgressModel::SetRange(std::int64_t lower, std::int64_t upper) {
    m_lower = lower;
    m_upper = upper;
    m_pos = 0;
    // Shift right until both bounds fit in an int (arithmetic shift keeps the sign).
    m_shift = 0;
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    constexpr std::int64_t kMin = std::numeric_limits<int>::min();
    while (m_shift < 62 && ((lower >> m_shift) > kMax || (lower >> m_shift) < kMin ||
                            (upper >> m_shift) > kMax || (upper >> m_shift) < kMin))
        ++m_shift;
}

void CProgressModel::SetPos(std::int64_t pos) {
    if (pos > 0) m_pos = pos;
}

void CProgressModel::Tick() {
    if (m_pos < 0) return;
    if (m_pos == kMarqueeMax) {
        SetRange(0, kMarqueeMax);
    } else if (m_pos < kMarqueeMax) {
        ++m_pos;
    }
}

int CProgressModel::Scale(std::int64_t v) const {
    v >>= m_shift;
    constexpr std::int64_t kMax = std::numeric_limits<int>::max();
    constexpr std::int64_t kMin = std::numeric_limits<int>::min();
    return static_cast<int>(std::clamp(v, kMin, kMax));
}

}  // namespace qv::ui
