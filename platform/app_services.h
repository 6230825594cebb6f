#pragma once
// What the engine needs of the application: the process-running flag its long loops
// poll, the progress bar, and notices (the B-tree failures). The user interface
// implements it; tests and the bench use PlainAppServices.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qv {

enum class NoticeKind { Information, Warning };

class AppServices {
public:
    virtual ~AppServices() = default;
    // Non-zero while the job runs; 0 once the user has stopped it.
    virtual int IsProcessRunning() const = 0;
    // Whether the user has stopped the job under way. Reads that may run long (a value
    // spread over many blocks) end on it; unlike IsProcessRunning it is false when no job
    // runs (a preview).
    virtual bool IsStopRequested() const { return false; }
    // The two progress messages: range (position back to 0) and position (<= 0 ignored).
    virtual void SetProgressRange(std::int64_t lower, std::int64_t upper) = 0;
    virtual void SetProgressPos(std::int64_t pos) = 0;
    // A message box with OK; blocks until answered where there is a user.
    virtual void Notice(NoticeKind kind, const std::u16string& text) = 0;
};

// Plain implementation: a running flag that starts set, and a record of what was sent.
class PlainAppServices : public AppServices {
public:
    int IsProcessRunning() const override { return m_running.load() ? 1 : 0; }
    bool IsStopRequested() const override { return !m_running.load(); }
    void SetProgressRange(std::int64_t lower, std::int64_t upper) override {
        m_rangeLower = lower;
        m_rangeUpper = upper;
        m_pos = 0;
        ++m_rangeCalls;
    }
    void SetProgressPos(std::int64_t pos) override {
        if (pos > 0) m_pos = pos;
        ++m_posCalls;
    }
    void Notice(NoticeKind kind, const std::u16string& text) override {
        std::lock_guard lock(m_mutex);
        m_notices.push_back(text);
    }
    void Stop() { m_running.store(false); }
    void Start() { m_running.store(true); }

    std::atomic<bool> m_running{true};
    std::atomic<std::int64_t> m_rangeLower{0}, m_rangeUpper{0}, m_pos{0};
    std::atomic<int> m_rangeCalls{0}, m_posCalls{0};
    std::mutex m_mutex;
    std::vector<std::u16string> m_notices;
};

}  // namespace qv
