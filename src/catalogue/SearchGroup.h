#pragma once

#include "DataSet.h"

#include <QList>
#include <QObject>
#include <QString>

class Database;
class Messages;
class QAction;
class QLineEdit;
class QPushButton;
class Shell;

// Search fields that narrow lists while the user types.
//
// A group is a few search edits, its "Leeren" buttons and a reset action,
// tied to one or two lists. Each edit has one condition (a column equal to, or
// containing, the trimmed text). At any moment one condition is in force on a
// list: that of the edit typed into last. Entering any edit of the group from
// another control resets the group, so the fields of a group never combine;
// the focus coming back from another window or a menu keeps the search.
//
// The filter works on the loaded rows (DataSet::setFilter) and stays in force
// when the list is re-sorted or reopened.
class SearchGroup : public QObject
{
    Q_OBJECT
public:
    // `actionName`/`caption`: the reset action, e.g. "actObjSucheResetSuchFelder".
    SearchGroup(const char* actionName, const QString& caption, Messages& messages,
                QObject* parent);

    void addEdit(QLineEdit* edit, DataSet* list, const QString& field, DataSet::FilterKind kind);
    // A "Leeren" button: runs the reset.
    void addClearButton(QPushButton* button);
    QAction* resetAction() const { return m_reset; }
    const QList<QLineEdit*>& edits() const { return m_edits; }

    // Empties the edits (without filtering anew) and removes the filter of
    // the group's lists.
    void reset();

    bool eventFilter(QObject* watched, QEvent* event) override;

Q_SIGNALS:
    // After a "Leeren" button ran the reset; the desks move the focus.
    void cleared();

private:
    struct Member
    {
        QLineEdit* edit;
        DataSet* list;
        QString field;
        DataSet::FilterKind kind;
    };
    void applyCondition(const Member& m);

    Messages& m_messages;
    QAction* m_reset;
    QList<Member> m_members;
    QList<QLineEdit*> m_edits;
    QList<DataSet*> m_lists;
    bool m_resetting = false;
};

// The Enter key in a book-number search field: an ISBN typed or scanned there
// turns into the number of the one book that carries it.
class IsbnBookNumberSearch : public QObject
{
    Q_OBJECT
public:
    // `ambiguousText`: the message when several books carry the ISBN.
    IsbnBookNumberSearch(QLineEdit* edit, Database& db, Messages& messages, Shell& shell,
                         QString ambiguousText);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // Runs the lookup for the edit's text as Enter does.
    void lookUp();

private:
    QLineEdit* m_edit;
    Database& m_db;
    Messages& m_messages;
    Shell& m_shell;
    QString m_ambiguous;
};

inline constexpr char TextIsbnAmbiguous[] =
    "ISBN-Nr ist nicht eindeutig. Geben Sie die Buchnummer ein";
inline constexpr char TextNothingFound[] = "Nichts gefunden";
