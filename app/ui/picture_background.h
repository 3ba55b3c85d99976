#pragma once
// A picture that covers an area, as the background of a page: scaled to fill it without
// stretching, centred and cut at the edges, with an optional veil over it. The result is
// made in device pixels (the area's size times the device pixel ratio), so it is as sharp
// on a HiDPI screen as on an ordinary one, and it is kept until the size or the ratio
// changes: a repaint is one pixmap draw.

#include <QColor>
#include <QFuture>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

class QPainter;
class QWidget;

namespace ui {

class PictureBackground
{
public:
    // `resource` names the picture (e.g. ":/assets/images/sky_bg.jpeg"); `veil`, when
    // valid, is laid over it; `fallback` fills the area when the picture cannot be read.
    explicit PictureBackground(QString resource, QColor veil = QColor(),
                               QColor fallback = QColor());

    ~PictureBackground();

    // Starts making the picture for `size` at `ratio` on a worker thread, so that the first
    // paint at that size finds it made (or waits only for the rest): decoding and scaling a
    // photo takes a frame or two, which the screen's own set-up can hide.
    void prepare(const QSize& size, qreal ratio);

    // The covering picture for an area of `size` logical pixels at `ratio` device pixels
    // per logical pixel, veil included; its devicePixelRatio is `ratio`.
    const QPixmap& pixmap(const QSize& size, qreal ratio);

    // Paints the picture over `area` of `widget` at the widget's device pixel ratio; only
    // the part inside `exposed` when that is given (a partial repaint).
    void paint(QPainter& painter, const QWidget* widget, const QRect& area,
               const QRect& exposed = QRect());

private:
    bool _isMade(const QSize& size, qreal ratio) const;

    struct Pending
    {
        QSize size;
        qreal ratio;
        QFuture<QImage> image;

        bool isFor(const QSize& forSize, qreal forRatio) const
        {
            return size == forSize && qFuzzyCompare(ratio, forRatio);
        }
    };

    QString _resource;
    QColor _veil;
    QColor _fallback;
    QPixmap _made;
    QSize _madeFor; // logical size of _made
    std::optional<Pending> _pending;
};

} // namespace ui
