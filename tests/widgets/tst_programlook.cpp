// What the whole application shares, on real widgets (offscreen): Qt's texts in Chinese, the skin
// under a dark desktop palette, the program's icon, Qt's settings kept off the disk, and the choice of
// display protocol.
#include "widgets/DisplayChoice.h"
#include "widgets/Messages.h"
#include "widgets/ProgramLook.h"
#include "widgets/QtSettingsOffDisk.h"
#include "widgets/WindowLook.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImageReader>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

// A palette as a dark desktop theme hands it to the application.
QPalette darkDesktopPalette()
{
    QPalette p;
    for (QPalette::ColorRole role :
         {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase, QPalette::Mid, QPalette::Dark})
        p.setColor(role, QColor("#202020"));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(role, QColor("#e0e0e0"));
    return p;
}

// The colour of the pixel at `at` in `widget` as it paints itself.
QColor pixelOf(QWidget* widget, QPoint at)
{
    return widget->grab().toImage().pixelColor(at);
}

QStringList buttonTexts(QWidget* dialog)
{
    QStringList texts;
    for (QAbstractButton* b : dialog->findChildren<QAbstractButton*>())
        if (!b->text().isEmpty())
            texts << b->text();
    return texts;
}

} // namespace

class TstProgramLook : public QObject {
    Q_OBJECT
private slots:
    // First: Qt settles where its settings file lies at the first file dialog.
    void qtSettingsStayOffDisk();
    void qtTextsInChinese();
    void skinUnderDarkDesktop();
    void programIcon();
    void windowFontNamesInstalledFamilies();
    void displayChoice_data();
    void displayChoice();
};

void TstProgramLook::qtTextsInChinese()
{
    QVERIFY(installChineseQtTexts());

    // A message box's one button.
    QString okText;
    QTimer::singleShot(0, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY(box);
        okText = box->button(QMessageBox::Ok)->text();
        box->button(QMessageBox::Ok)->click();
    });
    showMessage(QStringLiteral("请选择监视路径!"));
    QCOMPARE(okText, QStringLiteral("确定"));

    // The save dialog and folder picker are Qt's own file dialogs.
    QFileDialog save;
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.show();
    const QStringList texts = buttonTexts(&save);
    QVERIFY2(texts.contains(QStringLiteral("取消")), qPrintable(texts.join(u'|')));
    QVERIFY2(texts.filter(QStringLiteral("保存")).size() == 1, qPrintable(texts.join(u'|')));
    for (const char* english : {"Save", "Cancel", "Open"})
        QVERIFY2(!texts.join(u'|').contains(QLatin1String(english)), qPrintable(texts.join(u'|')));
    save.hide();
}

void TstProgramLook::skinUnderDarkDesktop()
{
    QApplication::setPalette(darkDesktopPalette());
    applyProgramLook();
    auto restore = qScopeGuard([] { qApp->setStyleSheet(QString()); });

    // A box and a log with both scroll bars: every surface in the skin's light colours.
    QMessageBox box;
    box.setText(QStringLiteral("还没有记录，你希望保存为空白文件？"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(pixelOf(&box, QPoint(2, 2)), QColor("#f6f1e7"));
    QAbstractButton* ok = box.button(QMessageBox::Ok);
    QVERIFY(ok);
    QVERIFY(pixelOf(ok, QPoint(ok->width() / 2, 2)).lightness() > 200);

    QPlainTextEdit memo;
    memo.resize(369, 161);
    memo.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.setPlainText(QString(400, u'x') + QString(40, u'\n'));
    memo.show();
    QVERIFY(QTest::qWaitForWindowExposed(&memo));
    QCOMPARE(pixelOf(memo.viewport(), QPoint(300, 100)), QColor("#ffffff"));
    for (QScrollBar* bar : {memo.verticalScrollBar(), memo.horizontalScrollBar()}) {
        // The groove at the far end from the handle, which sits at the start.
        const QPoint groove(bar->width() - 2, bar->height() - 2);
        QCOMPARE(pixelOf(bar, groove), QColor("#efe6d2"));
    }
}

void TstProgramLook::qtSettingsStayOffDisk()
{
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    const QString written = config.filePath("QtProject.conf");

    // Unchecked, a file dialog keeps its history in the user's QtProject.conf when it goes.
    std::make_unique<QFileDialog>().reset();
    QVERIFY2(QFile::exists(written), "the control failed: Qt wrote no settings file");
    QVERIFY(QFile::remove(written));

    keepQtSettingsOffDisk();
    {
        QFileDialog dialog;
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setDirectory(config.path());
        dialog.show();
    }
    QCOMPARE(QDir(config.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void TstProgramLook::programIcon()
{
    const QIcon icon = ::programIcon();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes(), QList<QSize>{QSize(32, 32)});
    // The resource's own picture, pixel for pixel (compared premultiplied, as a pixmap holds it).
    QImageReader reader(QStringLiteral(":/MAINICON"));
    const QImage expected = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QVERIFY2(!expected.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), expected);
}

void TstProgramLook::windowFontNamesInstalledFamilies()
{
    const QStringList both{QStringLiteral("MS Sans Serif"), QStringLiteral("WenQuanYi Micro Hei")};
    const QStringList installed = QFontDatabase::families();
    const QStringList families = programFontFamilies();
    QVERIFY(!families.isEmpty());
    if (families != both)
        for (const QString& family : families)
            QVERIFY2(installed.contains(family, Qt::CaseInsensitive), qPrintable(family));

    // The same face and the same pixels as when both families were named.
    const QString text = QStringLiteral("监视路径1 /home/用户/Downloads (x86)");
    QWidget named, window;
    QFont all = named.font();
    all.setFamilies(both);
    all.setPixelSize(11);
    named.setFont(all);
    setUpProgramWindow(&window, QSize(300, 20), QPoint(0, 0));
    named.setFixedSize(window.size());
    QCOMPARE(QFontInfo(window.font()).family(), QFontInfo(named.font()).family());
    QLabel namedText(text, &named), windowText(text, &window);
    namedText.resize(window.size());
    windowText.resize(window.size());
    QCOMPARE(windowText.grab().toImage(), namedText.grab().toImage());
}

void TstProgramLook::displayChoice_data()
{
    QTest::addColumn<QByteArray>("qpa");
    QTest::addColumn<QByteArray>("wayland");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QByteArray>("x11");
    QTest::addColumn<bool>("preferX11");
    QTest::newRow("Wayland with XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << true;
    QTest::newRow("Wayland session type only")
        << QByteArray() << QByteArray() << QByteArray("wayland") << QByteArray(":1") << true;
    QTest::newRow("Wayland without XWayland")
        << QByteArray() << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray() << false;
    QTest::newRow("the user's own choice")
        << QByteArray("wayland") << QByteArray("wayland-0") << QByteArray("wayland") << QByteArray(":0") << false;
    QTest::newRow("X11 session") << QByteArray() << QByteArray() << QByteArray("x11") << QByteArray(":0") << false;
    QTest::newRow("no session at all") << QByteArray() << QByteArray() << QByteArray() << QByteArray() << false;
    QTest::newRow("empty values count as unset")
        << QByteArray("") << QByteArray("") << QByteArray("") << QByteArray(":0") << false;
}

void TstProgramLook::displayChoice()
{
    QFETCH(QByteArray, qpa);
    QFETCH(QByteArray, wayland);
    QFETCH(QByteArray, session);
    QFETCH(QByteArray, x11);
    QFETCH(bool, preferX11);
    const auto value = [](const QByteArray& v) { return v.isNull() ? nullptr : v.constData(); };
    QCOMPARE(shouldPreferX11(value(qpa), value(wayland), value(session), value(x11)), preferX11);
}

QTEST_MAIN(TstProgramLook)
#include "tst_programlook.moc"
