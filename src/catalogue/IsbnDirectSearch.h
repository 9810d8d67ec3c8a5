#pragma once

#include <QObject>

class IniDocument;
class QGroupBox;
class QLineEdit;
class QToolButton;
class TLesarieForm;

// The two direct searches on the tab "Einstellungen": a search text, by the
// button or by Enter, opens the search page of Google Books or of ISBNdb in
// the system's web browser. The text is percent-encoded into the address,
// so "&", "+" and blanks reach the page as typed. The pages' addresses are
// settings (IsbnSources); the ISBNdb group names the domain of its page. A
// group whose page is not a web address is disabled.
class IsbnDirectSearch : public QObject
{
    Q_OBJECT
public:
    // Puts both groups into the settings tab of `form`.
    explicit IsbnDirectSearch(TLesarieForm& form);

    void searchGoogle();
    void searchIsbndb();
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void addGroup(const char* name, const QString& caption, const char* editName,
                  const char* buttonName, QGroupBox** group, QLineEdit** edit,
                  QToolButton** button);
    void applySettings(const IniDocument& ini);

    TLesarieForm& m_form;
    QGroupBox* m_googleGroup = nullptr;
    QGroupBox* m_isbndbGroup = nullptr;
    QLineEdit* m_googleEdit = nullptr;
    QLineEdit* m_isbndbEdit = nullptr;
    QToolButton* m_googleButton = nullptr;
    QToolButton* m_isbndbButton = nullptr;
};
