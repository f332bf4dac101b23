#pragma once
// Test helper of the widget suites: what every window of the program shares.

#include <QPoint>
#include <QSize>
#include <QString>
#include <QTest>
#include <QWidget>

// Checks the window's caption, a size fixed at `size`, its place, the minimise and close buttons
// without a maximise button, and the 11-pixel font. On a failure the caller must return too:
//     verifyProgramWindow(...);
//     if (QTest::currentTestFailed())
//         return;
inline void verifyProgramWindow(const QWidget* window, const QString& title, QSize size, QPoint pos)
{
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), title);
    QCOMPARE(window->minimumSize(), size);
    QCOMPARE(window->maximumSize(), size);
    QCOMPARE(window->pos(), pos);
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(window->font().pixelSize(), 11);
}
