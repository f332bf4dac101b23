#pragma once
// Catches what this process writes to stderr while it lives: the program's one-line reports go
// there, and a test reads them back.

#include <cstdio>
#include <string>

#include <unistd.h>

class StderrCapture {
public:
    StderrCapture()
        : m_file(std::tmpfile())
        , m_saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        if (m_file && m_saved >= 0)
            ::dup2(::fileno(m_file), STDERR_FILENO);
    }
    ~StderrCapture()
    {
        restore();
        if (m_file)
            std::fclose(m_file);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts stderr back and returns everything written to it meanwhile.
    std::string text()
    {
        restore();
        std::string all;
        if (!m_file)
            return all;
        std::rewind(m_file);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, m_file)) > 0;)
            all.append(buffer, n);
        return all;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    std::FILE* m_file;
    int m_saved;
};
