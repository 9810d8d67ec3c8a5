#include "DataSet.h"

#include "Database.h"
#include "RowWriter.h"
#include "SqlBackend.h"

#include <QStringList>

#include <algorithm>
#include <cstring>

// Showing a change of a few known records without reloading the list: each
// record is read again with the list's statement narrowed to its key and
// put where the statement's order places it. The place is found by asking
// the database to order the record among a few loaded rows at a time, so
// the order is the statement's own (its collation, its Nulls order, its
// ties) without the program repeating it.

namespace {

// More changed records than this are cheaper to show by loading the list
// anew (an import of many books).
constexpr qsizetype MaxRowsRefreshed = 48;
// Loaded rows the database orders the record among in one statement.
constexpr int SampleRows = 96;

} // namespace

void DataSet::refreshRecord(const QVariant& key)
{
    refreshRows({key});
}

int DataSet::baseRowOfKey(const QVariant& key) const
{
    // A save changes the current record: that row is looked at first.
    bool integer = false;
    const qint64 wanted = key.typeId() == QMetaType::Double ? 0 : key.toLongLong(&integer);
    if (m_windowed) {
        if (!integer)
            return -1;
        if (m_current >= 0 && m_keys[std::size_t(m_visible[std::size_t(m_current)])] == wanted)
            return m_visible[std::size_t(m_current)];
        const std::size_t at = m_keys.find(wanted);
        return at == m_keys.size() ? -1 : int(at);
    }
    if (m_current >= 0) {
        const int base = m_visible[std::size_t(m_current)];
        if (cellMatches(m_rows.at(std::size_t(base)), m_keyField, key))
            return base;
    }
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const Row r = m_rows.at(i);
        if (integer) {
            const RowStore::View c = m_rows.view(r, m_keyField);
            if (c.type == RowStore::Integer) {
                qint64 v;
                std::memcpy(&v, c.data, 8);
                if (v == wanted)
                    return int(i);
                continue;
            }
        }
        if (cellMatches(r, m_keyField, key))
            return int(i);
    }
    return -1;
}

bool DataSet::passesFilter(Row row) const
{
    if (!m_filter.active)
        return true;
    const int field = fieldIndex(m_filter.field);
    if (field < 0)
        return true;
    return RowFilter::matches(
        m_rows, row, field, !isDateField(field), [&](Row r) { return cellText(r, field); },
        m_filter.text,
        m_filter.kind == FilterKind::Equals ? RowFilter::Kind::Equals : RowFilter::Kind::Contains);
}

// The place (0 .. rows - 1, counted without the loaded row `without`) the
// record with `key` takes among the loaded rows in the statement's order.
int DataSet::sortedPosition(const QVariant& key, int without)
{
    const int count = int(m_rows.size()) - (without >= 0 ? 1 : 0);
    auto baseOf = [&](int p) { return without >= 0 && p >= without ? p + 1 : p; };
    const QString keyName = SqlBackend::quoted(m_fields[std::size_t(m_keyField)].resultName);
    const QString inner = RowWriter::withoutTerminator(m_statement);

    int lo = 0, hi = count; // the place lies in [lo, hi]
    // Most changes leave the sort key as it was: the first question is
    // whether the record still stands between its two neighbours.
    bool neighbours = without >= 0 && count > 0;
    RowStore probe;
    std::vector<SqlBackend::Column> columns;
    while (lo < hi) {
        // Sample places in [lo, hi), evenly spread; all of them when few.
        std::vector<int> samples;
        const int span = hi - lo;
        const int n = neighbours ? span : std::min(span, SampleRows);
        if (neighbours) {
            if (without > 0)
                samples.push_back(without - 1);
            if (without < count)
                samples.push_back(without);
        } else {
            samples.reserve(std::size_t(n));
            for (int i = 0; i < n; ++i) {
                const int p = lo + int((qint64(span) * i) / n);
                if (samples.empty() || samples.back() != p)
                    samples.push_back(p);
            }
        }
        QVariantList binds = m_binds;
        binds << key;
        QStringList marks{QStringLiteral("?")};
        std::vector<QVariant> sampleKeys;
        for (int p : samples) {
            const QVariant k = keyAt(std::size_t(baseOf(p)));
            sampleKeys.push_back(k);
            binds << k;
            marks << QStringLiteral("?");
        }
        const QString sql = QStringLiteral("SELECT ") + keyName + QStringLiteral(" FROM (") +
                            inner + QStringLiteral(") AS lesarie_rows WHERE ") + keyName +
                            QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) +
                            QStringLiteral(");");
        m_db.sqlBackend().fetch(sql, binds, columns, probe);

        // The samples the statement orders before the record.
        int before = 0;
        bool found = false;
        std::vector<bool> seen(samples.size(), false);
        for (std::size_t r = 0; r < probe.size() && !found; ++r) {
            const QVariant k = probe.value(probe.at(r), 0);
            if (k == key) {
                found = true;
                break;
            }
            for (std::size_t s = 0; s < samples.size(); ++s) {
                if (!seen[s] && sampleKeys[s] == k) {
                    seen[s] = true;
                    break;
                }
            }
        }
        if (!found)
            return hi; // the record left the statement meanwhile
        // The last sample ordered before the record bounds the place from
        // below, the first sample after it from above. A sample the
        // statement no longer lists says nothing.
        int last = -1;
        for (std::size_t s = 0; s < samples.size(); ++s) {
            if (seen[s])
                last = int(s);
        }
        int first = -1;
        for (std::size_t s = std::size_t(last + 1); s < samples.size() && first < 0; ++s) {
            if (!seen[s])
                first = int(s);
        }
        before = last;
        if (neighbours) {
            neighbours = false;
            // Before the next one and after the previous one: in place.
            const bool afterPrevious = without == 0 || seen.front();
            const bool beforeNext = without == count || !seen.back();
            if (afterPrevious && beforeNext && probe.size() == samples.size() + 1)
                return without;
            continue;
        }
        const int newLo = before >= 0 ? samples[std::size_t(before)] + 1 : lo;
        const int newHi = first >= 0 ? samples[std::size_t(first)] : hi;
        if (newLo == lo && newHi == hi && n == span)
            return lo; // every place was a sample and none is listed
        lo = newLo;
        hi = std::max(newLo, newHi);
        if (n == span)
            return lo; // every place in the range was a sample
    }
    return lo;
}

// The visible rows that stand for loaded rows `from` .. `to` - 1 now stand
// for those `by` places on. The visible rows are in the order of the loaded
// ones, so they are one stretch.
void DataSet::shiftVisible(int from, int to, int by)
{
    auto it = std::lower_bound(m_visible.begin(), m_visible.end(), from);
    for (; it != m_visible.end() && *it < to; ++it)
        *it += by;
}

// The loaded row at `base` goes to `target` (counted without it) with the
// values `fresh`: the rows between move by one place, the rest stay. Its
// visible row `oldVisible` (-1: none) goes to `newVisible` (-1: none,
// counted without the old one).
void DataSet::moveRow(int base, int target, Row fresh, int oldVisible, int newVisible)
{
    const QVariant key = keyAt(std::size_t(base));
    eraseKey(std::size_t(base));
    insertKey(std::size_t(target), key);
    if (base < target) {
        for (int i = base; i < target; ++i)
            m_rows.replace(std::size_t(i), m_rows.at(std::size_t(i) + 1));
        shiftVisible(base + 1, target + 1, -1);
    } else {
        for (int i = base; i > target; --i)
            m_rows.replace(std::size_t(i), m_rows.at(std::size_t(i) - 1));
        shiftVisible(target, base, 1);
    }
    m_rows.replace(std::size_t(target), fresh);
    if (oldVisible >= 0 && newVisible >= 0) {
        auto at = m_visible.begin();
        if (oldVisible < newVisible)
            std::rotate(at + oldVisible, at + oldVisible + 1, at + newVisible + 1);
        else
            std::rotate(at + newVisible, at + oldVisible, at + oldVisible + 1);
        m_visible[std::size_t(newVisible)] = target;
    } else if (oldVisible >= 0) {
        m_visible.erase(m_visible.begin() + oldVisible);
    } else if (newVisible >= 0) {
        m_visible.insert(m_visible.begin() + newVisible, target);
    }
}

void DataSet::refreshOneRow(const QVariant& key, int& currentBase)
{
    const int base = baseRowOfKey(key);
    const int oldVisible = base >= 0 ? visiblePositionOf(base) : -1;
    Row fresh = readRowByKey(key);
    m_rowFilter.invalidate();
    searchColumnsChanged(key);

    auto eraseBase = [&] {
        m_rows.erase(std::size_t(base));
        eraseKey(std::size_t(base));
        if (oldVisible >= 0)
            m_visible.erase(m_visible.begin() + oldVisible);
        shiftVisible(base + 1, int(m_rows.size()) + 1, -1);
        if (currentBase == base)
            currentBase = -1;
        else if (currentBase > base)
            --currentBase;
    };

    if (!fresh) {
        if (base < 0)
            return;
        if (oldVisible >= 0)
            Q_EMIT rowAboutToBeRemoved(oldVisible);
        eraseBase();
        if (oldVisible >= 0)
            Q_EMIT rowRemoved(oldVisible);
        return;
    }

    const bool show = passesFilter(fresh);
    const int target = sortedPosition(key, base);
    // The visible place the record takes: visible rows before `target`
    // once the record's old row is out.
    int newVisible = -1;
    if (show) {
        if (base >= 0 && base < target)
            newVisible = int(std::upper_bound(m_visible.begin(), m_visible.end(), target) -
                             m_visible.begin()) -
                         (oldVisible >= 0 ? 1 : 0);
        else
            newVisible = int(std::lower_bound(m_visible.begin(), m_visible.end(), target) -
                             m_visible.begin());
    }

    if (base >= 0 && target == base) {
        // In its place: only the row's values, and whether the filter shows it.
        m_rows.replace(std::size_t(base), fresh);
        if (oldVisible >= 0 && show) {
            Q_EMIT rowChanged(oldVisible);
        } else if (oldVisible >= 0) {
            Q_EMIT rowAboutToBeRemoved(oldVisible);
            m_visible.erase(m_visible.begin() + oldVisible);
            Q_EMIT rowRemoved(oldVisible);
        } else if (show) {
            Q_EMIT rowAboutToBeInserted(newVisible);
            m_visible.insert(m_visible.begin() + newVisible, base);
            Q_EMIT rowInserted(newVisible);
        }
        return;
    }

    const bool wasCurrent = base >= 0 && currentBase == base;
    auto placeRow = [&] {
        if (base >= 0) {
            moveRow(base, target, fresh, oldVisible, show ? newVisible : -1);
            if (wasCurrent)
                currentBase = target;
            else if (base < target && currentBase > base && currentBase <= target)
                --currentBase;
            else if (target < base && currentBase >= target && currentBase < base)
                ++currentBase;
            return;
        }
        // A new row: the rows from its place on move up by one.
        shiftVisible(target, int(m_rows.size()), 1);
        if (currentBase >= target)
            ++currentBase;
        m_rows.insert(std::size_t(target), fresh);
        insertKey(std::size_t(target), key);
        if (show)
            m_visible.insert(m_visible.begin() + newVisible, target);
    };

    if (oldVisible >= 0 && show) {
        if (oldVisible == newVisible) {
            placeRow();
        } else {
            Q_EMIT rowAboutToBeMoved(oldVisible, newVisible);
            placeRow();
            Q_EMIT rowMoved(oldVisible, newVisible);
        }
        Q_EMIT rowChanged(newVisible);
    } else if (oldVisible >= 0) {
        Q_EMIT rowAboutToBeRemoved(oldVisible);
        placeRow();
        Q_EMIT rowRemoved(oldVisible);
    } else if (show) {
        Q_EMIT rowAboutToBeInserted(newVisible);
        placeRow();
        Q_EMIT rowInserted(newVisible);
    } else {
        placeRow();
    }
}

void DataSet::refreshRows(const QVariantList& keys, CurrentAfter current)
{
    if (!isOpen() || isEditing() || m_keyField < 0 || keys.size() > MaxRowsRefreshed) {
        if (current == CurrentAfter::FirstRow) {
            close();
            open();
        } else {
            refresh();
        }
        return;
    }
    const int keepPosition = m_current;
    int currentBase = m_current >= 0 ? m_visible[std::size_t(m_current)] : -1;
    for (const QVariant& key : keys) {
        if (key.isValid() && !key.isNull())
            refreshOneRow(key, currentBase);
    }
    int row = -1;
    if (current == CurrentAfter::SameRecord) {
        row = currentBase >= 0 ? visiblePositionOf(currentBase) : -1;
        if (row < 0 && !m_visible.empty())
            row = std::clamp(keepPosition, 0, recordCount() - 1);
    } else if (!m_visible.empty()) {
        row = 0;
    }
    setCurrentInternal(row, true);
}
