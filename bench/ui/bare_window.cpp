// The peer of uibench's start-up figure: a bare Qt Widgets program showing one empty window. It links
// Qt Widgets and nothing else, so that it loads what every Qt program must load and no more.
// With --chinese-label the window also shows one label in Chinese: what any window with Chinese text
// pays (fontconfig's configuration, the CJK font opened, the first layout), for comparison.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include <cstring>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(456, 265);
    if (argc > 1 && std::strcmp(argv[1], "--chinese-label") == 0)
        (new QLabel(QStringLiteral("监视路径1"), &window))->setGeometry(8, 12, 65, 13);
    window.show();
    return app.exec();
}
