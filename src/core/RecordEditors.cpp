/*
 * Moves values both ways between a DataSet's current record and the widgets bound to its fields.
 * The bind functions append to m_bindings and connect the widget's change signal, which leads
 * through editorChanged() or directly to writeFrom() and on to the list's setFieldValue(). The
 * other way, fill() passes the bindings to show(). Two members keep the directions apart:
 * m_filling stops writes while widgets are being set, and m_source names the widget that fill()
 * skips during its own write.
 */
#include "RecordEditors.h"

#include "DataSet.h"
#include "DbError.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

RecordEditors::RecordEditors(DataSet* list, Options options, QObject* parent)
    : QObject(parent), m_list(list), m_options(std::move(options))
{
    setObjectName(QStringLiteral("RecordEditors"));
}

void RecordEditors::add(Kind kind, QWidget* editor, const QString& field, const Field& how)
{
    m_bindings.push_back({kind, editor, field, how});
}

void RecordEditors::bind(QLineEdit* editor, const QString& field)
{
    bind(editor, field, Field());
}

void RecordEditors::bind(QComboBox* editor, const QString& field)
{
    bind(editor, field, Field());
}

void RecordEditors::bind(QPlainTextEdit* editor, const QString& field)
{
    bind(editor, field, Field());
}

void RecordEditors::bind(QLineEdit* editor, const QString& field, const Field& how)
{
    // Taken before add() appends, so it is the new binding's position. The slots keep this index
    // rather than a reference, because a later add() may reallocate the vector; removing or
    // reordering bindings would make the captured indexes point at the wrong ones.
    const std::size_t i = m_bindings.size();
    add(Kind::Line, editor, field, how);
    if (how.fillOnly)
        return;
    auto changed = [this, i](const QString& t) { editorChanged(m_bindings[i], t); };
    if (how.writes == Writes::Typed)
        connect(editor, &QLineEdit::textEdited, this, changed);
    else
        connect(editor, &QLineEdit::textChanged, this, changed);
    // fill() runs over all bindings, so leaving this editor also refreshes the others. The early
    // return above means refillWhenLeft has no effect on a fillOnly field.
    if (how.refillWhenLeft)
        connect(editor, &QLineEdit::editingFinished, this, &RecordEditors::fill);
}

void RecordEditors::bind(QComboBox* editor, const QString& field, const Field& how)
{
    const std::size_t i = m_bindings.size();
    add(Kind::List, editor, field, how);
    if (how.fillOnly)
        return;
    connect(editor, &QComboBox::editTextChanged, this,
            [this, i](const QString& t) { editorChanged(m_bindings[i], t); });
}

void RecordEditors::bind(QPlainTextEdit* editor, const QString& field, const Field& how)
{
    const std::size_t i = m_bindings.size();
    add(Kind::Memo, editor, field, how);
    if (how.fillOnly)
        return;
    // This signal carries no text, so the slot reads it back from the widget.
    connect(editor, &QPlainTextEdit::textChanged, this,
            [this, i] { editorChanged(m_bindings[i], editorText(m_bindings[i].editor)); });
}

void RecordEditors::bindLookup(QComboBox* editor, const QString& field, DataSet* items,
                               const QString& keyColumn, const QString& textColumn)
{
    add(Kind::Lookup, editor, field, {});
    connect(editor, &QComboBox::currentIndexChanged, this, [this, editor, field](int index) {
        // Index -1 means no row is chosen, which happens when the items are cleared or the key is
        // not found; it must not be written as a value.
        if (index >= 0)
            writeFrom(editor, field, editor->itemData(index));
    });
    auto refill = [this, editor, items, keyColumn, textColumn] {
        fillItems(editor, *items, keyColumn, textColumn);
    };
    connect(items, &DataSet::rowsReset, this, refill);
    connect(items, &DataSet::rowInserted, this, refill);
    connect(items, &DataSet::rowRemoved, this, refill);
    connect(items, &DataSet::rowChanged, this, refill);
    // The items may already be loaded, in which case no signal would come to fill the box. The
    // binding is in place by now, so the fill() at the end of changeItems() can also select the
    // current key.
    refill();
}

void RecordEditors::fillItems(QComboBox* combo, const DataSet& items, const QString& keyColumn,
                              const QString& textColumn)
{
    // clear() and addItem() can move the current index and so emit currentIndexChanged. Under
    // changeItems() these signals write nothing, and the record keeps its key while the rows are
    // rebuilt.
    changeItems([&] {
        combo->clear();
        const int key = items.fieldIndex(keyColumn);
        const int shown = items.fieldIndex(textColumn);
        if (items.isOpen() && key >= 0 && shown >= 0) {
            for (int r = 0; r < items.recordCount(); ++r)
                combo->addItem(items.displayText(r, shown), items.value(r, key));
        }
    });
}

QString RecordEditors::editorText(const QWidget* editor)
{
    if (auto* line = qobject_cast<const QLineEdit*>(editor))
        return line->text();
    if (auto* combo = qobject_cast<const QComboBox*>(editor))
        return combo->currentText();
    if (auto* memo = qobject_cast<const QPlainTextEdit*>(editor))
        return memo->toPlainText();
    return {};
}

const RecordEditors::Binding* RecordEditors::bindingOf(const QWidget* editor) const
{
    for (const Binding& b : m_bindings)
        if (b.editor == editor)
            return &b;
    return nullptr;
}

QString RecordEditors::fieldOf(const QWidget* editor) const
{
    const Binding* b = bindingOf(editor);
    return b ? b->field : QString();
}

// ---- List -> editors ----------------------------------------------------------

void RecordEditors::show(const Binding& b, bool always)
{
    if (b.kind == Kind::Lookup) {
        auto* combo = static_cast<QComboBox*>(b.editor);
        const QVariant key = m_list->fieldValue(b.field);
        int index = -1;
        if (key.isValid() && !key.isNull()) {
            // Keys are compared as 64-bit integers, so a field holding the text "7" finds the item
            // carrying the number 7. The first match ends the loop; without one the index stays -1
            // and the box shows no choice.
            for (int i = 0; i < combo->count() && index < 0; ++i) {
                if (combo->itemData(i).toLongLong() == key.toLongLong())
                    index = i;
            }
        }
        combo->setCurrentIndex(index);
        return;
    }
    const QString shown = m_list->fieldText(b.field);
    // Setting the same text again would move the cursor and drop the undo history, so equal text
    // is left alone unless the caller insists.
    if (!always && editorText(b.editor) == shown)
        return;
    switch (b.kind) {
    case Kind::Line: {
        auto* line = static_cast<QLineEdit*>(b.editor);
        line->setText(shown);
        if (m_options.cursorToStart)
            line->setCursorPosition(0);
        break;
    }
    case Kind::List:
        static_cast<QComboBox*>(b.editor)->setEditText(shown);
        break;
    case Kind::Memo:
        static_cast<QPlainTextEdit*>(b.editor)->setPlainText(shown);
        break;
    case Kind::Lookup:
        break;
    }
}

void RecordEditors::fill()
{
    if (!m_list)
        return;
    // The old value is restored rather than false, so that a fill() nested in another filling step
    // does not open the way for writes too early.
    const bool was = m_filling;
    m_filling = true;
    for (const Binding& b : m_bindings) {
        if (b.editor != m_source)
            show(b, false);
    }
    m_filling = was;
}

void RecordEditors::changeItems(const std::function<void()>& change)
{
    const bool was = m_filling;
    m_filling = true;
    try {
        change();
    } catch (...) {
        // Left set, the flag would block all later writes. The error goes on without a fill().
        m_filling = was;
        throw;
    }
    m_filling = was;
    fill();
}

// ---- Editors -> list ----------------------------------------------------------

void RecordEditors::editorChanged(const Binding& b, const QString& text)
{
    // Stays an invalid variant, which stands for Null, when the text is empty under Empty::Null.
    // With Empty::EmptyText, "" is stored as "". A convert function is given the empty text too
    // and decides alone.
    QVariant value;
    if (b.how.convert)
        value = b.how.convert(text);
    else if (!text.isEmpty() || b.how.empty == Empty::EmptyText)
        value = text;
    writeFrom(b.editor, b.field, value);
}

void RecordEditors::writeFrom(QWidget* source, const QString& field, const QVariant& value)
{
    if (m_filling || !m_list || !m_list->isEditing())
        return;
    // setFieldValue() can set off signals that lead back into writeFrom(), so the outer source is
    // remembered and put back afterwards.
    QWidget* previous = m_source;
    m_source = source;
    try {
        m_list->setFieldValue(field, value);
    } catch (const DbError& e) {
        // Put back before the error is reported, so that a fill() called from the handler reaches
        // this editor again.
        m_source = previous;
        if (!m_options.onError)
            throw;
        m_options.onError(e.message());
        return;
    }
    m_source = previous;
}

void RecordEditors::write(const QString& field, const QVariant& value)
{
    // With no source widget, a fill() set off by this write skips no editor.
    writeFrom(nullptr, field, value);
}

void RecordEditors::setField(const QString& field, const QVariant& value)
{
    // Comes first and is not caught here: if it throws, the editors still show their old text.
    m_list->setFieldValue(field, value);
    for (const Binding& b : m_bindings) {
        if (b.field != field)
            continue;
        const bool was = m_filling;
        m_filling = true;
        // Several editors may share the field, so the loop does not stop at the first. Passing
        // true sets the text even where it looks the same.
        show(b, true);
        m_filling = was;
    }
}

void RecordEditors::commit()
{
    if (!m_list)
        return;
    for (const Binding& b : m_bindings) {
        if (b.how.fillOnly || !b.editor->isEnabled())
            continue;
        if (b.kind != Kind::Line && b.kind != Kind::List)
            continue;
        // Compared as display text, the same text that show() puts in, so an editor nobody touched
        // counts as unchanged.
        const QString stored = m_list->fieldText(b.field);
        const QString shown = editorText(b.editor);
        if (shown == stored)
            continue;
        // A value longer than the editor takes (an imported year such as
        // "ca. 1890-1900") is shown cut short; that is no change of it.
        if (b.kind == Kind::Line &&
            stored.size() > static_cast<QLineEdit*>(b.editor)->maxLength() &&
            stored.startsWith(shown))
            continue;
        // Takes the usual path, so conversion and the rule for empty text apply, and nothing is
        // written unless the list is being edited. Without onError, the first failing field ends
        // the loop by its exception; with it, the remaining fields are still tried.
        editorChanged(b, shown);
    }
}
