/*
 * Shows a small fixed-size dialog and runs the callback handed to it. The first show event queues
 * the work on the event loop; it then runs on the GUI thread, so the window handles no input until
 * the callback returns and the dialog closes.
 */
#include "TZurholer.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QShowEvent>
#include <QString>
#include <QTimer>

#include <utility>

namespace {

const QString kCaption = QStringLiteral("Zurholer");
const QString kLabelRescue = QStringLiteral("Sichere Daten aus VirtualStore");
const QString kLabelPlayBack = QStringLiteral("Zurückspielen in Programmpfad");

constexpr int kWidthRescue = 450;
constexpr int kWidthPlayBack = 405;
constexpr int kHeight = 61;
constexpr int kLabelPixelSize = 27;

} // namespace

TZurholer::TZurholer(ZurholerVariant variant, std::function<void()> work, QWidget* parent)
    : QDialog(parent), m_work(std::move(work))
{
    const bool rescue = variant == ZurholerVariant::Rescue;
    setObjectName(QStringLiteral("Zurholer"));
    setWindowTitle(kCaption);

    auto* label = new QLabel(rescue ? kLabelRescue : kLabelPlayBack, this);
    label->setObjectName(QStringLiteral("lblZurholer"));
    QFont font = label->font();
    // Pixels, not points, keep the text in proportion to the fixed window whatever the screen's
    // DPI.
    font.setPixelSize(kLabelPixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->addWidget(label);

    setFixedSize(rescue ? kWidthRescue : kWidthPlayBack, kHeight);
}

void TZurholer::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The work starts once the event loop runs, so the window is on screen while it copies.
    if (!m_started) {
        // Set before queuing, so a second show event cannot start the work again.
        m_started = true;
        QTimer::singleShot(0, this, &TZurholer::runWorkAndClose);
    }
}

void TZurholer::runWorkAndClose()
{
    repaint(); // a large database takes a while; show the label meanwhile
    // Calling an empty std::function would throw; without work the dialog just closes.
    if (m_work)
        m_work();
    // Also ends the exec() in main.
    close();
}
