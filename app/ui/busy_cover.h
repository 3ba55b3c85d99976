#pragma once
// The layer that covers a form while it saves: it tints what lies beneath, turns a spinner
// in its middle and takes every click, so that nothing under it is pressed twice.

#include <QString>
#include <QWidget>

namespace ui {

class BusyCover final : public QWidget
{
    Q_OBJECT
public:
    enum class Tone {
        Dim,   // a dark layer with a light spinner, over a whole sheet
        Light, // a white veil with a spinner in the brand colour, over a part of a form
    };

    // `radius` rounds the corners, to follow the edges of what it covers.
    BusyCover(Tone tone, int spinnerDiameter, const QString& accessibleName, QWidget* parent,
              int radius = 0);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Tone _tone;
    int _radius;
};

} // namespace ui
