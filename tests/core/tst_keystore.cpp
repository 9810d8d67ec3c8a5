#include "KeyStore.h"

#include <QRandomGenerator>
#include <QTest>

#include <vector>

// The key store of the windowed lists against a plain vector that does the
// same inserts and removals: the same keys at the same positions, also where
// a change crosses the store's blocks (2,048 keys each), fills the last one
// or empties it.

namespace {

constexpr int Block = 2048;

std::vector<qint64> numbered(int n)
{
    std::vector<qint64> keys(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        keys[std::size_t(i)] = 10 * qint64(i) + 1;
    return keys;
}

// By position and walked through in order.
bool sameKeys(const KeyStore& store, const std::vector<qint64>& expected)
{
    if (store.size() != expected.size())
        return false;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (store[i] != expected[i])
            return false;
    }
    std::size_t next = 0;
    bool same = true;
    store.forEach([&](std::size_t i, qint64 key) {
        same = same && i == next && i < expected.size() && key == expected[i];
        ++next;
    });
    return same && next == expected.size();
}

} // namespace

class TstKeyStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void changes_data();
    void changes();
    void manyChanges();
    void find();
};

void TstKeyStore::changes_data()
{
    QTest::addColumn<int>("size");
    // Each change: a position (negative: counted from the end, -1 the end
    // itself for an insert, the last key for a removal) and 1 where a key is
    // inserted there, 0 where the key there is removed.
    QTest::addColumn<QList<int>>("positions");
    QTest::addColumn<QList<int>>("inserts");

    QTest::newRow("into an empty store") << 0 << QList<int>{0, 0, -1} << QList<int>{1, 1, 1};
    QTest::newRow("the only key removed") << 1 << QList<int>{0, 0} << QList<int>{0, 1};
    QTest::newRow("first and last of one block")
        << 100 << QList<int>{0, -1, 0, -2} << QList<int>{1, 1, 0, 0};
    QTest::newRow("a full block gets a second")
        << Block << QList<int>{-1, -2, 0} << QList<int>{1, 0, 1};
    QTest::newRow("the second block emptied")
        << Block + 1 << QList<int>{0, 0, -1} << QList<int>{0, 0, 1};
    QTest::newRow("at the block boundary")
        << 3 * Block << QList<int>{Block, Block - 1, Block, 2 * Block, Block}
        << QList<int>{1, 1, 0, 0, 0};
    QTest::newRow("first key of many blocks")
        << 3 * Block + 17 << QList<int>{0, 0, 0, 0} << QList<int>{1, 1, 0, 0};
    QTest::newRow("last key of many blocks")
        << 3 * Block + 17 << QList<int>{-2, -2, -1, -1} << QList<int>{0, 0, 1, 1};
    QTest::newRow("middle, turned rings")
        << 5 * Block + 3 << QList<int>{1, 1, 1, 2 * Block + 5, 2 * Block + 5, 4 * Block, 7, 7, 7}
        << QList<int>{1, 1, 1, 1, 0, 1, 0, 0, 0};
}

void TstKeyStore::changes()
{
    QFETCH(int, size);
    QFETCH(QList<int>, positions);
    QFETCH(QList<int>, inserts);
    std::vector<qint64> expected = numbered(size);
    KeyStore store;
    store = numbered(size);
    QVERIFY(sameKeys(store, expected));
    qint64 next = -1;
    for (qsizetype c = 0; c < positions.size(); ++c) {
        const int n = int(expected.size());
        int pos = positions.at(c);
        if (pos < 0)
            pos = inserts.at(c) ? n + 1 + pos : n + pos;
        if (inserts.at(c)) {
            QVERIFY(pos >= 0 && pos <= n);
            expected.insert(expected.begin() + pos, next);
            store.insert(std::size_t(pos), next);
            --next;
        } else {
            QVERIFY(pos >= 0 && pos < n);
            expected.erase(expected.begin() + pos);
            store.erase(std::size_t(pos));
        }
        QVERIFY2(sameKeys(store, expected), qPrintable(QStringLiteral("change %1").arg(c)));
    }
}

void TstKeyStore::manyChanges()
{
    // Changes anywhere, as saves and deletions bring them, grown and shrunk
    // across several blocks.
    QRandomGenerator random(23);
    std::vector<qint64> expected = numbered(4 * Block + 100);
    KeyStore store;
    store = numbered(4 * Block + 100);
    qint64 next = -1;
    for (int c = 0; c < 20000; ++c) {
        const int n = int(expected.size());
        // More inserts in the first half, more removals in the second.
        const bool insert = n == 0 || int(random.bounded(100)) < (c < 10000 ? 70 : 30);
        if (insert) {
            const int pos = int(random.bounded(n + 1));
            expected.insert(expected.begin() + pos, next);
            store.insert(std::size_t(pos), next--);
        } else {
            const int pos = int(random.bounded(n));
            expected.erase(expected.begin() + pos);
            store.erase(std::size_t(pos));
        }
        if (c % 1000 == 999)
            QVERIFY2(sameKeys(store, expected), qPrintable(QStringLiteral("change %1").arg(c)));
    }
    QVERIFY(sameKeys(store, expected));
    while (!expected.empty()) {
        expected.erase(expected.begin());
        store.erase(0);
    }
    QVERIFY(store.empty());
    store.insert(0, 5);
    QCOMPARE(store[0], qint64(5));
}

void TstKeyStore::find()
{
    KeyStore store;
    store = numbered(3 * Block);
    // Rings turned: keys before and after the blocks' heads.
    for (int i = 0; i < 5; ++i)
        store.insert(0, -1 - i);
    store.erase(Block + 3);
    std::vector<qint64> expected = numbered(3 * Block);
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.begin(), -1 - i);
    expected.erase(expected.begin() + Block + 3);
    QVERIFY(sameKeys(store, expected));
    for (const std::size_t at :
         {std::size_t(0), std::size_t(4), std::size_t(Block - 1), std::size_t(Block),
          std::size_t(2 * Block + 7), expected.size() - 1})
        QCOMPARE(store.find(expected[at]), at);
    // A key removed, and one never there.
    QCOMPARE(store.find(10 * qint64(Block - 2) + 1), store.size());
    QCOMPARE(store.find(2), store.size());
    QCOMPARE(KeyStore().find(1), std::size_t(0));
}

QTEST_MAIN(TstKeyStore)
#include "tst_keystore.moc"
