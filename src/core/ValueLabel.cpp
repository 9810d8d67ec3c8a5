#include "ValueLabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QTextDocumentFragment>

namespace {

constexpr char CaptionProperty[] = "lesarieValueCaption";

QString shownText(const QLabel* label)
{
    const QString text = label->text();
    if (Qt::mightBeRichText(text) && label->textFormat() != Qt::PlainText)
        return QTextDocumentFragment::fromHtml(text).toPlainText();
    return text;
}

QString nameOf(const QLabel* label)
{
    QString caption = label->property(CaptionProperty).toString().trimmed();
    // Captions like "Anzahl Bücher ......" end in dots that lead the eye to
    // the value; they are noise when read aloud.
    while (caption.endsWith(QLatin1Char('.')))
        caption.chop(1);
    caption = caption.trimmed();
    const QString value = shownText(label).simplified();
    if (caption.isEmpty())
        return value;
    return caption + QStringLiteral(": ") + value;
}

class ValueLabelAccessible : public QAccessibleWidget
{
public:
    explicit ValueLabelAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }
    QString text(QAccessible::Text t) const override
    {
        auto* label = static_cast<QLabel*>(widget());
        switch (t) {
        case QAccessible::Name:
            return nameOf(label);
        case QAccessible::Value:
            return shownText(label);
        case QAccessible::Description:
            return label->accessibleDescription();
        default:
            return QAccessibleWidget::text(t);
        }
    }
};

QAccessibleInterface* valueLabelFactory(const QString& className, QObject* object)
{
    if (className != QLatin1String("QLabel") || !object)
        return nullptr;
    auto* label = qobject_cast<QLabel*>(object);
    if (!label || !label->property(CaptionProperty).isValid())
        return nullptr;
    return new ValueLabelAccessible(label);
}

} // namespace

namespace ValueLabel {

void mark(QLabel* label, const QString& caption)
{
    static const bool installed = [] {
        QAccessible::installFactory(valueLabelFactory);
        return true;
    }();
    Q_UNUSED(installed);
    label->setProperty(CaptionProperty, caption);
    // An accessible name set on the widget would win over ours in other
    // bridges; the name comes from the caption and the value only.
    label->setAccessibleName(QString());
    // With assistive technology running, setting the label's first text
    // already made Qt's plain interface for it; the next question makes ours.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(label);
    if (made && !dynamic_cast<ValueLabelAccessible*>(made))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setValue(QLabel* label, const QString& value)
{
    if (label->text() == value)
        return;
    label->setText(value);
    if (QAccessible::isActive()) {
        QAccessibleEvent e(label, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&e);
    }
}

QString accessibleText(QLabel* label)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
    return iface ? iface->text(QAccessible::Name) : QString();
}

} // namespace ValueLabel
