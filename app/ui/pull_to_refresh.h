#pragma once
// Pull-to-refresh on a scroll area: turning the wheel upwards while the area shows its
// top, or dragging its content downwards from the top with the left button, asks for a
// refresh. The gesture only asks; the screen decides what a refresh does and shows.

#include <QElapsedTimer>
#include <QObject>

#include <chrono>
#include <optional>

class QAbstractScrollArea;

namespace ui {

class PullToRefresh : public QObject
{
    Q_OBJECT
public:
    enum class DragFires {
        WhenFarEnough, // as soon as the drag has gone far enough, once per press
        OnRelease,     // when the button is let go while the drag is still far enough
    };

    struct Options
    {
        // Wheel travel past the top, in eighths of a degree: two notches of an ordinary wheel.
        int wheelDistance = 240;
        // Wheel turns further apart than this start a new pull.
        std::chrono::milliseconds wheelWindow{800};
        // Pixels dragged downwards from where the press at the top was.
        int dragDistance = 90;
        DragFires dragFires = DragFires::OnRelease;
    };

    // Watches area's viewport (and, through it, whatever the content does not take);
    // area owns the gesture.
    PullToRefresh(QAbstractScrollArea* area, Options options);

signals:
    void refreshRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool _atTop() const;
    void _reset();

    QAbstractScrollArea* _area;
    const Options _options;
    int _wheelTravel = 0;
    QElapsedTimer _lastWheel;
    std::optional<int> _dragStartY; // global, so that content moving under it does not count
    bool _dragFarEnough = false;
    bool _dragFired = false;
};

} // namespace ui
