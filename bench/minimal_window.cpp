// The yardstick for start-up time: the least a Qt Widgets program does to show
// an empty window of the logger's size.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("minimal window"));
    w.setFixedSize(766, 506);
    w.show();
    return app.exec();
}
