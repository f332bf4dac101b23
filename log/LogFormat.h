#pragma once
// The lines of the change log. Qt Core only: the watcher's kinds in, the memo's text out.

#include "platform/ChangeRecord.h"
#include "watcher/FileSystemWatcherTypes.h"

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

#include <string>

// The date and time of a log line, in the short date and long time formats of a locale. The
// long time format loses its time-zone part: the log shows the local clock, and a zone name
// would only lengthen every line. now() runs once per logged change, so it keeps the texts of
// the last date and second it formatted; one object belongs to one thread.
class LogStamp {
public:
    explicit LogStamp(const QLocale& locale = QLocale::system());

    QString dateText(QDate date) const;
    QString timeText(QTime time) const;
    // Today's date, then (read separately) the current time, joined by two spaces.
    QString now() const;
    // The same text for a moment read earlier (milliseconds since the epoch, UTC): a kept change's
    // line is drawn again from its time whenever it is shown or saved.
    QString at(qint64 utcMSecs) const;

    const QString& dateFormat() const { return m_dateFormat; }
    const QString& timeFormat() const { return m_timeFormat; }

private:
    // One reading of the local clock: the date or the time of day.
    QDate localDate() const;
    QTime localTime() const;
    // The local clock in milliseconds, as QDateTime::currentDateTime() gives it. The system's
    // local-time rules are asked once per second of the clock instead of at every reading: they
    // change only at whole seconds, and asking them means looking at the time-zone file each time.
    qint64 localMSecs() const;
    qint64 localMSecs(qint64 utc) const;
    static QDate dateOf(qint64 localMSecs);
    static QTime timeOf(qint64 localMSecs);
    QString join(QDate date, QTime time) const;

    QLocale m_locale;
    QString m_dateFormat;
    QString m_timeFormat;
    bool m_timeShowsFraction;

    mutable qint64 m_offsetSecond = 0; // the UTC second m_offset was asked for
    mutable qint64 m_offset = 0;       // local time minus UTC then, in milliseconds
    mutable bool m_haveOffset = false;
    mutable QDate m_lastDate;
    mutable QString m_lastDateText;
    mutable QTime m_lastTime; // a whole second; only while the format shows none finer
    mutable QString m_lastTimeText;
};

// A QLocale time format without its time-zone field ("t", and the longer runs of t): the field goes
// together with brackets that enclose only it and with the blank that separated it from the rest.
// Quoted literals are kept as they are.
QString stripTimeZone(const QString& timeFormat);

// A name as the log shows it: decoded from the locale's 8-bit encoding, with every character that
// could break or forge a line escaped: "\n", "\r", "\t", "\\" for the backslash itself (except on
// Windows, where it separates the folders and no name holds one), "\xNN"
// for the other control characters and DEL, "\uNNNN" for the C1 controls, the Unicode line and
// paragraph separators and the two characters a text document takes as frame breaks. A byte that
// is no character of the encoding shows as "\xNN" too, so that different names never look alike.
QString logName(const std::string& name);

// The label of a change in its first line (" 新  建: " and so on); empty for any other value.
QString logLabel(TFileOperation op);

// The log text of one change: one line, two for a rename, joined by '\n' and without a final line
// break. stamp is LogStamp::now(). Empty for a kind outside the four.
QString changeLogText(TFileOperation op, const QString& stamp, const std::string& name1, const std::string& name2);

// The line that marks changes lost by the system for the folder `dir` (the watched folder, or a
// subfolder that could not be watched). With `count` (a foOverflow's FileName2, decimal) dir is the
// first of that many folders that could not be watched: one line for all of them.
QString overflowLogText(const QString& stamp, const std::string& dir, const std::string& count = {});

// The line that marks the end of a watch that stopped by itself (its wait failed or its handler
// threw): no change of `dir` (the watched folder) is recorded from here on.
QString stoppedLogText(const QString& stamp, const std::string& dir);

// The line that names the folders left out of a watch (a foLeftOut's FileName1, '\0' between two;
// at most the first LeftOutNamesShown, then how many in all) because they hold the kernel's pseudo
// file systems.
QString leftOutLogText(const QString& stamp, const std::string& folders, const std::string& count = {});
constexpr int LeftOutNamesShown = 5;

// The line that stands for the changes inside `folder` (a foNotShown's FileName1) that the user may
// not look into and are therefore not named: `count` of them (its FileName2, decimal).
QString notShownLogText(const QString& stamp, const std::string& folder, const std::string& count);

// What a change line gains when the programs behind changes are named: "进程: 1234 touch", the pid
// alone when the process could not be read for sure ("进程: 1234"), "进程: 未知" when the system did
// not say; own: the change is this program's own (its settings, a saved log), marked "（本程序）".
// Appended to a change's text (changeLogText), after the three blanks that end its line, or after
// three more on a rename's second line.
QString programLogSuffix(TFileOperation op, const ChangeProgram& program, bool own);
// The program's executable file, shown over its line (the line has no room for it); empty when it
// could not be read for sure.
QString programToolTip(const ChangeProgram& program);

// The line that says why the programs behind changes are not named although that was asked for
// (a foProgramsUnnamed: FileName2 holds the reason's number); the watch goes on without them.
QString programsUnnamedLogText(const QString& stamp, const std::string& reason);
