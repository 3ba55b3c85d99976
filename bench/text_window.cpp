// A second reference for start-up measurements: the bare window plus the least that any
// start of this application must do. It shows one line of text in the application's
// typeface (so that the font database is read and one face is opened and shaped), and once
// its first frame is painted it sends one https request, as the start screen's version check
// does, before it quits (so that the TLS library is in its peak memory, as in ours).

#include "first_frame.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPaintEvent>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

namespace {

class TextWindow : public QWidget
{
public:
    TextWindow()
    {
        auto* label = new QLabel(QStringLiteral("Verification Your Passcode"), this);
        QFont font(QStringLiteral("Inter"));
        font.setPixelSize(24);
        label->setFont(font);
        (new QVBoxLayout(this))->addWidget(label, 0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_painted) return;
        m_painted = true;
        startup::noteFirstFrame();
        QTimer::singleShot(0, this, [this] {
            // The request is made, which loads TLS; its answer is not waited for.
            m_network.get(QNetworkRequest(QUrl(QStringLiteral("https://127.0.0.1:9/"))));
            QCoreApplication::exit(0);
        });
    }

private:
    bool m_painted = false;
    QNetworkAccessManager m_network;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    TextWindow window;
    window.resize(1354, 740);
    window.show();
    return application.exec();
}
