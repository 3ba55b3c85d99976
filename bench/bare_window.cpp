// The floor for start-up measurements: a bare Qt window of the application's
// minimum size that quits as soon as it has painted its first frame.

#include "first_frame.h"

#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

namespace {

class BareWindow : public QWidget
{
protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_painted) return;
        m_painted = true;
        startup::noteFirstFrame();
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    BareWindow window;
    window.resize(1354, 740);
    window.show();
    return application.exec();
}
