#pragma once

#include <QWidget>

// The first screen of the root. It shows the product picture on the left half and
// a progress indicator on the right while the application decides where to go.
class StartScreen : public QWidget
{
    Q_OBJECT
public:
    explicit StartScreen(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_logo;
};
