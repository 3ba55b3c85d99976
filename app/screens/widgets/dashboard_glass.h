#pragma once
// The dashboard's sky and the frosted panels over it. Qt Widgets has no backdrop blur, so
// the backdrop keeps a blurred copy of the picture as it covers the screen, and each panel
// paints the slice of that copy which lies behind it, then a white veil. Both copies are
// made only when the size changes, so a repaint is two clipped pixmap draws.

#include "ui/picture_background.h"

#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QWidget>

class DashboardBackdrop : public QWidget
{
    Q_OBJECT
public:
    // `picture` is scaled to cover the widget and centred; `canvas` shows where it is missing.
    DashboardBackdrop(const QString& picture, QColor canvas, QWidget* parent = nullptr);

    // The blurred copy, the same size as the widget (null before the first resize).
    const QPixmap& blurred() const { return _blurred; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ui::PictureBackground _picture;
    QPixmap _blurred;
};

class DashboardFrostedPanel : public QWidget
{
    Q_OBJECT
public:
    // `veil` is the white layer's opacity (0..255) over the blurred sky.
    explicit DashboardFrostedPanel(int radius, int veil = 150, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardBackdrop* backdrop();

    int _radius;
    int _veil;
    QPointer<DashboardBackdrop> _backdrop;
};
