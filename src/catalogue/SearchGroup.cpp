#include "SearchGroup.h"

#include "Database.h"
#include "FoldSpellings.h"
#include "IdentifierChecks.h"
#include "ListStatements.h"
#include "Messages.h"
#include "Shell.h"

#include <QAction>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSqlQuery>

namespace {

constexpr char TextNoBlanks[] = "Bitte keine Leerstellen im Filter verwenden";
constexpr int NothingFoundMs = 700;

} // namespace

SearchGroup::SearchGroup(const char* actionName, const QString& caption, Messages& messages,
                         QObject* parent)
    : QObject(parent), m_messages(messages), m_reset(new QAction(caption, this))
{
    m_reset->setObjectName(QString::fromLatin1(actionName));
    connect(m_reset, &QAction::triggered, this, &SearchGroup::reset);
}

void SearchGroup::addEdit(QLineEdit* edit, DataSet* list, const QString& field,
                          DataSet::FilterKind kind)
{
    m_members.append({edit, list, field, kind});
    m_edits.append(edit);
    if (!m_lists.contains(list))
        m_lists.append(list);
    edit->installEventFilter(this);
    connect(edit, &QLineEdit::textChanged, this, [this, edit] {
        if (m_resetting)
            return;
        for (const Member& m : std::as_const(m_members))
            if (m.edit == edit)
                applyCondition(m);
    });
}

void SearchGroup::addClearButton(QPushButton* button)
{
    connect(button, &QPushButton::clicked, this, [this] {
        reset();
        Q_EMIT cleared();
    });
}

void SearchGroup::applyCondition(const Member& m)
{
    const QString text = m.edit->text();
    if (text.isEmpty()) {
        m.list->clearFilter();
        return;
    }
    try {
        m.list->setFilter(m.field, text.trimmed(), m.kind);
    } catch (const DbError& e) {
        // A list filtered by the server keeps its rows while the server
        // cannot be reached; the next key or action tries again and tells.
        if (e.connectionLost())
            return;
        // The list refused the condition: say so and keep the text before
        // its first blank, which filters anew.
        m_messages.show(QString::fromUtf8(TextNoBlanks));
        const int blank = text.indexOf(QLatin1Char(' '));
        m.edit->setText(blank < 0 ? text : text.left(blank));
    }
}

void SearchGroup::reset()
{
    m_resetting = true;
    for (QLineEdit* e : std::as_const(m_edits))
        e->clear();
    m_resetting = false;
    for (DataSet* list : std::as_const(m_lists))
        list->clearFilter();
}

bool SearchGroup::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::FocusIn || !m_edits.contains(static_cast<QLineEdit*>(watched)))
        return false;
    // Entering a field from another control starts a new search. The focus
    // coming back from another window, a message box, the field's context
    // menu or the menu bar finds the search as the librarian left it.
    switch (static_cast<QFocusEvent*>(event)->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
    case Qt::MenuBarFocusReason:
        break;
    default:
        reset();
        break;
    }
    return false;
}

IsbnBookNumberSearch::IsbnBookNumberSearch(QLineEdit* edit, Database& db, Messages& messages,
                                           Shell& shell, QString ambiguousText)
    : QObject(edit), m_edit(edit), m_db(db), m_messages(messages), m_shell(shell),
      m_ambiguous(std::move(ambiguousText))
{
    edit->installEventFilter(this);
}

bool IsbnBookNumberSearch::eventFilter(QObject*, QEvent* event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return false;
    lookUp();
    return true; // Enter is consumed
}

void IsbnBookNumberSearch::lookUp()
{
    const QString typed = m_edit->text();
    if (!CheckISBN(typed.trimmed()))
        return;
    QStringList numbers;
    try {
        // The book list's select list and joins, restricted to one ISBN,
        // compared as the program compares text: a check character typed "x"
        // finds "X".
        QVariantList binds;
        const QString sql =
            QString::fromUtf8(ListStatements::Objekte) + QStringLiteral(" WHERE ") +
            FoldSpellings::equalCondition(m_db, QStringLiteral("o.ISBNnr"), typed, binds) +
            QStringLiteral(";");
        QSqlQuery q = m_db.query(sql, binds);
        while (q.next() && numbers.size() < 2)
            numbers << q.value(QStringLiteral("Buchnummer")).toString();
    } catch (const DbError& e) {
        m_messages.show(QStringLiteral("Datenbankfehler :\r\r") + e.message());
        return;
    }
    if (numbers.size() == 1) {
        m_edit->setText(numbers.first());
    } else if (numbers.isEmpty()) {
        // Shown briefly; meanwhile the list filters on the text and shows nothing.
        m_edit->setText(QString::fromUtf8(TextNothingFound));
        m_edit->repaint();
        m_shell.pumpFor(NothingFoundMs);
        m_edit->clear();
    } else {
        m_messages.show(m_ambiguous);
        m_edit->clear();
        m_edit->setFocus();
    }
}
