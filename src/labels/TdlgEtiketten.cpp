/*
 * Lets the user choose books or persons, the label's content and the sheet, shows the first page
 * as a preview and prints. build() creates the widgets once, and prepare() loads the settings and
 * counts into them. From then on the widgets hold the state: layout(), options() and rows() read
 * them afresh for updatePreview() and print(), so both work from the same choices. The preview
 * writes problems beside the picture, while printing shows them as messages.
 */
#include "TdlgEtiketten.h"

#include "Barcode.h"
#include "DbError.h"
#include "IniFile.h"
#include "LabelRecords.h"
#include "LabelSettings.h"
#include "LabelText.h"
#include "Messages.h"
#include "PrintTarget.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLocale>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

namespace {

constexpr char CaptionBooks[] = "Etiketten drucken";
constexpr char CaptionPersons[] = "Leserausweise drucken";
constexpr char JobBooks[] = "Lesarie - Etiketten";
constexpr char JobPersons[] = "Lesarie - Leserausweise";
constexpr char CaptionFreeSheet[] = "Freies Format";

constexpr char TextNoneSelectedBooks[] = "Es ist kein Buch ausgewählt.";
constexpr char TextNoneSelectedPersons[] = "Es ist keine Person ausgewählt.";
constexpr char TextSearchEmpty[] = "Das Suchergebnis ist leer.";
constexpr char TextDayEmpty[] = "Am %1 wurden keine Bücher erfasst.";
constexpr char TextRangeMissing[] =
    "Bitte geben Sie die erste und die letzte Buchnummer des Bereichs ein.";
constexpr char TextRangeReversed[] =
    "Die erste Buchnummer des Bereichs („%1“) kommt nach der letzten („%2“).";
constexpr char TextRangeEmpty[] = "Von „%1“ bis „%2“ gibt es keine Bücher.";
constexpr char TextDatabaseError[] = "Datenbankfehler :\r\r";
constexpr char TextSomeRefused[] = "Diese Nummern können nicht als Strichcode gedruckt werden:\r\n"
                                   "%1\r\n\r\nSollen die übrigen %2 Etiketten gedruckt werden?";
constexpr char TextAllRefused[] = "Keine der Nummern kann als Strichcode gedruckt werden:\r\n%1";
constexpr char TextSettingsNotWritten[] =
    "Die Einstellungen der Etiketten konnten nicht gespeichert werden:\r\n";
constexpr char TextPrinted[] = "Gedruckt: %1 auf %2.";
constexpr char TextPreview[] = "Vorschau: Seite 1 von %1, %2";
constexpr int RefusalsListed = 10;
// At this resolution an A4 page is about 330 by 467 pixels.
constexpr double PreviewDpi = 40.0;

QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// "1 Etikett", "2 Etiketten".
QString counted(qsizetype n, const char* one, const char* many)
{
    // The number is put in first and the noun second, and only exactly 1 takes the singular, so 0
    // gives "0 Etiketten".
    return QStringLiteral("%1 %2").arg(n).arg(QString::fromUtf8(n == 1 ? one : many));
}

// Ties the caption to its editor for keyboard and screen reader. The accessible name drops a
// closing colon, "Breite:" becoming "Breite"; a caller that wants another name has to set it after
// this call.
QLabel* labelFor(const QString& caption, QWidget* editor, QWidget* parent)
{
    auto* label = new QLabel(caption, parent);
    label->setBuddy(editor);
    editor->setAccessibleName(caption.endsWith(QLatin1Char(':')) ? caption.chopped(1) : caption);
    return label;
}

// Gives the widget back in its own type, so that it can be created, named and assigned in one
// expression.
template <typename T> T* named(T* w, const char* name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QDoubleSpinBox* millimetreBox(const char* name, QWidget* parent)
{
    auto* box = named(new QDoubleSpinBox(parent), name);
    // One range serves widths, heights, margins and gaps alike, so it ends at the page's longer
    // side. Whether a value suits a label or the page is left to LabelSheet::check(), which sees
    // all of them together.
    box->setRange(0.0, 297.0);
    // The box rounds what it is given to two decimals, so a stored measure with more of them is
    // changed as soon as it is shown.
    box->setDecimals(2);
    box->setSingleStep(0.5);
    box->setSuffix(QStringLiteral(" mm"));
    // Millimetres as a German ruler reads them: "42,30 mm", whatever the
    // desk's own locale.
    box->setLocale(QLocale(QLocale::German, QLocale::Germany));
    return box;
}

} // namespace

// Only creates the dialog's widgets. The counts, the stored settings and the first preview come
// with prepare(), which has to run before the dialog is of use.
TdlgEtiketten::TdlgEtiketten(Mode mode, Database& db, Messages& messages, QString iniPath,
                             Source source, QWidget* parent)
    : QDialog(parent), m_mode(mode), m_db(db), m_messages(messages), m_iniPath(std::move(iniPath)),
      m_source(std::move(source)), m_print(std::make_unique<PrintTarget>(messages))
{
    setObjectName(mode == Mode::Books ? QStringLiteral("TdlgEtiketten")
                                      : QStringLiteral("TdlgLeserausweise"));
    setWindowTitle(text(mode == Mode::Books ? CaptionBooks : CaptionPersons));
    setAccessibleName(windowTitle());
    build();
}

// Defined here, where PrintTarget is a complete type, as the unique_ptr needs that to delete it.
TdlgEtiketten::~TdlgEtiketten() = default;

// Creates and connects all widgets, for both modes. The day, the number range, the kind of label
// and its check boxes exist for books only, so code that runs for persons too has to test the mode
// or the pointer before it uses them. Signals are connected after the widgets they reach have been
// created.
void TdlgEtiketten::build()
{
    const bool books = m_mode == Mode::Books;
    auto* columns = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    columns->addLayout(left);

    // Which rows.
    auto* which = new QGroupBox(
        books ? QStringLiteral("Welche Bücher") : QStringLiteral("Welche Personen"), this);
    which->setAccessibleName(which->title());
    auto* wl = new QGridLayout(which);
    m_selected = named(new QRadioButton(which), "rbAusgewaehlte");
    m_shown = named(new QRadioButton(which), "rbSuchergebnis");
    wl->addWidget(m_selected, 0, 0, 1, 4);
    wl->addWidget(m_shown, 1, 0, 1, 4);
    // The group makes the choices exclude each other, so at most one source of rows is checked
    // when rows() asks.
    auto* group = new QButtonGroup(this);
    group->addButton(m_selected);
    group->addButton(m_shown);
    if (books) {
        m_day = named(new QRadioButton(QStringLiteral("Erfasst am"), which), "rbErfasstAm");
        m_dayEdit = named(new QDateEdit(QDate::currentDate(), which), "dtErfasstAm");
        m_dayEdit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        m_dayEdit->setCalendarPopup(true);
        m_dayEdit->setAccessibleName(m_day->text());
        m_range =
            named(new QRadioButton(QStringLiteral("Buchnummern von"), which), "rbNummernbereich");
        m_from = named(new QLineEdit(which), "edtNummerVon");
        m_from->setAccessibleName(QStringLiteral("Buchnummern von"));
        m_to = named(new QLineEdit(which), "edtNummerBis");
        m_from->setMaxLength(49);
        m_to->setMaxLength(49);
        group->addButton(m_day);
        group->addButton(m_range);
        wl->addWidget(m_day, 2, 0);
        wl->addWidget(m_dayEdit, 2, 1, 1, 3);
        wl->addWidget(m_range, 3, 0);
        wl->addWidget(m_from, 3, 1);
        wl->addWidget(labelFor(QStringLiteral("bis"), m_to, which), 3, 2);
        // Replaces the bare "bis" that labelFor() has just set, which says too little when it is
        // read out without the field before it.
        m_to->setAccessibleName(QStringLiteral("Buchnummern bis"));
        wl->addWidget(m_to, 3, 3);
        // Entering a day or a number also chooses the matching source. The date is set before this
        // connection is made, so today's date as the start value does not take the choice away
        // from the selected books.
        connect(m_dayEdit, &QDateEdit::dateChanged, m_day, [this] { m_day->setChecked(true); });
        // textEdited comes only from the user's typing, not from setText(), so filling the field
        // from code would leave the choice alone.
        connect(m_from, &QLineEdit::textEdited, m_range, [this] { m_range->setChecked(true); });
        connect(m_to, &QLineEdit::textEdited, m_range, [this] { m_range->setChecked(true); });
    }
    m_selected->setChecked(true);
    left->addWidget(which);

    // What a label shows.
    auto* content = new QGroupBox(QStringLiteral("Inhalt"), this);
    content->setAccessibleName(content->title());
    auto* cl = new QGridLayout(content);
    // Outside the branch for books, because reader cards carry the library's name too.
    m_library = named(new QLineEdit(content), "edtBibliotheksname");
    m_library->setMaxLength(80);
    if (books) {
        m_barcode =
            named(new QRadioButton(QStringLiteral("Strichcode-Etikett"), content), "rbStrichcode");
        m_spine =
            named(new QRadioButton(QStringLiteral("Rückenschild (Verfasser und Genre)"), content),
                  "rbRueckenschild");
        m_title = named(new QCheckBox(QStringLiteral("Titel"), content), "cbTitel");
        m_author = named(new QCheckBox(QStringLiteral("Verfasser"), content), "cbVerfasser");
        m_libraryName =
            named(new QCheckBox(QStringLiteral("Bibliotheksname"), content), "cbBibliotheksname");
        for (QAbstractButton* b :
             {static_cast<QAbstractButton*>(m_barcode), static_cast<QAbstractButton*>(m_spine),
              static_cast<QAbstractButton*>(m_title), static_cast<QAbstractButton*>(m_author),
              static_cast<QAbstractButton*>(m_libraryName)})
            b->setAccessibleName(b->text());
        cl->addWidget(m_barcode, 0, 0, 1, 2);
        cl->addWidget(m_spine, 0, 2, 1, 2);
        cl->addWidget(m_title, 1, 0);
        cl->addWidget(m_author, 1, 1);
        cl->addWidget(m_libraryName, 1, 2, 1, 2);
        auto sync = [this] {
            const bool coded = m_barcode->isChecked();
            m_title->setEnabled(coded);
            m_author->setEnabled(coded);
            m_libraryName->setEnabled(coded);
        };
        connect(m_barcode, &QRadioButton::toggled, this, sync);
    }
    cl->addWidget(labelFor(QStringLiteral("Name der Bibliothek:"), m_library, content), 2, 0);
    cl->addWidget(m_library, 2, 1, 1, 3);
    left->addWidget(content);

    // The sheet.
    auto* sheetBox = new QGroupBox(QStringLiteral("Etikettenbogen (A4)"), this);
    sheetBox->setAccessibleName(sheetBox->title());
    auto* sl = new QGridLayout(sheetBox);
    m_sheet = named(new QComboBox(sheetBox), "cbxBogen");
    // The caption is what the user sees; the id goes along as item data and is what the settings
    // and sheetChosen() work with.
    for (const LabelSheet::Sheet& s : LabelSheet::sheets())
        m_sheet->addItem(s.caption, s.id);
    m_sheet->addItem(text(CaptionFreeSheet), QString::fromLatin1(LabelSettings::FreeSheet));
    sl->addWidget(labelFor(QStringLiteral("Bogen:"), m_sheet, sheetBox), 0, 0);
    sl->addWidget(m_sheet, 0, 1, 1, 3);
    m_columns = named(new QSpinBox(sheetBox), "spnSpalten");
    m_columns->setRange(1, 20);
    m_rows = named(new QSpinBox(sheetBox), "spnZeilen");
    m_rows->setRange(1, 40);
    m_width = millimetreBox("spnBreite", sheetBox);
    m_height = millimetreBox("spnHoehe", sheetBox);
    m_left = millimetreBox("spnRandLinks", sheetBox);
    m_top = millimetreBox("spnRandOben", sheetBox);
    m_gapX = millimetreBox("spnAbstandWaagerecht", sheetBox);
    m_gapY = millimetreBox("spnAbstandSenkrecht", sheetBox);
    const struct
    {
        const char* caption;
        QWidget* box;
    } fields[] = {
        {"Spalten:", m_columns},
        {"Zeilen:", m_rows},
        {"Breite:", m_width},
        {"Höhe:", m_height},
        {"Rand links:", m_left},
        {"Rand oben:", m_top},
        {"Abstand waagerecht:", m_gapX},
        {"Abstand senkrecht:", m_gapY},
    };
    // Two fields share a row, each with a caption and a box. "Rand oben:" has i = 5, which gives
    // row 3 with the caption in column 2 and the box in column 3. The eight fields fill rows 1 to
    // 4, and the skip follows in row 5; a ninth field would collide with it.
    int i = 0;
    for (const auto& f : fields) {
        sl->addWidget(labelFor(text(f.caption), f.box, sheetBox), 1 + i / 2, (i % 2) * 2);
        sl->addWidget(f.box, 1 + i / 2, (i % 2) * 2 + 1);
        ++i;
    }
    m_skip = named(new QSpinBox(sheetBox), "spnUeberspringen");
    // The largest grid the boxes allow is 20 × 40 = 800 labels, so 799 is the highest skip that
    // could make sense. The limit for the current layout is lower as a rule and is tested by
    // LabelSheet::checkSkip().
    m_skip->setRange(0, 799);
    sl->addWidget(labelFor(QStringLiteral("Erste Etiketten überspringen:"), m_skip, sheetBox), 5, 0,
                  1, 3);
    sl->addWidget(m_skip, 5, 3);
    left->addWidget(sheetBox);
    // Connected only now, because adding the first item already changes the current index, and
    // sheetChosen() needs all eight boxes.
    connect(m_sheet, &QComboBox::currentIndexChanged, this, &TdlgEtiketten::sheetChosen);

    m_status = named(new QLabel(this), "lblStatus");
    m_status->setWordWrap(true);
    left->addWidget(m_status);

    auto* buttons = new QHBoxLayout;
    m_previewButton = named(new QPushButton(QStringLiteral("Vorschau"), this), "btnVorschau");
    m_printButton = named(new QPushButton(QStringLiteral("Drucken"), this), "btnDrucken");
    auto* close = named(new QPushButton(QStringLiteral("Schließen"), this), "btnSchliessen");
    for (QPushButton* b : {m_previewButton, m_printButton, close}) {
        b->setAccessibleName(b->text());
        // An auto-default button becomes the default when it gets the focus. Switched off, Enter
        // in a field keeps meaning "Drucken".
        b->setAutoDefault(false);
        buttons->addWidget(b);
    }
    m_printButton->setDefault(true);
    left->addLayout(buttons);
    left->addStretch(1);
    connect(m_previewButton, &QPushButton::clicked, this, &TdlgEtiketten::updatePreview);
    // The preview follows every change once the typing pauses; a day or a
    // range asks the library, which should not happen at every keystroke.
    m_previewTimer = new QTimer(this);
    m_previewTimer->setSingleShot(true);
    m_previewTimer->setInterval(300);
    connect(m_previewTimer, &QTimer::timeout, this, &TdlgEtiketten::updatePreview);
    // Starting a running timer begins its 300 ms anew, so a burst of changes ends in one preview.
    const auto later = [this] { m_previewTimer->start(); };
    // findChildren() sees only what exists at this point, so an input created further down would
    // need its own connection. The filter leaves out push buttons, which are QAbstractButtons as
    // well.
    for (QAbstractButton* b : findChildren<QAbstractButton*>())
        if (qobject_cast<QRadioButton*>(b) || qobject_cast<QCheckBox*>(b))
            connect(b, &QAbstractButton::toggled, this, later);
    // This also finds the line edits inside the spin boxes and the date field, so typing there
    // restarts the pause even before the value changes.
    for (QLineEdit* e : findChildren<QLineEdit*>())
        connect(e, &QLineEdit::textChanged, this, later);
    for (QSpinBox* b : findChildren<QSpinBox*>())
        connect(b, &QSpinBox::valueChanged, this, later);
    for (QDoubleSpinBox* b : findChildren<QDoubleSpinBox*>())
        connect(b, &QDoubleSpinBox::valueChanged, this, later);
    connect(m_sheet, &QComboBox::currentIndexChanged, this, later);
    if (m_dayEdit)
        connect(m_dayEdit, &QDateEdit::dateChanged, this, later);
    connect(m_printButton, &QPushButton::clicked, this, &TdlgEtiketten::print);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);

    // The preview of the first page.
    auto* right = new QVBoxLayout;
    columns->addLayout(right);
    m_preview = named(new QLabel(this), "lblVorschau");
    m_preview->setFrameShape(QFrame::Box);
    // Room for the whole page at PreviewDpi, cut to whole pixels, and one pixel of frame on each
    // side: 330 + 2 by 467 + 2. The minimum keeps the dialog from shrinking the picture's place
    // while there is no picture yet.
    m_preview->setMinimumSize(int(LabelSheet::PageWidth * PreviewDpi / 25.4) + 2,
                              int(LabelSheet::PageHeight * PreviewDpi / 25.4) + 2);
    m_preview->setAlignment(Qt::AlignCenter);
    m_previewInfo = named(new QLabel(this), "lblVorschauInfo");
    right->addWidget(m_previewInfo);
    right->addWidget(m_preview);
    right->addStretch(1);
}

bool TdlgEtiketten::isFreeSheet() const
{
    return m_sheet->currentData().toString() == QLatin1String(LabelSettings::FreeSheet);
}

// Shows the chosen sheet's measures in the boxes and locks them unless the format is free. The
// boxes thus hold the valid layout in either case, and layout() need not know which sheet is
// chosen. Switching to the free format keeps the numbers shown, so the last fixed sheet becomes
// the starting point for changes.
void TdlgEtiketten::sheetChosen()
{
    const bool free = isFreeSheet();
    for (QWidget* w : std::initializer_list<QWidget*>{m_columns, m_rows, m_width, m_height, m_left,
                                                      m_top, m_gapX, m_gapY})
        w->setEnabled(free);
    if (!free) {
        const LabelSheet::Layout l =
            LabelSheet::sheetById(m_sheet->currentData().toString()).layout;
        m_columns->setValue(l.columns);
        m_rows->setValue(l.rows);
        m_width->setValue(l.labelWidth);
        m_height->setValue(l.labelHeight);
        m_left->setValue(l.marginLeft);
        m_top->setValue(l.marginTop);
        m_gapX->setValue(l.gapX);
        m_gapY->setValue(l.gapY);
    }
}

// Brings the dialog up to date with the settings file and with the lists behind m_source. It sets
// many widgets, and most of these changes start the preview timer; the updatePreview() at the end
// stops it and draws once, when everything is in place.
void TdlgEtiketten::prepare()
{
    const LabelSettings s = LabelSettings::read(IniFile(m_iniPath));
    const bool books = m_mode == Mode::Books;
    // A callback that is not set counts as an empty list, here as in rows(); calling an empty
    // std::function would throw.
    const int selected = m_source.selected ? int(m_source.selected().size()) : 0;
    const int shown = m_source.shown ? int(m_source.shown().size()) : 0;
    m_selected->setText(books ? QStringLiteral("Ausgewählte Bücher (%1)").arg(selected)
                              : QStringLiteral("Ausgewählte Personen (%1)").arg(selected));
    m_shown->setText(QStringLiteral("Alle im Suchergebnis (%1)").arg(shown));
    m_selected->setAccessibleName(m_selected->text());
    m_shown->setAccessibleName(m_shown->text());
    if (books) {
        // Setting both buttons works from either state: the checked button of an exclusive pair
        // ignores being unchecked, and checking the other one then releases it.
        m_barcode->setChecked(s.bookKind == LabelPages::Kind::Barcode);
        m_spine->setChecked(s.bookKind == LabelPages::Kind::Spine);
        m_title->setChecked(s.title);
        m_author->setChecked(s.author);
        m_libraryName->setChecked(s.libraryName);
    }
    m_library->setText(s.library);
    // The free layout first, so that choosing a fixed sheet shows its values.
    m_columns->setValue(s.free.columns);
    m_rows->setValue(s.free.rows);
    m_width->setValue(s.free.labelWidth);
    m_height->setValue(s.free.labelHeight);
    m_left->setValue(s.free.marginLeft);
    m_top->setValue(s.free.marginTop);
    m_gapX->setValue(s.free.gapX);
    m_gapY->setValue(s.free.gapY);
    const int index = m_sheet->findData(books ? s.bookSheet : s.cardSheet);
    // findData() answers -1 for an id that is not in the list, and the first sheet is taken
    // instead.
    m_sheet->setCurrentIndex(index >= 0 ? index : 0);
    // Called directly because setCurrentIndex() sends no signal when the index stays the same, as
    // with the first sheet in a new dialog. The boxes would then keep the free layout's values and
    // stay unlocked.
    sheetChosen();
    // The skip belongs to the one sheet in the printer, so it is not stored and starts at 0 again.
    m_skip->setValue(0);
    m_status->clear();
    updatePreview();
}

LabelSheet::Layout TdlgEtiketten::layout() const
{
    LabelSheet::Layout l;
    l.columns = m_columns->value();
    l.rows = m_rows->value();
    l.labelWidth = m_width->value();
    l.labelHeight = m_height->value();
    l.marginLeft = m_left->value();
    l.marginTop = m_top->value();
    l.gapX = m_gapX->value();
    l.gapY = m_gapY->value();
    return l;
}

LabelPages::Options TdlgEtiketten::options() const
{
    LabelPages::Options o;
    o.library = m_library->text().trimmed();
    // Has to return before the lines below, whose buttons and check boxes build() creates for
    // books only.
    if (m_mode == Mode::Persons) {
        o.kind = LabelPages::Kind::ReaderCard;
        return o;
    }
    o.kind = m_spine->isChecked() ? LabelPages::Kind::Spine : LabelPages::Kind::Barcode;
    o.title = m_title->isChecked();
    o.author = m_author->isChecked();
    o.libraryName = m_libraryName->isChecked();
    return o;
}

// Reads the rows for the checked source. When there are none, the list is empty and `problem` gets
// a text that says why, so a caller can show it in its own way; otherwise `problem` is left as it
// was. A DbError passes through to the caller.
QList<LabelPages::Item> TdlgEtiketten::rows(QString* problem) const
{
    const bool books = m_mode == Mode::Books;
    QList<LabelPages::Item> items;
    if (m_selected->isChecked() || m_shown->isChecked()) {
        const bool selected = m_selected->isChecked();
        const auto& keysOf = selected ? m_source.selected : m_source.shown;
        // The keys are asked for at each call, so preview and print follow the lists as they are
        // now, even if the counts in the captions date from prepare().
        const QList<qlonglong> keys = keysOf ? keysOf() : QList<qlonglong>{};
        items =
            books ? LabelRecords::booksByKeys(m_db, keys) : LabelRecords::personsByKeys(m_db, keys);
        if (items.isEmpty())
            *problem = text(!selected ? TextSearchEmpty
                            : books   ? TextNoneSelectedBooks
                                      : TextNoneSelectedPersons);
    } else if (m_day && m_day->isChecked()) {
        items = LabelRecords::booksRecordedOn(m_db, m_dayEdit->date());
        if (items.isEmpty())
            *problem =
                text(TextDayEmpty).arg(m_dayEdit->date().toString(QStringLiteral("dd.MM.yyyy")));
    } else if (m_range && m_range->isChecked()) {
        // Trimmed like the stored numbers they are compared with, so a stray blank does not shift
        // the range.
        const QString from = m_from->text().trimmed();
        const QString to = m_to->text().trimmed();
        // Empty ends are caught first, since an empty text sorts before every number and would
        // count as a valid start. The order test uses the same comparison as the search: "9" to
        // "10" is accepted, "100" to "20" is refused as reversed.
        if (from.isEmpty() || to.isEmpty()) {
            *problem = text(TextRangeMissing);
        } else if (LabelText::compareBookNumbers(from, to) > 0) {
            *problem = text(TextRangeReversed).arg(from, to);
        } else {
            items = LabelRecords::booksInRange(m_db, from, to);
            if (items.isEmpty())
                *problem = text(TextRangeEmpty).arg(from, to);
        }
    }
    return items;
}

// The printing side's way to rows(): problems and database errors become messages here. The caller
// can simply stop on an empty list, as the user has been told the reason.
QList<LabelPages::Item> TdlgEtiketten::collect()
{
    QString problem;
    try {
        QList<LabelPages::Item> items = rows(&problem);
        if (!problem.isEmpty())
            m_messages.show(problem);
        return items;
    } catch (const DbError& e) {
        m_messages.show(text(TextDatabaseError) + e.message());
        return {};
    }
}

// Draws the first page from the current widgets. It runs from the timer, the button and prepare(),
// so it must not open message boxes: one could come up in the middle of typing. Problems go into
// the line above the picture instead.
void TdlgEtiketten::updatePreview()
{
    // A preview asked for by the button makes a pending one needless; without this the library
    // would be asked twice.
    m_previewTimer->stop();
    const LabelSheet::Layout l = layout();
    const int skip = m_skip->value();
    // Checked before rows(), so a layout that cannot be printed costs no query.
    QString problem = LabelSheet::checkSkip(l, skip);
    QList<LabelPages::Item> items;
    if (problem.isEmpty()) {
        try {
            items = rows(&problem);
        } catch (const DbError& e) {
            problem = text(TextDatabaseError) + e.message();
        }
    }
    // Drawn even when there is a problem. The list is empty then, so the picture shows the sheet
    // without labels' contents.
    const QImage page = LabelPages::renderPage(l, skip, items, options(), 0, PreviewDpi);
    m_preview->setPixmap(QPixmap::fromImage(page));
    const QString info = problem.isEmpty()
                             ? text(TextPreview)
                                   .arg(LabelSheet::pageCount(l, skip, int(items.size())))
                                   .arg(counted(items.size(), "Etikett", "Etiketten"))
                             : problem;
    m_previewInfo->setText(info);
    m_previewInfo->setAccessibleName(info);
    m_preview->setAccessibleName(info);
}

// Starts from the file's current content and changes only what this mode owns, so printing reader
// cards leaves the sheet and the choices for books as they were, and the other way round. The free
// layout and the library's name are shared by both modes. A failed write is reported, but printing
// goes on.
void TdlgEtiketten::writeSettings()
{
    LabelSettings s = LabelSettings::read(IniFile(m_iniPath));
    const QString sheet = m_sheet->currentData().toString();
    if (m_mode == Mode::Books) {
        s.bookSheet = sheet;
        s.bookKind = m_spine->isChecked() ? LabelPages::Kind::Spine : LabelPages::Kind::Barcode;
        s.title = m_title->isChecked();
        s.author = m_author->isChecked();
        s.libraryName = m_libraryName->isChecked();
    } else {
        s.cardSheet = sheet;
    }
    // With a fixed sheet the boxes show that sheet's measures, and storing them would overwrite
    // the user's own free layout.
    if (isFreeSheet())
        s.free = layout();
    s.library = m_library->text().trimmed();
    QString error;
    if (!s.write(IniFile(m_iniPath), &error))
        m_messages.show(text(TextSettingsNotWritten) + error);
}

// Goes from cheap to final steps: check the layout, read the rows, sort out numbers without a
// barcode, store the settings, open the printer, paint. Each step may end the print, and nothing
// reaches the paper before the last one.
void TdlgEtiketten::print()
{
    const LabelSheet::Layout l = layout();
    const int skip = m_skip->value();
    const QString layoutError = LabelSheet::checkSkip(l, skip);
    if (!layoutError.isEmpty()) {
        m_messages.show(layoutError);
        return;
    }
    QList<LabelPages::Item> items = collect();
    if (items.isEmpty())
        return;
    const LabelPages::Options o = options();
    // A spine label shows its number as text only, so any number will do there. The other kinds
    // need one that Barcode can encode; refusal() answers an empty text for those.
    if (o.kind != LabelPages::Kind::Spine) {
        QStringList refused;
        QList<LabelPages::Item> printable;
        for (const LabelPages::Item& item : std::as_const(items)) {
            if (Barcode::refusal(item.code).isEmpty())
                printable.append(item);
            else
                refused.append(item.code.isEmpty() ? QStringLiteral("(ohne Nummer)") : item.code);
        }
        if (!refused.isEmpty()) {
            // Keeps the message readable: of 12 refused numbers the first ten are listed, followed
            // by " … (12 insgesamt)".
            QString list = QStringList(refused.mid(0, RefusalsListed)).join(QStringLiteral(", "));
            if (refused.size() > RefusalsListed)
                list += QStringLiteral(" … (%1 insgesamt)").arg(refused.size());
            if (printable.isEmpty()) {
                m_messages.show(text(TextAllRefused).arg(list));
                return;
            }
            // Answering no leaves before the settings are stored and the printer is opened.
            if (!m_messages.askYesNo(text(TextSomeRefused).arg(list).arg(printable.size()),
                                     windowTitle()))
                return;
            // Positions on the sheet come from an item's index in this list, so the labels move up
            // and refused numbers leave no gaps.
            items = printable;
        }
    }
    // Stored before the printer is opened, so the choices are kept even when no printer comes back
    // and nothing is printed.
    writeSettings();
    std::unique_ptr<QPrinter> printer =
        m_print->open(text(m_mode == Mode::Books ? JobBooks : JobPersons));
    if (!printer)
        return;
    // The sheet's millimetres count from the paper's corner.
    printer->setFullPage(true);
    const QString error = LabelPages::paint(*printer, l, skip, items, o);
    if (!error.isEmpty()) {
        m_print->reportFailure(*printer);
        return;
    }
    // Counts what was painted, without the refused numbers. Three labels after a skip of 22 on a
    // sheet of 24 give "Gedruckt: 3 Etiketten auf 2 Seiten."
    const QString done =
        text(TextPrinted)
            .arg(counted(items.size(), "Etikett", "Etiketten"),
                 counted(LabelSheet::pageCount(l, skip, int(items.size())), "Seite", "Seiten"));
    m_status->setText(done);
    m_status->setAccessibleName(done);
}
