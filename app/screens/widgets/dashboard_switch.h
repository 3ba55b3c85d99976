#pragma once
// An on/off switch: a rounded track with a sliding knob, green when on. It is a checkable
// button, so Space flips it and a screen reader hears a check box with its state.

#include "ui/theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QSize>

class DashboardSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    // `scale` shrinks the usual 52 x 32 switch (the dashboard draws it at 0.6).
    explicit DashboardSwitch(qreal scale = 1.0, QWidget* parent = nullptr);

    QSize sizeHint() const override;

    static constexpr QColor onColour = ui::theme::switchOn;
    static constexpr QColor offColour = ui::theme::switchOff;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    qreal _scale;
};
