// The start-up benchmark's hook into TARVIK_2FA, loaded with LD_PRELOAD by bench/startup.sh,
// so that the shipped program holds no benchmark code and is measured as it is shipped.
// TARVIK_EXIT_AFTER_FIRST_FRAME="1" quits once the first frame of the application is painted;
// an object name, once the first frame of that part of a screen is. The moment of that frame
// goes to TARVIK_FIRST_FRAME_FILE when it is set. Unset, the probe does nothing: the reference
// windows load it too, so that every measured process pays for loading it alike.

#include "first_frame.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace {

// The application's root widget, which the program installs in its window once start-up has
// finished: a frame counts only when it is of the application, not of the empty window.
constexpr char rootClass[] = "app::MyApp";

class FirstFrameProbe : public QObject
{
public:
    FirstFrameProbe(QString awaitedPart, QObject* parent)
        : QObject(parent), m_awaitedPart(std::move(awaitedPart))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The type first: this filter sees every event of the process.
        if (event->type() != QEvent::Paint) return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && awaited(widget)) {
            startup::noteFirstFrame();
            qApp->removeEventFilter(this);
            QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(0); });
        }
        return false;
    }

private:
    // Whether a paint of `widget` is the one the benchmark waits for.
    bool awaited(QWidget* widget) const
    {
        if (!insideRoot(widget)) return false;
        if (m_awaitedPart == QLatin1String("1")) return true;
        for (QWidget* part = widget; part; part = part->parentWidget())
            if (part->objectName() == m_awaitedPart) return true;
        return false;
    }

    static bool insideRoot(QWidget* widget)
    {
        for (QWidget* part = widget; part; part = part->parentWidget())
            if (part->inherits(rootClass)) return true;
        return false;
    }

    QString m_awaitedPart;
};

// Called from the application object's constructor, before the program's own code runs on.
void installProbe()
{
    QString awaitedPart = qEnvironmentVariable("TARVIK_EXIT_AFTER_FIRST_FRAME");
    if (awaitedPart.isEmpty()) return;
    qApp->installEventFilter(new FirstFrameProbe(std::move(awaitedPart), qApp));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
