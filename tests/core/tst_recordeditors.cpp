/*
 * Binds one editor to one field of a single-record data set, changes it by typing, by a program
 * call or by a refill, and checks what reaches the record. rules_data() supplies the editor kind,
 * the binding options, the action and the expected outcome, and rules() plays each row through
 * against a library of its own. The outcome is looked at in three places: the data set's change
 * signal, the field value in the buffer, and the table after post(). Filling and edit() come
 * before the signal spy, so that only the action itself is counted.
 */
#include "DataSet.h"
#include "Database.h"
#include "RecordEditors.h"
#include "TestLibrary.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

// The rules of the editor binding itself, on the book list of a real
// library: which changes are written, what an emptied editor stores, a
// conversion per field, and no write while the editors are being filled.
class TstRecordEditors : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void rules_data();
    void rules();
};

namespace {

using Writes = RecordEditors::Writes;
using Empty = RecordEditors::Empty;

const QString Field = QStringLiteral("Titel");
// Differs from the "Hobbit" of the rows, so both a missing write and an unwanted one show in the
// field.
const QString Stored = QStringLiteral("Der Hobbit");

// Serves as Field::convert in the rows marked as converted; capitals make it visible that the
// stored text went through the function.
QString upper(const QString& text)
{
    return text.toUpper();
}

} // namespace

void TstRecordEditors::rules_data()
{
    QTest::addColumn<QString>("kind");  // "line", "list" (editable) or "memo"
    QTest::addColumn<Writes>("writes"); // line editors only
    QTest::addColumn<Empty>("empty");
    QTest::addColumn<bool>("converted"); // the field takes the text in capitals
    QTest::addColumn<bool>("cursorToStart");
    QTest::addColumn<QString>("action"); // "type", "set", or "fill" from the list
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QVariant>("stored"); // the field afterwards, Null as QVariant()
    QTest::addColumn<int>("cursor");      // of a filled line editor; -1: not looked at

    const Writes T = Writes::Typed, E = Writes::EveryChange;
    const Empty N = Empty::Null, X = Empty::EmptyText;
    // null is a variant without a value, none one that holds an empty string. Both give the same
    // toString(), so rules() compares isNull() as well.
    const QVariant null;
    const QVariant hobbit = QStringLiteral("Hobbit");
    const QVariant none = QString();
    // clang-format off
    QTest::newRow("typed: typed text written")    << "line" << T << X << false << false << "type" << "Hobbit" << true  << hobbit << -1;
    // The expected text is wrapped in QVariant because a data row checks each value against the
    // type of its column.
    QTest::newRow("typed: set text not written")  << "line" << T << X << false << false << "set"  << "Hobbit" << false << QVariant(Stored) << -1;
    QTest::newRow("every: set text written")      << "line" << E << N << false << false << "set"  << "Hobbit" << true  << hobbit << -1;
    QTest::newRow("line emptied: Null")           << "line" << E << N << false << false << "type" << ""       << true  << null << -1;
    QTest::newRow("line emptied: empty text")     << "line" << T << X << false << false << "type" << ""       << true  << none << -1;
    QTest::newRow("list set text written")        << "list" << E << N << false << false << "set"  << "Hobbit" << true  << hobbit << -1;
    QTest::newRow("list typed text written")      << "list" << E << N << false << false << "type" << "Hobbit" << true  << hobbit << -1;
    QTest::newRow("list emptied: Null")           << "list" << E << N << false << false << "set"  << ""       << true  << null << -1;
    QTest::newRow("list emptied: empty text")     << "list" << E << X << false << false << "set"  << ""       << true  << none << -1;
    QTest::newRow("memo typed text written")      << "memo" << E << N << false << false << "type" << "Hobbit" << true  << hobbit << -1;
    QTest::newRow("memo emptied: Null")           << "memo" << E << N << false << false << "type" << ""       << true  << null << -1;
    QTest::newRow("memo emptied: empty text")     << "memo" << E << X << false << false << "set"  << ""       << true  << none << -1;
    QTest::newRow("conversion")                   << "line" << E << N << true  << false << "set"  << "Hobbit" << true  << QVariant(QStringLiteral("HOBBIT")) << -1;
    // The binding asks for Null here, yet empty text is expected: with a conversion set, its
    // result decides, and upper("") is "".
    QTest::newRow("conversion of an emptied one") << "line" << E << N << true  << false << "type" << ""       << true  << none << -1;
    // "Hobbit" has six characters, so position 6 is behind the last one.
    QTest::newRow("fill: line, cursor at the end") << "line" << E << N << false << false << "fill" << "Hobbit" << false << hobbit << 6;
    QTest::newRow("fill: line, cursor at start")  << "line" << E << N << false << true  << "fill" << "Hobbit" << false << hobbit << 0;
    QTest::newRow("fill: typed line")             << "line" << T << X << false << true  << "fill" << "Hobbit" << false << hobbit << 0;
    QTest::newRow("fill: list")                   << "list" << E << N << false << false << "fill" << "Hobbit" << false << hobbit << -1;
    QTest::newRow("fill: memo")                   << "memo" << E << N << false << false << "fill" << "Hobbit" << false << hobbit << -1;
    // clang-format on
}

void TstRecordEditors::rules()
{
    QFETCH(QString, kind);
    QFETCH(Writes, writes);
    QFETCH(Empty, empty);
    QFETCH(bool, converted);
    QFETCH(bool, cursorToStart);
    QFETCH(QString, action);
    QFETCH(QString, text);
    QFETCH(bool, written);
    QFETCH(QVariant, stored);
    QFETCH(int, cursor);

    TestLibrary lib;
    QVERIFY(lib.isValid());
    Database& db = lib.database();
    db.exec(QStringLiteral("INSERT INTO Objekte (Buchnummer, Titel, Genre, Zustand) "
                           "VALUES ('1', ?, 1, 1);"),
            {Stored});
    DataSet books(db, QStringLiteral("ADODataSet_Objekte"));
    books.setStatement(QStringLiteral("SELECT ObjektID, Buchnummer, Titel FROM Objekte;"));
    books.open();
    // The later SELECT on Objekte has no WHERE clause and relies on this being the only row.
    QCOMPARE(books.recordCount(), 1);

    // Locals are destroyed in reverse order: the binding goes first, then the window with its
    // child editors, and the data set after both.
    QWidget window;
    RecordEditors editors(&books, {cursorToStart, {}}, nullptr);
    RecordEditors::Field how;
    how.writes = writes;
    how.empty = empty;
    if (converted)
        how.convert = upper;
    QWidget* editor = nullptr;
    // The line edit that receives the keys; it stays null for the memo, which takes them itself.
    QLineEdit* typedInto = nullptr;
    if (kind == QLatin1String("line")) {
        auto* line = new QLineEdit(&window);
        editors.bind(line, Field, how);
        editor = typedInto = line;
    } else if (kind == QLatin1String("list")) {
        auto* combo = new QComboBox(&window);
        combo->setEditable(true);
        editors.bind(combo, Field, how);
        editor = combo;
        typedInto = combo->lineEdit();
    } else {
        auto* memo = new QPlainTextEdit(&window);
        editors.bind(memo, Field, how);
        editor = memo;
    }
    QCOMPARE(editors.fieldOf(editor), Field);
    // The data set was opened before the editor was bound, so the stored title gets into the
    // editor by this call.
    editors.fill();
    QCOMPARE(RecordEditors::editorText(editor), Stored);
    // The record must be in edit mode before the action changes it, and post() at the end
    // completes this edit.
    QVERIFY(books.edit());

    QSignalSpy changes(&books, &DataSet::dataChanged);
    if (action == QLatin1String("fill")) {
        // Changes the field behind the editor's back, so that the refill has something new to
        // show. Signals of this direct write are cleared, and what is counted afterwards comes
        // from fill() alone.
        books.setFieldValue(Field, text);
        changes.clear();
        editors.fill();
        QVERIFY(!editors.isFilling());
        QCOMPARE(RecordEditors::editorText(editor), text);
        // Only rows with a line editor give a position of 0 or more, which is what makes the cast
        // valid.
        if (cursor >= 0)
            QCOMPARE(static_cast<QLineEdit*>(editor)->cursorPosition(), cursor);
    } else if (action == QLatin1String("set")) {
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->setText(text);
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setEditText(text);
        else
            static_cast<QPlainTextEdit*>(editor)->setPlainText(text);
    } else {
        QWidget* target = typedInto ? static_cast<QWidget*>(typedInto) : editor;
        // With everything selected, the keys replace the old title; otherwise "Hobbit" would be
        // added to "Der Hobbit".
        if (typedInto)
            typedInto->selectAll();
        else
            static_cast<QPlainTextEdit*>(editor)->selectAll();
        // keyClicks() with an empty text sends no key, so the selection is deleted with Backspace
        // instead.
        if (text.isEmpty())
            QTest::keyClick(target, Qt::Key_Backspace);
        else
            QTest::keyClicks(target, text);
        QCOMPARE(RecordEditors::editorText(editor), text);
    }
    // Only whether a signal came is compared, not how many: typing six letters may raise one for
    // each.
    QCOMPARE(!changes.isEmpty(), written);
    const QVariant value = books.fieldValue(Field);
    QCOMPARE(value.isNull(), stored.isNull());
    QCOMPARE(value.toString(), stored.toString());

    // What the buffer holds is what the library gets.
    QVERIFY(books.post());
    // Read with a query of its own, past the data set, so it shows the table and not the buffer.
    const QVariant saved = db.scalar(QStringLiteral("SELECT Titel FROM Objekte;"));
    QCOMPARE(saved.isNull(), stored.isNull());
    QCOMPARE(saved.toString(), stored.toString());
}

// The class is declared in a source file, so its moc output has to be included below, or the
// meta-object would be missing at link time.
QTEST_MAIN(TstRecordEditors)
#include "tst_recordeditors.moc"
