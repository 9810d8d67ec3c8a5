/*
 * Lets the librarian turn a MAB or MARC21-XML file into records and take these over into the
 * database. Reading runs from chooseFile through ReadInput to readFile, which detects the format
 * and branches to CompressInput and ConvertToArray or to readMarc; both branches meet in
 * recordsRead. Problems found on the way are logged at once but kept in m_pendingMessage until the
 * wait cursor is gone. btnImportClick then drives a MabImport job in short time slices and handles
 * events between them, so m_importing has to bar a second import or reading, while
 * m_cancelRequested carries a wish to stop into that loop.
 */
#include "TdlgImportMAB.h"

#include "AppEnvironment.h"
#include "MabImport.h"
#include "MarcXml.h"
#include "Messages.h"
#include "SettingsTab.h"
#include "TLesarieForm.h"
#include "ValueLabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QStringList>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdint>
#include <utility>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#endif

namespace {

constexpr char Caption[] = "Die Lesarie - Import von MAB Daten";
constexpr char CaptionGroup[] = "Importieren von Büchern im MAB Format";
constexpr char CaptionStart[] = "Importvorgang starten";
constexpr char CaptionFile[] = "Importdatei auswählen";
constexpr char CaptionBookCount[] = "Anzahl Bücher in Importdatei: ";
constexpr char CaptionArrayCount[] = "Bücher mit Schlüsseln gelesen: ";
constexpr char CaptionLog[] = "Protokoll";
constexpr char CaptionImport[] = "Importieren";
constexpr char CaptionCancel[] = "Abbruch";
constexpr char CaptionDone[] = "Fertig";
constexpr char CaptionAutoNumbers[] = "Fehlende Buchnummern automatisch vergeben";
constexpr char CaptionProgress[] = "Fortschritt des Imports";
constexpr char HintImport[] = "Hier können die jetzt eingelesenen Bücherdaten\n"
                              "in die eigene Datenbank übertragen werden. \n"
                              "Bereits vorhandene Bücher-Nummern werden\n"
                              "nicht überschrieben.";
constexpr char HintAutoNumbers[] =
    "Bücher ohne eigene Buchnummer (MAB-Feld 081, in MARC21 852 $p oder 952 $p)\n"
    "erhalten die nächste freie Buchnummer, wie \"Freie Buchnummer\" sie vorschlägt.";
// The file dialog offers both formats; "Alle" shows every file.
constexpr char FileFilter[] = "MAB- und MARC21-XML-Dateien (*.MAB *.mab *.xml *.XML);;"
                              "MAB-Dateien (*.MAB *.mab);;"
                              "MARC21-XML-Dateien (*.xml *.XML);;"
                              "Alle (*)";

constexpr char TextReading[] = "Lese MAB Datei %1 ein.";
constexpr char TextLines[] = "%1 enthält %2 Zeilen";
constexpr char TextFormatMab[] = "Dateiformat: MAB2 (eine Zeile je Feld)";
constexpr char TextFormatMarc[] = "Dateiformat: MARC21-XML";
constexpr char TextEncodingDos[] = "Zeichensatz: DOS (OEM-Codepage, Umlaute umgesetzt)";
constexpr char TextEncodingUtf8[] = "Zeichensatz: UTF-8";
constexpr char TextEncodingUtf16[] = "Zeichensatz: UTF-16";
constexpr char TextCompressing[] = "Importdaten werden komprimiert";
constexpr char TextBooksFound[] = "Es wurden %1 Bücher gefunden.";
constexpr char TextNoBooks[] =
    "Diese Datei enthält vermutlich keine Bücherdaten [Header mit \"###\" nicht gefunden]";
constexpr char TextConverting[] = "Daten werden in neue Liste aufbereitet";
constexpr char TextReadingMarc[] = "MARC21-XML-Datensätze werden gelesen";
constexpr char TextNoMarcRecords[] =
    "Diese Datei enthält vermutlich keine Bücherdaten [kein MARC21-Datensatz <record> gefunden]";
constexpr char TextListBuilt[] = "Liste mit Schlüsseln für %1 Büchern wurde erstellt.";
constexpr char TextImportPossible[] =
    "Import in die Daten ist jetzt möglich. Drücken Sie den \"Import\"-Knopf";
// The \r parts the message into two lines; refuse() splits at it, so that the log gets each part
// as a line of its own.
constexpr char TextUnreadable[] = "Die Datei %1 kann nicht gelesen werden:\r%2";
constexpr char TextRefused[] = "Die Datei %1 wird nicht eingelesen:\r%2";
constexpr char TextMalformedXml[] =
    "Sie ist kein vollständiges, gültiges XML (Zeile %1, Spalte %2): %3.";
constexpr char TextDoctypeXml[] =
    "Sie beginnt mit einer Dokumenttyp-Angabe (<!DOCTYPE …>, Zeile %1). MARC21-XML-Dateien "
    "der Bibliotheken haben keine; aus Sicherheitsgründen werden Dateien mit einer solchen "
    "Angabe nicht eingelesen.";
constexpr char TextTooLongXml[] = "Zeile %1, Spalte %2: %3";
constexpr char TextNotMarc[] =
    "Sie ist eine XML-Datei, aber keine MARC21-XML-Datei mit Buchdaten: sie beginnt mit <%1>, "
    "Buchdaten in MARC21-XML beginnen mit <collection> oder <record>.";
constexpr char TextOtherMarcSchema[] =
    "Sie ist eine XML-Datei, aber keine MARC21-XML-Datei mit Buchdaten: sie beginnt zwar mit "
    "<%1>, folgt aber nicht dem MARC21-Schema der Library of Congress (MARC21 slim). "
    "Vielleicht wurde sie in einem anderen Format exportiert.";
constexpr char TextOtherEncoding[] =
    "Nicht in %1 geschrieben und daher im Zeichensatz %2 gelesen: Satz-Nr. %3";
constexpr char TextOtherEncodingMore[] = ", … (insgesamt %1 Bücher)";
// Record numbers listed in that line at most.
constexpr int OtherEncodingListed = 50;

// Work between two looks at the cancel button, and painting.
constexpr int SliceMs = 40;
// Time between two appends to the log pane while an import runs.
constexpr int FlushMs = 200;

// The texts above are stored as UTF-8 bytes, so umlauts come out right only through fromUtf8.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// Reads the whole file. A catalogue file may have hundreds of megabytes; on
// Linux the buffer is offered huge pages, which the first touch of each page
// would otherwise pay for a thousandfold (a second and more for 300 MB on
// a virtual machine).
bool readWholeFile(QFile& file, QByteArray* bytes)
{
    // The size is taken once as the goal of the loop below; the checks after the loop handle a
    // file whose length has changed since.
    const qint64 size = file.size();
    // Filling the buffer with zeros first would touch every page for nothing: the bytes that stay
    // are all overwritten by read(), and the tail that was not is cut off by truncate().
    QByteArray buffer(size, Qt::Uninitialized);
#ifdef Q_OS_LINUX
    constexpr std::uintptr_t Huge = 2 << 20;
    // Only whole, aligned 2 MiB pages inside the buffer can be advised, so the start is rounded up
    // and the end down. A buffer of 5 MiB at 0x7f0000100010 gives from 0x7f0000200000 and to
    // 0x7f0000600000, which is 4 MiB or two huge pages.
    const auto from = (reinterpret_cast<std::uintptr_t>(buffer.data()) + Huge - 1) & ~(Huge - 1);
    const auto to =
        (reinterpret_cast<std::uintptr_t>(buffer.data()) + std::uintptr_t(size)) & ~(Huge - 1);
    // A small buffer may hold no whole huge page; then to is not above from, and the unsigned
    // difference would be zero or wrap around to a huge length. The result of madvise is ignored
    // because it is only a hint: the reading works without it.
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#endif
    qint64 done = 0;
    // One read() may deliver less than was asked for, so the loop goes on from the bytes already
    // there.
    while (done < size) {
        const qint64 n = file.read(buffer.data() + done, size - done);
        if (n <= 0)
            break;
        done += n;
    }
    // The loop ends alike at the end of the file (0) and on a failure (-1); only error() tells the
    // two apart.
    if (file.error() != QFileDevice::NoError)
        return false;
    // A file that grew or shrank while it was read: what was there.
    buffer.truncate(done);
    if (done == size && !file.atEnd())
        buffer += file.readAll();
    *bytes = std::move(buffer);
    // readAll() has no return value for a failure, so the error state is asked once more. The
    // bytes are handed over by then, so a caller has to go by the result and not by the buffer.
    return file.error() == QFileDevice::NoError;
}

// A root element that is no MARC21 record, in a librarian's words: an
// element named like MARC21's but in another namespace follows another schema.
QString notMarcText(const QString& rootName)
{
    // Cuts off a namespace prefix: in "marc:record" the colon is at 4 and mid(5) leaves "record".
    // Without a colon indexOf gives -1, and mid(0) keeps the whole name.
    const QString local = rootName.mid(rootName.indexOf(QLatin1Char(':')) + 1);
    const bool marcName = local == QLatin1String("collection") || local == QLatin1String("record");
    return text(marcName ? TextOtherMarcSchema : TextNotMarc).arg(rootName);
}

// The records read in the other encoding, by their numbers (from 1).
QString otherEncodingText(const std::vector<qsizetype>& records, bool fileUtf8)
{
    QStringList numbers;
    for (std::size_t i = 0; i < records.size() && i < std::size_t(OtherEncodingListed); ++i)
        numbers << QString::number(records[i] + 1);
    QString list = numbers.join(QStringLiteral(", "));
    // With 53 such records the first 50 numbers are listed, followed by the total of 53.
    if (records.size() > std::size_t(OtherEncodingListed))
        list += text(TextOtherEncodingMore).arg(records.size());
    const QString dos = QStringLiteral("DOS");
    const QString utf8 = QStringLiteral("UTF-8");
    // The file's own encoding comes first and the one used for the listed records second: a UTF-8
    // file reports records that were read as DOS.
    return text(TextOtherEncoding).arg(fileUtf8 ? utf8 : dos, fileUtf8 ? dos : utf8, list);
}

// Tied to a scope, so that each early return of the reading restores the cursor. Override cursors
// form a stack, so every set needs exactly one restore.
struct WaitCursor
{
    WaitCursor() { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
};

} // namespace

// The main form is the Qt parent and deletes the dialog. The spin box for the number length
// belongs to the settings tab; the dialog only keeps a pointer and reads its value when an import
// starts.
TdlgImportMAB::TdlgImportMAB(TLesarieForm& form)
    : QDialog(&form), m_db(form.database()), m_messages(form.services().messages),
      m_numberLength(form.settingsTab()->SpinEdtAutoBuchnummerLaenge())
{
    setObjectName(QStringLiteral("dlgImportMAB"));
    setWindowTitle(text(Caption));
    setModal(true);

    auto* column = new QVBoxLayout(this);

    auto* fileLabel = new QLabel(text(CaptionFile), this);
    column->addWidget(fileLabel);
    auto* fileRow = new QHBoxLayout;
    m_fileName = new QLineEdit(this);
    m_fileName->setObjectName(QStringLiteral("editbtnInputFilename"));
    // The name is chosen through the file dialog, which reads the file.
    m_fileName->setReadOnly(true);
    // Sends the events of the line edit through eventFilter() first, which makes the read-only
    // field open the file dialog by double click or key.
    m_fileName->installEventFilter(this);
    fileLabel->setBuddy(m_fileName);
    m_fileName->setAccessibleName(fileLabel->text());
    m_chooseFile = new QToolButton(this);
    m_chooseFile->setObjectName(QStringLiteral("btnInputFilename"));
    m_chooseFile->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_chooseFile->setToolTip(fileLabel->text());
    m_chooseFile->setAccessibleName(fileLabel->text());
    // A tool button takes the focus only by Tab unless told otherwise; this lets a click give it
    // the focus as well.
    m_chooseFile->setFocusPolicy(Qt::StrongFocus);
    connect(m_chooseFile, &QToolButton::clicked, this, &TdlgImportMAB::chooseFile);
    fileRow->addWidget(m_fileName, 1);
    fileRow->addWidget(m_chooseFile);
    column->addLayout(fileRow);

    m_autoNumbers = new QCheckBox(text(CaptionAutoNumbers), this);
    m_autoNumbers->setObjectName(QStringLiteral("cbFehlendeBuchnummern"));
    m_autoNumbers->setAccessibleName(m_autoNumbers->text());
    m_autoNumbers->setToolTip(text(HintAutoNumbers));
    column->addWidget(m_autoNumbers);

    auto* counts = new QGridLayout;
    // Builds one row of caption and number and returns the number's label, which setCount() and
    // startImport() change later.
    auto addCounter = [&](int row, const char* caption, const char* objectName) {
        auto* label = new QLabel(text(caption), this);
        auto* value = new QLabel(QStringLiteral("0"), this);
        value->setObjectName(QString::fromLatin1(objectName));
        QFont bold = value->font();
        bold.setBold(true);
        value->setFont(bold);
        // Read as "Anzahl Bücher in Importdatei: 2".
        QString name = label->text().trimmed();
        if (name.endsWith(QLatin1Char(':')))
            name.chop(1);
        ValueLabel::mark(value, name);
        counts->addWidget(label, row, 0);
        counts->addWidget(value, row, 1);
        return value;
    };
    m_bookCount = addCounter(0, CaptionBookCount, "lblBuchCount");
    m_arrayCount = addCounter(1, CaptionArrayCount, "lblArrayCount");
    // The empty third column takes the spare width, so the numbers stay next to their captions.
    counts->setColumnStretch(2, 1);
    column->addLayout(counts);

    auto* logLabel = new QLabel(text(CaptionLog), this);
    column->addWidget(logLabel);
    m_log = new QPlainTextEdit(this);
    m_log->setObjectName(QStringLiteral("memoLog"));
    m_log->setReadOnly(true);
    // With undo on, the document would also record each appended line as an undo step, and the log
    // grows as long as the program runs.
    m_log->setUndoRedoEnabled(false);
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Background and text colour are taken from the tooltip colours together, so that they fit
    // each other under any colour scheme.
    QPalette tip = m_log->palette();
    tip.setColor(QPalette::Base, tip.color(QPalette::ToolTipBase));
    tip.setColor(QPalette::Text, tip.color(QPalette::ToolTipText));
    m_log->setPalette(tip);
    // Fixed pitch: the totals are padded with blanks into a column.
    m_log->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    logLabel->setBuddy(m_log);
    m_log->setAccessibleName(logLabel->text());
    column->addWidget(m_log, 1);

    m_progress = new QProgressBar(this);
    m_progress->setObjectName(QStringLiteral("pbImport"));
    m_progress->setAccessibleName(text(CaptionProgress));
    // A range of 0 to 0 would turn the bar into a moving busy indicator, so an idle bar has a
    // range of 0 to 1.
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    // "12345 von 100000" while an import runs; empty before the first.
    m_progress->setFormat(QStringLiteral("%v von %m"));
    m_progress->setTextVisible(false);
    column->addWidget(m_progress);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_import = new QPushButton(text(CaptionImport), this);
    m_import->setObjectName(QStringLiteral("btnImport"));
    m_import->setAccessibleName(m_import->text());
    m_import->setToolTip(text(HintImport));
    // As the default button it is pressed by Enter anywhere in the dialog where no other control
    // uses the key; eventFilter() therefore keeps Enter in the file name to itself.
    m_import->setDefault(true);
    m_import->setEnabled(false);
    connect(m_import, &QPushButton::clicked, this, &TdlgImportMAB::btnImportClick);
    m_cancel = new QPushButton(text(CaptionCancel), this);
    m_cancel->setObjectName(QStringLiteral("btnImportCancel"));
    m_cancel->setAccessibleName(m_cancel->text());
    connect(m_cancel, &QPushButton::clicked, this, &TdlgImportMAB::reject);
    buttons->addWidget(m_import);
    buttons->addWidget(m_cancel);
    column->addLayout(buttons);

    setFixedSize(640, 520);
    buildStartGroup(form);
}

TdlgImportMAB::~TdlgImportMAB() = default;

// The group is a child of the settings tab and not of the dialog, although its button starts the
// dialog. The connection ends by itself as soon as either the button or the dialog is deleted.
void TdlgImportMAB::buildStartGroup(TLesarieForm& form)
{
    SettingsTab* settings = form.settingsTab();
    auto* group = new QGroupBox(text(CaptionGroup), settings);
    group->setObjectName(QStringLiteral("RzGb_MABImport"));
    group->setAccessibleName(group->title());
    auto* row = new QHBoxLayout(group);
    auto* start = new QPushButton(text(CaptionStart), group);
    start->setObjectName(QStringLiteral("btnImportStart"));
    start->setAccessibleName(start->text());
    connect(start, &QPushButton::clicked, this, &TdlgImportMAB::startImport);
    row->addWidget(start);
    row->addStretch();
    // The group goes to the end of the layout, so its place on the tab depends on when this dialog
    // is built.
    settings->groupsLayout()->addWidget(group);
}

void TdlgImportMAB::startImport()
{
    // The log stays: it keeps the lines of earlier imports of this run.
    m_import->setEnabled(false);
    ValueLabel::setValue(m_bookCount, QStringLiteral("0"));
    ValueLabel::setValue(m_arrayCount, QStringLiteral("0"));
    m_fileName->clear();
    // An earlier import leaves the button labelled "Fertig"; before a new one it has to offer the
    // cancelling again.
    m_cancel->setText(text(CaptionCancel));
    m_cancel->setAccessibleName(m_cancel->text());
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);
    // show() returns at once, unlike exec(); the dialog blocks the main window only through
    // setModal(true) in the constructor.
    show();
    raise();
    activateWindow();
}

// Centres the dialog over the main window at each showing, so it follows a main window that was
// moved in the meantime.
void TdlgImportMAB::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (QWidget* main = parentWidget()) {
        // The frame geometry counts the title bar and borders on both sides. A main window of 1000
        // x 800 at (100, 50) has its centre at (599, 449), which puts a dialog frame of 640 x 560
        // at (280, 170).
        QRect r = frameGeometry();
        r.moveCenter(main->window()->frameGeometry().center());
        move(r.topLeft());
    }
}

bool TdlgImportMAB::eventFilter(QObject* watched, QEvent* event)
{
    // While an import runs, double clicks and keys fall through to the base class, so no new file
    // can replace the records being imported.
    if (watched == m_fileName && event->type() == QEvent::MouseButtonDblClick && !m_importing) {
        chooseFile();
        return true;
    }
    // From the keyboard as from a button edit: Enter, F4 or Alt+Down.
    if (watched == m_fileName && event->type() == QEvent::KeyPress && !m_importing) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter ||
            key->key() == Qt::Key_F4 ||
            (key->key() == Qt::Key_Down && (key->modifiers() & Qt::AltModifier))) {
            chooseFile();
            // The key ends here; passed on, Enter would reach the dialog and press its default
            // button.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TdlgImportMAB::chooseFile()
{
    // The button is disabled during an import, but this method is public and can be called in
    // other ways too.
    if (m_importing)
        return;
    // The folder of the last file chosen in this run, at first the program's.
    const QString folder = m_lastFolder.isEmpty() ? AppEnvironment::programFolder() : m_lastFolder;
    const QString name = m_messages.openFileName(text(CaptionFile), folder, text(FileFilter));
    // Without a name nothing changes: records, log and folder stay as they were.
    if (name.isEmpty())
        return;
    // Remembered before the reading, so the next file dialog opens here even if this file is
    // refused.
    m_lastFolder = QFileInfo(name).absolutePath();
    m_fileName->setText(name);
    ReadInput(name);
}

void TdlgImportMAB::Trace(const QString& line)
{
    m_log->appendPlainText(line);
}

void TdlgImportMAB::setCount(QLabel* label, qsizetype count)
{
    ValueLabel::setValue(label, QString::number(count));
}

// Runs before every reading, so that a file which is then refused cannot leave the records of the
// previous one ready for import.
void TdlgImportMAB::clearRecords()
{
    m_records.clear();
    m_import->setEnabled(false);
    setCount(m_bookCount, 0);
    setCount(m_arrayCount, 0);
}

// Ends a reading that failed. The message is only stored here; ReadInput shows it once readFile
// has returned, so callers return right after this call.
void TdlgImportMAB::refuse(const QString& message)
{
    // The same words in the log, one line per line of the message.
    for (const QString& l : message.split(QLatin1Char('\r')))
        Trace(l);
    m_pendingMessage = message;
}

void TdlgImportMAB::ReadInput(const QString& fileName)
{
    const QFileInfo info(fileName);
    // This comes before clearRecords(), so a missing file leaves the records of the last reading
    // in place.
    if (!info.exists())
        return;
    {
        WaitCursor wait;
        readFile(fileName, info);
    }
    // The message waits for the librarian under the normal cursor.
    if (!m_pendingMessage.isEmpty()) {
        // The member is emptied before the message is shown, so that the same message cannot turn
        // up again after the next file.
        const QString message = std::exchange(m_pendingMessage, QString());
        m_messages.show(message);
    }
}

// Does the whole reading under the wait cursor. Each refusal returns early with the records
// already cleared, so the import button stays disabled.
void TdlgImportMAB::readFile(const QString& fileName, const QFileInfo& info)
{
    clearRecords();
    Trace(text(TextReading).arg(fileName));

    QFile file(fileName);
    // Checked before the file is opened, because the reading takes the whole file into memory.
    if (info.size() > Mab::MaxFileSize) {
        // Shifting by 20 bits turns bytes into whole MiB and rounds down: 314572800 bytes are
        // shown as 300 MB.
        refuse(text(TextRefused)
                   .arg(fileName, QStringLiteral("Sie ist mit %1 MB zu groß; eingelesen werden "
                                                 "Dateien bis %2 MB.")
                                      .arg(info.size() >> 20)
                                      .arg(Mab::MaxFileSize >> 20)));
        return;
    }
    QByteArray bytes;
    const bool readOk = file.open(QIODevice::ReadOnly) && readWholeFile(file, &bytes);
    if (!readOk) {
        refuse(text(TextUnreadable).arg(fileName, file.errorString()));
        return;
    }
    file.close();

    // The bytes are moved into the prepared input, which spares a second copy of a large file; the
    // local buffer must not be used after this.
    Mab::PreparedInput in = Mab::prepareInput(std::move(bytes));
    // The line count is logged before the problem is looked at, so a refused file leaves it in the
    // log too.
    Trace(text(TextLines).arg(fileName, QString::number(in.lineCount)));
    if (!in.problem.isEmpty()) {
        refuse(text(TextRefused).arg(fileName, in.problem));
        return;
    }
    Trace(text(in.format == Mab::FileFormat::Mab ? TextFormatMab : TextFormatMarc));
    switch (in.encoding) {
    case Mab::TextEncoding::Dos:
        Trace(text(TextEncodingDos));
        break;
    case Mab::TextEncoding::Utf8:
        Trace(text(TextEncodingUtf8));
        break;
    case Mab::TextEncoding::Utf16:
        Trace(text(TextEncodingUtf16));
        break;
    }

    // MARC21 records are read straight from the text; the two steps below are only for the line
    // format of MAB.
    if (in.format == Mab::FileFormat::MarcXml) {
        readMarc(fileName, in);
        return;
    }
    Trace(text(TextCompressing));
    Mab::Compressed compressed;
    CompressInput(in, &compressed);
    Trace(text(TextConverting));
    ConvertToArray(in, compressed);
}

void TdlgImportMAB::CompressInput(const Mab::PreparedInput& in, Mab::Compressed* out)
{
    *out = Mab::CompressInput(in.text, in.lines);
    setCount(m_bookCount, out->books);
    Trace(text(TextBooksFound).arg(out->books));
    // An input without books is no refusal: the librarian gets a message, but the reading goes on
    // to recordsRead(), which decides by the records alone whether an import is possible.
    if (out->books == 0) {
        Trace(text(TextNoBooks));
        m_pendingMessage = text(TextNoBooks);
    }
}

void TdlgImportMAB::ConvertToArray(const Mab::PreparedInput& in, const Mab::Compressed& compressed)
{
    // Collects the positions, counted from 0, of records that were not read in the encoding of the
    // file as a whole; the log line adds 1 to each.
    std::vector<qsizetype> other;
    m_records = Mab::ConvertToArray(in.text, compressed.lines, in.encoding, &other);
    if (!other.empty())
        Trace(otherEncodingText(other, in.encoding != Mab::TextEncoding::Dos));
    recordsRead();
}

void TdlgImportMAB::readMarc(const QString& fileName, const Mab::PreparedInput& in)
{
    Trace(text(TextReadingMarc));
    Mab::MarcXmlResult result = Mab::readMarcXml(in.text);
    // Each outcome but Read returns before m_records is set, which clearRecords() has left empty.
    switch (result.outcome) {
    case Mab::MarcXmlResult::Outcome::Malformed:
        // A document type gets its own explanation, as the general XML error would not tell the
        // librarian the reason. The numbers are made strings because arg() with several values
        // takes only strings; it fills all places in one pass, so a "%1" inside the error text or
        // the file name is left alone.
        refuse(text(TextRefused)
                   .arg(fileName, result.doctype
                                      ? text(TextDoctypeXml).arg(result.line)
                                      : text(TextMalformedXml)
                                            .arg(QString::number(result.line),
                                                 QString::number(result.column), result.error)));
        return;
    case Mab::MarcXmlResult::Outcome::TooLong:
        refuse(text(TextRefused)
                   .arg(fileName, text(TextTooLongXml)
                                      .arg(QString::number(result.line),
                                           QString::number(result.column), result.error)));
        return;
    case Mab::MarcXmlResult::Outcome::NotMarc:
        refuse(text(TextRefused).arg(fileName, notMarcText(result.rootName)));
        return;
    case Mab::MarcXmlResult::Outcome::Read:
        break;
    }
    // Counted here because the list is moved away below.
    const qsizetype books = result.records.size();
    setCount(m_bookCount, books);
    Trace(text(TextBooksFound).arg(books));
    if (books == 0) {
        Trace(text(TextNoMarcRecords));
        m_pendingMessage = text(TextNoMarcRecords);
    }
    m_records = std::move(result.records);
    recordsRead();
}

// The common end of both formats and the only place that enables the import button, which needs at
// least one record.
void TdlgImportMAB::recordsRead()
{
    setCount(m_arrayCount, m_records.size());
    Trace(text(TextListBuilt).arg(m_records.size()));
    if (!m_records.isEmpty()) {
        m_import->setEnabled(true);
        Trace(text(TextImportPossible));
    }
}

// Joins the waiting lines into a single append, so the pane is laid out once for the batch and not
// once for each line.
void TdlgImportMAB::flush(MabImport& job)
{
    const QStringList lines = job.takeLines();
    if (!lines.isEmpty())
        m_log->appendPlainText(lines.join(QLatin1Char('\n')));
}

void TdlgImportMAB::setImporting(bool on)
{
    m_importing = on;
    // Cleared at the start and at the end, so that a late click on "Abbruch" cannot stop the next
    // import.
    m_cancelRequested = false;
    m_chooseFile->setEnabled(!on);
    m_autoNumbers->setEnabled(!on);
}

// Runs the import in the GUI thread and returns only when the job has finished. The dialog stays
// usable because the loop handles events between two slices.
void TdlgImportMAB::btnImportClick()
{
    // The event handling in the loop below could lead back into this method while the first call
    // is still running.
    if (m_importing || m_records.isEmpty())
        return;
    // The settings are taken once, before the job starts, so all books of one import share the
    // same time and number length.
    MabImport::Options options;
    options.autoNumbers = m_autoNumbers->isChecked();
    options.numberLength = m_numberLength->value();
    options.now = QDateTime::currentDateTime();
    MabImport job(m_db, m_records, options);
    // The lines logged so far are shown first, so the librarian can see behind the message what
    // led to it. The reference to the job holds because the job lives until this method returns.
    job.showError = [this, &job](const QString& message) {
        flush(job);
        m_messages.show(message);
    };

    // Disabling the focused button would hand the focus on to the next
    // control; the cancel button takes it, as it is the one to press next.
    m_cancel->setFocus();
    m_import->setEnabled(false);
    setImporting(true);
    // Even a job with a count of 0 gets a range of 1, as 0 to 0 would show the busy indicator.
    m_progress->setRange(0, qMax(1, job.count()));
    m_progress->setValue(0);
    m_progress->setTextVisible(true);

    job.start();
    flush(job);
    QElapsedTimer sinceFlush;
    sinceFlush.start();
    while (!job.finished()) {
        // With slices of 40 ms the buttons are served about 25 times a second, and the log gets
        // its lines after about five slices.
        job.work(SliceMs);
        // The log takes its lines a few times a second: each append lays
        // out and scrolls the pane.
        if (sinceFlush.elapsed() >= FlushMs) {
            flush(job);
            sinceFlush.restart();
        }
        m_progress->setValue(job.position());
        // The cancel button, painting and the log's scrolling.
        QCoreApplication::processEvents();
        // Stopping is only asked for: the loop runs on until the job reports that it has finished,
        // and repeats the request in each round until then.
        if (m_cancelRequested)
            job.cancel();
    }
    // The last lines may be younger than the flush interval, so they are fetched once more after
    // the loop.
    flush(job);
    m_progress->setValue(job.position());
    // Lets a file be chosen again. The import button stays disabled until a new reading has
    // enabled it.
    setImporting(false);
    m_cancel->setText(text(CaptionDone));
    m_cancel->setAccessibleName(m_cancel->text());
    m_cancel->setFocus();
}

void TdlgImportMAB::reject()
{
    // While the import runs, "Abbruch", Escape and closing the window stop
    // it; the dialog stays open to show where it stopped.
    if (m_importing) {
        // Only sets the flag; the loop in btnImportClick looks at it after handling the events.
        m_cancelRequested = true;
        return;
    }
    QDialog::reject();
}

void TdlgImportMAB::closeEvent(QCloseEvent* event)
{
    if (m_importing) {
        m_cancelRequested = true;
        // An accepted close event would hide the dialog while the import loop is still running.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}
