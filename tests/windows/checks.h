// The tally of the Windows lane's client programs: one line per check, and the summary line
// that scripts/wine-clients reads.
#pragma once

#include <sorvik/efp_error.h>

#include <cstdio>

class CChecks {
  public:
    // Unbuffered, so that the lines before a crash still reach the lane's log.
    CChecks() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

    bool Check(bool passed, const char* what) {
        std::printf("%s %s\n", passed ? "ok    " : "FAILED", what);
        ++(passed ? m_passed : m_failed);
        return passed;
    }
    // A method's result code, named when it is not success.
    bool CheckCode(long result, const char* what) {
        if (result != 0)
            std::printf("       %s: %s (%ld)\n", what, EfpErrorName(static_cast<int>(result)),
                        result);
        return Check(result == 0, what);
    }
    int Finish() const {
        std::printf("%d passed, %d failed\n", m_passed, m_failed);
        return m_failed == 0 ? 0 : 1;
    }

  private:
    int m_passed = 0;
    int m_failed = 0;
};
