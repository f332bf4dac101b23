// The peer of uibench's start-up figure: a bare Qt Widgets program showing one empty window. It links
// Qt Widgets and nothing else, so that it loads what every Qt program must load and no more.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare window"));
    window.resize(456, 265);
    window.show();
    return app.exec();
}
