// The floor of the start-up benchmark: a Qt widgets program that shows an empty main
// window and nothing else.
#include <QApplication>
#include <QMainWindow>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(1000, 560);
    window.show();
    return app.exec();
}
