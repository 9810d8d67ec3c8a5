#pragma once

#include <QString>

// The only place that shows message boxes, confirmations and file dialogs.
// Widgets get it passed in; tests install a scripted implementation that
// records every text and answers from a queue.
class Messages
{
public:
    virtual ~Messages() = default;

    // A plain message box with one "OK" button, titled with the application title.
    virtual void show(const QString& text) = 0;
    // A box with the error icon, the text, the caption as title and one "OK" button.
    virtual void error(const QString& text, const QString& caption) = 0;
    // A box with the information icon, the text, the caption and one "OK" button.
    virtual void information(const QString& text, const QString& caption) = 0;
    // The confirmation dialog: title "Bestätigung", question icon, buttons
    // "OK" and "Abbrechen". True for "OK".
    virtual bool confirm(const QString& text) = 0;
    // A question with the buttons "Ja" and "Nein". True for "Ja".
    virtual bool askYesNo(const QString& text, const QString& caption) = 0;
    // A question with the buttons "Ja", "Nein" and "Abbrechen". True for "Ja";
    // "Nein" and "Abbrechen" both decline.
    virtual bool askYesNoCancel(const QString& text, const QString& caption) = 0;

    // File and folder choice; an empty text means the user cancelled.
    virtual QString openFileName(const QString& title, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString saveFileName(const QString& title, const QString& folder,
                                 const QString& filter) = 0;
    virtual QString folderName(const QString& title, const QString& folder) = 0;
    // The save dialog that also tells whether its first filter was the one
    // selected when the name was chosen (a name without an extension then
    // takes that filter's extension). The default asks saveFileName() and
    // answers that the first filter was selected.
    virtual QString saveFileNameAndFilter(const QString& title, const QString& folder,
                                          const QString& filter, bool* firstFilterSelected);
    // Asks for a password (shown as dots, never kept). False when the user
    // cancelled; the default declines without asking.
    virtual bool askPassword(const QString& text, const QString& caption, QString* password);
};

// Message boxes on screen.
class WidgetMessages : public Messages
{
public:
    void show(const QString& text) override;
    void error(const QString& text, const QString& caption) override;
    void information(const QString& text, const QString& caption) override;
    bool confirm(const QString& text) override;
    bool askYesNo(const QString& text, const QString& caption) override;
    bool askYesNoCancel(const QString& text, const QString& caption) override;
    QString openFileName(const QString& title, const QString& folder,
                         const QString& filter) override;
    QString saveFileName(const QString& title, const QString& folder,
                         const QString& filter) override;
    QString folderName(const QString& title, const QString& folder) override;
    QString saveFileNameAndFilter(const QString& title, const QString& folder,
                                  const QString& filter, bool* firstFilterSelected) override;
    bool askPassword(const QString& text, const QString& caption, QString* password) override;
};
