#include "ui/after_first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

namespace ui {
namespace {

// Watches the application's events only until the first paint in the window: the filter
// is there for the few milliseconds before a frame, not for the application's life.
class FirstPaintWatch : public QObject
{
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> work, std::chrono::milliseconds latest)
        : QObject(widget), m_widget(widget), m_work(std::move(work))
    {
        qApp->installEventFilter(this);
        QTimer::singleShot(latest, this, [this] { fire(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == m_widget->window()) {
            // After the paint has been delivered and the frame put on screen.
            QTimer::singleShot(0, this, [this] { fire(); });
            qApp->removeEventFilter(this);
        }
        return false;
    }

private:
    void fire()
    {
        if (m_fired) return;
        m_fired = true;
        qApp->removeEventFilter(this);
        // The work may close the widget, and this watch with it: it runs from a copy.
        const std::function<void()> work = std::move(m_work);
        deleteLater();
        work();
    }

    QWidget* m_widget; // the parent: this watch goes with it
    std::function<void()> m_work;
    bool m_fired = false;
};

} // namespace

void afterFirstPaint(QWidget* widget, std::function<void()> work, std::chrono::milliseconds latest)
{
    new FirstPaintWatch(widget, std::move(work), latest);
}

} // namespace ui
