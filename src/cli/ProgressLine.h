/*
 * Redraws a counter in place by starting each output with '\r', and closes the line with a line
 * break when it finishes or is destroyed.
 */
#pragma once

#include <QElapsedTimer>
#include <QTextStream>

#include <cstdint>

// A "done / total" line on a terminal, redrawn at most every 100 ms.
class ProgressLine
{
public:
    ProgressLine(QTextStream &err, bool enabled) : m_err(err), m_enabled(enabled) {}
    ProgressLine(const ProgressLine &) = delete;
    ProgressLine &operator=(const ProgressLine &) = delete;
    ProgressLine(ProgressLine &&) = delete;
    ProgressLine &operator=(ProgressLine &&) = delete;
    ~ProgressLine() { Finish(); }

    void Update(std::int64_t done, std::int64_t total)
    {
        // The first call and one with done >= total pass the time limit: 40 ms after the last
        // drawing, 5 of 10 is skipped but 10 of 10 is drawn.
        if (!m_enabled || (m_shown && done < total && m_timer.elapsed() < 100)) {
            return;
        }
        m_err << '\r' << done << " / " << total << " Dateien" << Qt::flush;
        m_shown = true;
        m_timer.start();
    }

    // May be called before the destructor does so again: clearing the flag keeps the second call
    // from adding another line break.
    void Finish()
    {
        if (m_shown) {
            m_err << '\n' << Qt::flush;
            m_shown = false;
        }
    }

private:
    QTextStream &m_err;
    bool m_enabled;
    bool m_shown = false;
    QElapsedTimer m_timer;
};
