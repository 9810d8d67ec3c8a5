#pragma once

#include <QColor>
#include <QFrame>

// A panel filled with a gradient from top to bottom; the loans block of the
// person-first desk tells its action by it.
class GradientPanel : public QFrame
{
    Q_OBJECT
public:
    explicit GradientPanel(QWidget* parent = nullptr);

    void setColours(const QColor& top, const QColor& bottom);
    QColor topColour() const { return m_top; }
    QColor bottomColour() const { return m_bottom; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_top;
    QColor m_bottom;
};
