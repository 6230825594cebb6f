#pragma once
// TZ set for a scope and restored after it, for tests that check local times.
#include <cstdlib>
#include <ctime>
#include <string>

namespace qvtest {

class TzScope {
public:
    explicit TzScope(const char* tz) {
        if (const char* old = std::getenv("TZ")) m_old = old, m_bHad = true;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~TzScope() {
        if (m_bHad)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    TzScope(const TzScope&) = delete;
    TzScope& operator=(const TzScope&) = delete;

private:
    std::string m_old;
    bool m_bHad = false;
};

}  // namespace qvtest
