/*
 * Lays out a window split in two: the layout centres a busy bar in the right half and leaves the
 * left half empty, where the paint handler draws the picture by hand.
 */
#include "start_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

StartScreen::StartScreen(QWidget* parent)
    : QWidget(parent), m_logo(QStringLiteral(":/assets/images/login-logo.jpeg"))
{
    setAutoFillBackground(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1); // the left half is painted with the picture

    auto* right = new QVBoxLayout();
    right->addStretch(1);
    auto* busy = new QProgressBar(this);
    // Equal minimum and maximum put QProgressBar in its busy state, with no percentage to show.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(220);
    busy->setAccessibleName(tr("Starting"));
    right->addWidget(busy, 0, Qt::AlignHCenter);
    right->addStretch(1);
    row->addLayout(right, 1);
}

void StartScreen::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const QRect left(0, 0, width() / 2, height());
    if (m_logo.isNull()) return;
    // Scale to cover the left half, cropping what overflows.
    const QSize scaled = m_logo.size().scaled(left.size(), Qt::KeepAspectRatioByExpanding);
    // Maps the visible part back to picture pixels: for a left half of 400 by 600 and a picture of
    // 1000 by 1000, scaled is 600 by 600, so the source starts at x 166 and is 666 wide and 1000
    // high.
    const QRect source((scaled.width() - left.width()) / 2 * m_logo.width() / scaled.width(),
                       (scaled.height() - left.height()) / 2 * m_logo.height() / scaled.height(),
                       left.width() * m_logo.width() / scaled.width(),
                       left.height() * m_logo.height() / scaled.height());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(left, m_logo, source);
}
