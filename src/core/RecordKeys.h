#pragma once

#include <QString>
#include <QVariant>
#include <QtGlobal>

// The key of a record of one table, as a value of its own: a book's key is
// never taken for a person's, and a key read from a list is handed on as
// the number it is, not as text parsed again at every step.
//
// A key is given or not; a given one is valid when it is a whole number (a
// list holds keys as integers; a desk may show one as text). A given key
// that is no number stays apart from a missing one, so that an operation
// can refuse it as a wrong key instead of taking it for none.
template <typename Table> class RecordKey
{
public:
    RecordKey() = default;
    explicit RecordKey(qint64 value) : m_state(State::Valid), m_value(value) {}
    // A key shown as text: empty text is no key.
    RecordKey(const QString& text) { *this = fromText(text); }
    RecordKey(const char* text) { *this = fromText(QString::fromUtf8(text)); }

    static RecordKey fromText(const QString& text)
    {
        RecordKey k;
        const QString t = text.trimmed();
        if (t.isEmpty())
            return k;
        bool ok = false;
        const qint64 v = t.toLongLong(&ok);
        k.m_state = ok ? State::Valid : State::Invalid;
        k.m_value = ok ? v : 0;
        return k;
    }
    // A key as a list holds it: an integer, or a real with a whole value.
    static RecordKey fromValue(const QVariant& value)
    {
        if (!value.isValid() || value.isNull())
            return {};
        if (value.typeId() == QMetaType::Double) {
            const double d = value.toDouble();
            RecordKey k;
            k.m_state = d == double(qint64(d)) ? State::Valid : State::Invalid;
            k.m_value = qint64(d);
            return k;
        }
        return fromText(value.toString());
    }

    // No key was given.
    bool isEmpty() const { return m_state == State::None; }
    bool isValid() const { return m_state == State::Valid; }
    qint64 value() const { return m_value; }
    // The key as a statement binds it (Null without a valid key).
    QVariant bound() const { return isValid() ? QVariant(qlonglong(m_value)) : QVariant(); }
    QString text() const { return isValid() ? QString::number(m_value) : QString(); }

    bool operator==(const RecordKey& o) const
    {
        return m_state == o.m_state && m_value == o.m_value;
    }

private:
    enum class State { None, Invalid, Valid };
    State m_state = State::None;
    qint64 m_value = 0;
};

using BookKey = RecordKey<struct BookTable>;
using PersonKey = RecordKey<struct PersonTable>;
using LoanKey = RecordKey<struct LoanTable>;
