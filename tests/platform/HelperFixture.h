#pragma once
// The privileged helper run as a real process over a real socket, as the window runs it: the test
// holds the window's end, writes requests, reads frames and waits for the helper to end.

#include "platform/linux/helper/HelperProtocol.h"

#include <QTest>

#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

class HelperFixture {
public:
    HelperFixture() = default;
    HelperFixture(const HelperFixture&) = delete;
    HelperFixture& operator=(const HelperFixture&) = delete;
    ~HelperFixture()
    {
        closeChannel();
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts argv with the socket as stdin and stdout, and `extraEnv` ("NAME=value") added to this
    // process's environment, less any PKEXEC_UID of its own.
    bool start(std::vector<std::string> argv, const std::vector<std::string>& extraEnv = {})
    {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pair[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, pair[1], STDOUT_FILENO);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            if (std::strncmp(*e, "PKEXEC_UID=", 11) != 0)
                env.emplace_back(*e);
        }
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(pair[1]);
        m_fd = pair[0];
        return rc == 0;
    }

    pid_t pid() const { return m_pid; }

    bool send(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Sends bytes with `fds` on their first byte, as the window sends a request with its folder.
    bool send(const std::string& bytes, const std::vector<int>& fds)
    {
        if (fds.empty())
            return send(bytes);
        iovec iov{const_cast<char*>(bytes.data()), bytes.size()};
        std::vector<char> control(CMSG_SPACE(fds.size() * sizeof(int)));
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control.data();
        msg.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(fds.size() * sizeof(int));
        std::memcpy(CMSG_DATA(c), fds.data(), fds.size() * sizeof(int));
        return ::sendmsg(m_fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }

    // Nothing more is written; the helper reads the end of its input.
    void finishWriting() { ::shutdown(m_fd, SHUT_WR); }

    // The window lets go.
    void closeChannel()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // The next frame within timeoutMs; none at the end of the stream, a broken one or the time-out.
    std::optional<HelperProtocol::Frame> next(int timeoutMs = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (std::optional<HelperProtocol::Frame> f = m_reader.next())
                return f;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{m_fd, POLLIN, 0};
            if (m_reader.broken() || left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0)
                return std::nullopt;
            char buffer[65536];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            m_reader.feed(buffer, std::size_t(n));
        }
    }

    // Reads until a Ready frame; false if anything else came first.
    bool waitReady()
    {
        std::optional<HelperProtocol::Frame> f = next();
        return f && f->type == HelperProtocol::FrameType::Ready;
    }

    // The helper's wait status once it ends within timeoutMs; -1 if it is still running.
    int waitEnd(int timeoutMs = 5000)
    {
        for (int waited = 0; m_pid > 0; waited += 10) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return status;
            }
            if (waited >= timeoutMs)
                return -1;
            ::usleep(10000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
    HelperProtocol::FrameReader m_reader;
};
