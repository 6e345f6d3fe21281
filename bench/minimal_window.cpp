// The yardsticks for start-up time. With no argument: the least a Qt Widgets
// program does to show an empty window of the logger's size. With --caption:
// the same window showing one Traditional Chinese caption in the fonts the
// logger uses, the least any window with such text must do before it shows
// (read the font configuration, load the Ming face, shape the glyphs).

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.setWindowTitle(QStringLiteral("minimal window"));
    w.setFixedSize(766, 506);
    if (argc > 1 && std::strcmp(argv[1], "--caption") == 0) {
        QFont f = w.font();
        f.setFamilies({f.family(), QStringLiteral("AR PL UMing TW")});
        w.setFont(f);
        auto* caption = new QLabel(QStringLiteral("溫 度 曲 線"), &w);
        caption->move(96, 16);
    }
    w.show();
    return app.exec();
}
