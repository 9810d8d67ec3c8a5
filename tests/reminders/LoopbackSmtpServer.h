#pragma once

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QThread>

// A small SMTP server of the tests on 127.0.0.1 (RFC 5321, without TLS or a
// login), in a thread of its own so it answers while the code under test
// blocks in its send. It takes every message unless told otherwise: a
// recipient in `refuse` gets "550" at RCPT, and with one in `dropAfterData`
// the connection is closed after the message's data, before any answer.
class LoopbackSmtpServer : public QThread
{
public:
    struct Received
    {
        QByteArray from;
        QByteArray to;
        QByteArray data;
    };

    LoopbackSmtpServer(QSet<QByteArray> refuse = {}, QSet<QByteArray> dropAfterData = {});
    ~LoopbackSmtpServer() override;

    quint16 port() const { return m_port; }
    QList<Received> received() const;
    int connections() const;

protected:
    void run() override;

private:
    friend class SmtpConnection;
    QSet<QByteArray> m_refuse, m_drop;
    quint16 m_port = 0;
    mutable QMutex m_lock;
    QList<Received> m_received;
    int m_connections = 0;
};
