#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <functional>
#include <vector>

class DataSet;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QWidget;

// The editors of a tab bound to the current record of its list: fill()
// shows the current row (or, while editing, the edit buffer) in every
// editor, and a change of an editor goes into the edit buffer while the list
// is being edited or inserted. While the editors are being filled nothing is
// written back, and the editor whose change is being written keeps its text
// and cursor when a write makes the list announce a change.
//
// Line editors, editable drop-down lists and memos carry a field's text;
// a lookup list offers the rows of another list and carries the key of the
// chosen one. What differs from field to field (which changes are written,
// what an emptied editor stores, a conversion) is a Field; what holds for
// all of a tab's editors is an Options.
//
// When the editors are filled is the tab's business (it calls fill() on the
// list's signals it cares about).
class RecordEditors : public QObject
{
    Q_OBJECT
public:
    // Which changes of a line editor are written: only what the user types
    // (QLineEdit::textEdited), or every change, also one by setText().
    // Drop-down lists and memos write every change of their text.
    enum class Writes { Typed, EveryChange };
    // What an emptied editor stores: Null, as a field nobody filled in, or
    // the empty text.
    enum class Empty { Null, EmptyText };

    struct Field
    {
        Writes writes = Writes::EveryChange;
        Empty empty = Empty::Null;
        // The editor's text as the field takes it; when set, it replaces
        // the rule for an emptied editor.
        std::function<QVariant(const QString&)> convert;
        // Leaving the line editor shows what was typed as the list keeps it
        // (a date typed as "1.2.2024" reads "01.02.2024").
        bool refillWhenLeft = false;
        // Only filled, never written (a value kept for the record).
        bool fillOnly = false;
    };

    struct Options
    {
        // A filled line editor shows the start of its text, not the end.
        bool cursorToStart = false;
        // A database error of a write, with its message; without one the
        // error goes on to the caller.
        std::function<void(const QString& message)> onError;
    };

    RecordEditors(DataSet* list, Options options, QObject* parent);

    // Bound with Field's defaults where no Field is given.
    void bind(QLineEdit* editor, const QString& field);
    void bind(QLineEdit* editor, const QString& field, const Field& how);
    // An editable drop-down list: its text is the field's.
    void bind(QComboBox* editor, const QString& field);
    void bind(QComboBox* editor, const QString& field, const Field& how);
    void bind(QPlainTextEdit* editor, const QString& field);
    void bind(QPlainTextEdit* editor, const QString& field, const Field& how);
    // A drop-down list of the rows of `items` (their column `textColumn`
    // shown, `keyColumn` carried): shows the row whose key the field holds,
    // none for another key or Null, and a chosen row writes its key. The
    // rows follow every change of `items`.
    void bindLookup(QComboBox* editor, const QString& field, DataSet* items,
                    const QString& keyColumn, const QString& textColumn);

    // The current row or the edit buffer into every editor that shows
    // something else.
    void fill();
    // A value from the program's side, under the rules of an editor's
    // change: not while filling, only while editing, errors to onError. The
    // editors show it once the list announces the change.
    void write(const QString& field, const QVariant& value);
    // A value from the program's side, shown in the field's editors at
    // once. Throws DbError (also when the list is not being edited).
    void setField(const QString& field, const QVariant& value);
    // Writes the text of every written line editor and editable drop-down
    // list into its field where the two differ: what the user sees is what
    // gets saved. Disabled editors are left out, and so is a line editor
    // that shows a longer stored value cut short at its maximum length.
    void commit();
    // Runs `change` (new items of a drop-down list, which move its text)
    // with no write, then fills the editors.
    void changeItems(const std::function<void()>& change);

    bool isFilling() const { return m_filling; }
    // The field bound to `editor` (empty for an unbound editor).
    QString fieldOf(const QWidget* editor) const;
    // The text an editor shows.
    static QString editorText(const QWidget* editor);

private:
    enum class Kind { Line, List, Memo, Lookup };
    struct Binding
    {
        Kind kind;
        QWidget* editor;
        QString field;
        Field how;
    };

    void add(Kind kind, QWidget* editor, const QString& field, const Field& how);
    void show(const Binding& b, bool always);
    void fillItems(QComboBox* combo, const DataSet& items, const QString& keyColumn,
                   const QString& textColumn);
    void editorChanged(const Binding& b, const QString& text);
    void writeFrom(QWidget* source, const QString& field, const QVariant& value);
    const Binding* bindingOf(const QWidget* editor) const;

    // Guarded: a tab's lists may go before its editors when the window is
    // torn down.
    QPointer<DataSet> m_list;
    Options m_options;
    std::vector<Binding> m_bindings;
    bool m_filling = false;      // editors are being set from the list
    QWidget* m_source = nullptr; // the editor whose change is being written
};
