#pragma once
// A small turning arc that says "working" where a label would otherwise be.

#include <QColor>
#include <QWidget>

class QVariantAnimation;

class BusySpinner : public QWidget
{
    Q_OBJECT
public:
    explicit BusySpinner(int diameter, QColor colour, QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int _diameter;
    QColor _colour;
    int _angle = 0;
    QVariantAnimation* _turn = nullptr;
};
