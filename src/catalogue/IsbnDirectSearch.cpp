/*
 * Adds two groups to the settings tab, one for Google Books and one for ISBNdb, each with a search
 * field and a button. A click or the Enter key leads to the same search method, which reads the
 * configured page from the INI file, builds the search URL with IsbnSources and hands it to the
 * shell. The settingsRead signal of the form brings caption and enabled state in line with the
 * configured pages.
 */
#include "IsbnDirectSearch.h"

#include "AppState.h"
#include "IniFile.h"
#include "IniKeys.h"
#include "IsbnSources.h"
#include "SettingsTab.h"
#include "Shell.h"
#include "TLesarieForm.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

constexpr char CaptionGoogle[] = "Direkt bei Google Books suchen";
constexpr char CaptionSearchTerm[] = "Suchbegriff (z.B. ISBN-Nr.) :";

// "Direkt bei isbndb.com suchen": the domain of the configured page.
QString isbndbCaption(const QUrl& page)
{
    QString host = page.host();
    if (host.startsWith(QLatin1String("www.")))
        host = host.mid(4);
    // A page without a host would otherwise leave a gap in the caption.
    if (host.isEmpty())
        host = QStringLiteral("ISBNdb");
    return QStringLiteral("Direkt bei ") + host + QStringLiteral(" suchen");
}

// A magnifying glass.
QIcon searchIcon()
{
    QPixmap pm(20, 20);
    // A new pixmap has undefined content, so it is cleared before anything is drawn.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(40, 60, 110), 2.2));
    p.drawEllipse(QRectF(2.5, 2.5, 10, 10));
    p.setPen(QPen(QColor(40, 60, 110), 3.2, Qt::SolidLine, Qt::RoundCap));
    // The circle has its centre at 7.5 and a radius of 5, so its rim lies at about 11.04 on the
    // diagonal; the handle starts just outside it.
    p.drawLine(QPointF(11.5, 11.5), QPointF(17, 17));
    return QIcon(pm);
}

// Reads the INI file anew for each search, so a changed page counts without a restart. Without a
// file path the sources of an empty document are used.
IsbnSources currentSources()
{
    if (AppState::iniFilePath().isEmpty())
        return IsbnSources::read(IniDocument());
    return IsbnSources::read(IniFile(AppState::iniFilePath()).read());
}

} // namespace

// Must be built before the form emits settingsRead; until then the ISBNdb caption comes from an
// empty document. The settings tab owns this object, while the form is only referred to and has to
// outlive its use here.
IsbnDirectSearch::IsbnDirectSearch(TLesarieForm& form) : QObject(form.settingsTab()), m_form(form)
{
    setObjectName(QStringLiteral("IsbnDirectSearch"));
    const IsbnSources defaults = IsbnSources::read(IniDocument());
    addGroup("RzGB_Einstellungen_SucheGoogle", QString::fromUtf8(CaptionGoogle),
             "edtEinstellungen_SucheGoogle", "btnEinstellungen_SucheGoogle", &m_googleGroup,
             &m_googleEdit, &m_googleButton);
    addGroup("RzGB_Einstellungen_SucheISBNDB", isbndbCaption(defaults.isbndbSearchPage),
             "edtEinstellungen_SucheISBNDB", "btnEinstellungen_SucheISBNDB", &m_isbndbGroup,
             &m_isbndbEdit, &m_isbndbButton);
    connect(m_googleButton, &QToolButton::clicked, this, &IsbnDirectSearch::searchGoogle);
    connect(m_isbndbButton, &QToolButton::clicked, this, &IsbnDirectSearch::searchIsbndb);
    // The pages may be set in the INI file, which start-up reads.
    connect(&form, &TLesarieForm::settingsRead, this, &IsbnDirectSearch::applySettings);
}

// The widgets belong to the tab through their parents; the three pointers handed back do not own
// them. Groups appear in the order of the calls.
void IsbnDirectSearch::addGroup(const char* name, const QString& caption, const char* editName,
                                const char* buttonName, QGroupBox** group, QLineEdit** edit,
                                QToolButton** button)
{
    SettingsTab* tab = m_form.settingsTab();
    auto* box = new QGroupBox(caption, tab);
    box->setObjectName(QString::fromLatin1(name));
    box->setAccessibleName(caption);
    auto* row = new QHBoxLayout(box);
    auto* label = new QLabel(QString::fromUtf8(CaptionSearchTerm), box);
    auto* e = new QLineEdit(box);
    e->setObjectName(QString::fromLatin1(editName));
    label->setBuddy(e);
    e->setAccessibleName(label->text());
    // Brings the Enter key of this field to eventFilter, which tells the two fields apart by their
    // pointers.
    e->installEventFilter(this);
    auto* b = new QToolButton(box);
    b->setObjectName(QString::fromLatin1(buttonName));
    b->setIcon(searchIcon());
    b->setIconSize(QSize(20, 20));
    b->setToolTip(caption);
    b->setAccessibleName(caption);
    row->addWidget(label);
    row->addWidget(e, 1);
    row->addWidget(b);
    tab->groupsLayout()->addWidget(box);
    *group = box;
    *edit = e;
    *button = b;
}

void IsbnDirectSearch::applySettings(const IniDocument& ini)
{
    const IsbnSources s = IsbnSources::read(ini);
    const QString caption = isbndbCaption(s.isbndbSearchPage);
    m_isbndbGroup->setTitle(caption);
    m_isbndbGroup->setAccessibleName(caption);
    m_isbndbButton->setToolTip(caption);
    m_isbndbButton->setAccessibleName(caption);
    // A page that is no valid URL disables its whole group, field and button alike.
    m_googleGroup->setEnabled(s.googleSearchPage.isValid());
    m_isbndbGroup->setEnabled(s.isbndbSearchPage.isValid());
}

void IsbnDirectSearch::searchGoogle()
{
    const IsbnSources s = currentSources();
    // Tested again although the group may be disabled: the file was just read anew and may differ
    // from what applySettings saw.
    if (s.googleSearchPage.isValid())
        m_form.services().shell.openUrl(
            IsbnSources::googleSearch(s.googleSearchPage, m_googleEdit->text()));
}

void IsbnDirectSearch::searchIsbndb()
{
    const IsbnSources s = currentSources();
    if (s.isbndbSearchPage.isValid())
        m_form.services().shell.openUrl(
            IsbnSources::isbndbSearch(s.isbndbSearchPage, m_isbndbEdit->text()));
}

bool IsbnDirectSearch::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_googleEdit)
                searchGoogle();
            else if (watched == m_isbndbEdit)
                searchIsbndb();
            else
                return false;
            // The key is used up here, so neither the edit nor a widget around it acts on Enter as
            // well.
            return true;
        }
    }
    return false;
}
