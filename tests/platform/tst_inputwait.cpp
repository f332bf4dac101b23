// The change sources' wait for their descriptor: a signal that arrives meanwhile does not end it.
#include "platform/linux/InputWait.h"

#include <QTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

std::atomic<int> g_signals{0};
void countSignal(int)
{
    g_signals.fetch_add(1);
}

} // namespace

class TestInputWait : public QObject {
    Q_OBJECT
private slots:
    void signalDoesNotEndTheWait_data();
    void signalDoesNotEndTheWait();
    void timeoutAndHangUp();
};

void TestInputWait::signalDoesNotEndTheWait_data()
{
    QTest::addColumn<int>("timeoutMs");
    QTest::newRow("with a limit") << 10000;
    QTest::newRow("without a limit") << -1;
}

void TestInputWait::signalDoesNotEndTheWait()
{
    QFETCH(int, timeoutMs);
    // A handler without SA_RESTART: poll then fails with EINTR when the signal comes.
    struct sigaction action = {};
    action.sa_handler = countSignal;
    struct sigaction previous = {};
    QCOMPARE(::sigaction(SIGUSR1, &action, &previous), 0);
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    g_signals = 0;
    const pthread_t waiter = ::pthread_self();
    // Signals the waiting thread twice while it waits, then gives it something to read.
    std::atomic<ssize_t> wrote{0};
    std::thread other([&] {
        for (int n = 0; n < 2; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::pthread_kill(waiter, SIGUSR1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wrote = ::write(fds[1], "x", 1);
    });
    const short got = waitForInput(fds[0], timeoutMs);
    other.join();
    QCOMPARE(wrote.load(), ssize_t(1));
    QCOMPARE(g_signals.load(), 2);
    QVERIFY(got & POLLIN);
    ::close(fds[0]);
    ::close(fds[1]);
    ::sigaction(SIGUSR1, &previous, nullptr);
}

void TestInputWait::timeoutAndHangUp()
{
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    QCOMPARE(waitForInput(fds[0], 20), short(0));
    QCOMPARE(waitForInput(-1, 20), short(0));
    ::close(fds[1]);
    QVERIFY(waitForInput(fds[0], 1000) & POLLHUP);
    ::close(fds[0]);
}

QTEST_GUILESS_MAIN(TestInputWait)
#include "tst_inputwait.moc"
