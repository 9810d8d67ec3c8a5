/*
 * Paints a vertical two-colour gradient behind a frame: setColours stores the pair and schedules
 * the repaint in which paintEvent reads it.
 */
#include "GradientPanel.h"

#include <QLinearGradient>
#include <QPainter>

GradientPanel::GradientPanel(QWidget* parent) : QFrame(parent)
{
    setColours(palette().color(QPalette::Window), palette().color(QPalette::Window));
}

void GradientPanel::setColours(const QColor& top, const QColor& bottom)
{
    m_top = top;
    m_bottom = bottom;
    update();
}

void GradientPanel::paintEvent(QPaintEvent* event)
{
    {
        QPainter p(this);
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, m_top);
        g.setColorAt(1, m_bottom);
        p.fillRect(rect(), g);
    }
    // Drawn after the fill, which would otherwise cover the frame.
    QFrame::paintEvent(event);
}
