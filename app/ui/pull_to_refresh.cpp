#include "ui/pull_to_refresh.h"

#include <QAbstractScrollArea>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui {

PullToRefresh::PullToRefresh(QAbstractScrollArea* area, Options options)
    : QObject(area), _area(area), _options(options)
{
    area->viewport()->installEventFilter(this);
}

bool PullToRefresh::_atTop() const
{
    const QScrollBar* bar = _area->verticalScrollBar();
    return bar->value() <= bar->minimum();
}

void PullToRefresh::_reset()
{
    _dragStartY.reset();
    _dragFarEnough = false;
    _dragFired = false;
}

bool PullToRefresh::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    const bool gesture = type == QEvent::Wheel || type == QEvent::MouseButtonPress ||
                         type == QEvent::MouseMove || type == QEvent::MouseButtonRelease;
    // The type first: the area is not asked about events of a viewport being torn down.
    if (!gesture || watched != _area->viewport()) return false;
    switch (type) {
    case QEvent::Wheel: {
        const auto* wheel = static_cast<QWheelEvent*>(event);
        // Devices that report only pixels count them twice, about as far as a notch goes.
        const int up =
            wheel->angleDelta().y() != 0 ? wheel->angleDelta().y() : wheel->pixelDelta().y() * 2;
        // Travel is summed while it continues; a pause, a turn downwards or a page that is
        // not at its top starts over.
        if (up <= 0 || !_atTop()) {
            _wheelTravel = 0;
            break;
        }
        if (!_lastWheel.isValid() || _lastWheel.elapsed() > _options.wheelWindow.count())
            _wheelTravel = 0;
        _lastWheel.start();
        _wheelTravel += up;
        if (_wheelTravel >= _options.wheelDistance) {
            _wheelTravel = 0;
            emit refreshRequested();
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        _reset();
        if (mouse->button() == Qt::LeftButton && _atTop())
            _dragStartY = int(mouse->globalPosition().y());
        break;
    }
    case QEvent::MouseMove: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!_dragStartY || !(mouse->buttons() & Qt::LeftButton)) break;
        _dragFarEnough = int(mouse->globalPosition().y()) - *_dragStartY >= _options.dragDistance;
        if (_options.dragFires == DragFires::WhenFarEnough && _dragFarEnough && !_dragFired) {
            _dragFired = true;
            emit refreshRequested();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const bool pulled = _options.dragFires == DragFires::OnRelease && _dragFarEnough;
        _reset();
        if (pulled) emit refreshRequested();
        break;
    }
    default:
        break;
    }
    return false;
}

} // namespace ui
