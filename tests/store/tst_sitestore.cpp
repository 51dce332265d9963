// The site database against SQLite and against a PostgreSQL server of the
// test's own: the same cases on both.

#include "base/cp1251.h"
#include "base/installationtime.h"
#include "instrument/devicearchive.h"
#include "store/sitestore.h"
#include "support/pgserver.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const char *const kWriterUrl = "KVARN_STORE_WRITER_URL";
constexpr int kWriterBatch = 400;

const QList<QByteArray> kColumns{"SERIALN", "STATUS", "ACTIVITY", "ALARM1ON"};

TStoreRecord Record(qint64 n)
{
    const QByteArray time = InstallationTimeText(QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC).addSecs(n * 60));
    return {time, {QByteArray("4711"), QByteArray("0"), QByteArray::number(100 + n), QByteArray("0")}};
}

TStoreBatch Batch(const QString &installation, qint64 first, int count)
{
    TStoreBatch batch{installation, QByteArray("4711"), kColumns, {}, {}, {}};
    for (qint64 n = first; n < first + count; ++n)
        batch.Records << Record(n);
    return batch;
}

// The child of killedWriterLeavesWholeBatches: writes batches until killed.
int RunWriter()
{
    QString error;
    const std::optional<TStoreUrl> url = TStoreUrl::Parse(qEnvironmentVariable(kWriterUrl), &error);
    TSiteStore store(QStringLiteral("writer"));
    if (!url || store.Open(*url) != TSiteStore::OpenResult::Ok)
        return 3;
    // From where the last writer stopped: a batch already stored would add nothing.
    for (qint64 first = store.RecordCount(QStringLiteral("shaft")).value_or(0);; first += kWriterBatch)
        if (!store.Write(Batch(QStringLiteral("shaft"), first, kWriterBatch)))
            return 4;
}

} // namespace

class TestSiteStore : public QObject {
    Q_OBJECT

private:
    PgServer server_;
    QTemporaryDir dir_;
    int databases_ = 0;

    // A fresh, empty database of the row's kind.
    QString freshUrl()
    {
        QFETCH(QString, kind);
        const QString name = QStringLiteral("site%1").arg(++databases_);
        if (kind == QLatin1String("sqlite"))
            return QStringLiteral("sqlite:%1/%2.db").arg(dir_.path(), name);
        if (!server_.CreateDatabase(name))
            qWarning("%s", qPrintable(server_.ErrorText()));
        return server_.Url(name).replace(QStringLiteral("postgres@"), QStringLiteral("postgres:pass%40word@"));
    }
    static void backends()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("sqlite") << QStringLiteral("sqlite");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    static TStoreUrl parse(const QString &text)
    {
        QString error;
        const std::optional<TStoreUrl> url = TStoreUrl::Parse(text, &error);
        if (!url)
            qWarning("%s", qPrintable(error));
        return url.value_or(TStoreUrl{});
    }
    // A statement on the database directly, beside the store.
    static bool execDirect(const TStoreUrl &url, const QStringList &statements)
    {
        bool ok = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(url.Driver, QStringLiteral("direct-sql"));
            db.setDatabaseName(url.Driver == QLatin1String("QSQLITE") ? url.Path : url.DatabaseName);
            db.setHostName(url.Host);
            db.setPort(url.Port);
            db.setUserName(url.User);
            ok = db.open();
            QSqlQuery query(db);
            for (const QString &statement : statements)
                ok = ok && query.exec(statement);
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("direct-sql"));
        return ok;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        QVERIFY2(server_.Start(), qPrintable(server_.ErrorText()));
    }

    void urls_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("fields"); // Driver|Path|User|Password|Host|Port|DatabaseName; empty: refused
        QTest::addColumn<QString>("display");
        QTest::newRow("sqlite") << "sqlite:/var/lib/kvarn/site.db" << "QSQLITE|/var/lib/kvarn/site.db||||-1|"
                                << "sqlite:/var/lib/kvarn/site.db";
        QTest::newRow("sqlite relative") << "sqlite:kvarn-site.db" << "QSQLITE|kvarn-site.db||||-1|"
                                         << "sqlite:kvarn-site.db";
        QTest::newRow("postgresql") << "postgresql://kvarn:s%40cret@db.example.org:5433/site"
                                    << "QPSQL||kvarn|s@cret|db.example.org|5433|site"
                                    << "postgresql://kvarn@db.example.org:5433/site";
        QTest::newRow("socket") << "postgresql://kvarn@localhost/site?host=/run/postgresql"
                                << "QPSQL||kvarn||/run/postgresql|-1|site" << "postgresql://kvarn@/site?host=/run/postgresql";
        QTest::newRow("empty sqlite") << "sqlite:" << "" << "";
        QTest::newRow("no database") << "postgresql://kvarn:pw@host" << "" << "";
        QTest::newRow("unknown parameter") << "postgresql://kvarn:pw@host/site?sslmode=off" << "" << "";
        QTest::newRow("other scheme") << "mysql://kvarn:pw@host/site" << "" << "";
    }
    void urls()
    {
        QFETCH(QString, text);
        QFETCH(QString, fields);
        QFETCH(QString, display);
        QString error;
        const std::optional<TStoreUrl> url = TStoreUrl::Parse(text, &error);
        QCOMPARE(url.has_value(), !fields.isEmpty());
        if (!url) {
            QVERIFY(!error.isEmpty());
            QVERIFY(!error.contains(QLatin1String("pw")));
            return;
        }
        QCOMPARE(QStringList({url->Driver, url->Path, url->User, url->Password, url->Host, QString::number(url->Port),
                              url->DatabaseName})
                     .join('|'),
                 fields);
        QCOMPARE(url->Display(), display);
    }

    void writeAndReadBack_data() { backends(); }
    void writeAndReadBack()
    {
        const TStoreUrl url = parse(freshUrl());
        QVERIFY(!url.Display().contains(QLatin1String("pass")));
        TSiteStore store(QStringLiteral("main"));
        QCOMPARE(store.Open(url), TSiteStore::OpenResult::Ok);
        // A name that would be SQL if it were spliced in.
        const QString name = QStringLiteral("hall'); DROP TABLE records; --");
        QCOMPARE(store.NewestDatetime(name), std::optional<QByteArray>(QByteArray("")));

        const QDateTime at(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
        TStoreBatch batch{name, Cp("№ 17"), kColumns, {}, {}, {}};
        batch.Records << TStoreRecord{"31/12/2025 23.59.00", {Cp("№ 17"), Cp("Норма"), QByteArray("12.5"), std::nullopt}}
                      << TStoreRecord{"1/1/2026 0.1.00", {Cp("№ 17"), QByteArray("0"), std::nullopt, QByteArray("1")}}
                      << TStoreRecord{"01/01/2026 00.00.30", {std::nullopt, std::nullopt, QByteArray("7"), std::nullopt}}
                      << TStoreRecord{"no time", {std::nullopt, std::nullopt, QByteArray("9"), std::nullopt}};
        batch.Readings << TStoreReading{at.addSecs(-10), QByteArray("10.5"), QByteArray("0"), QByteArray("0"), QByteArray("0")}
                       << TStoreReading{at, QByteArray("11.5"), QByteArray("16"), QByteArray("1"), std::nullopt};
        batch.Events << TStoreEvent{at, QStringLiteral("alarm"), QStringLiteral("1")};
        QVERIFY2(store.Write(batch), qPrintable(store.LastError()));
        // Again with one record more: what is stored stays, the new one is added.
        batch.Records << TStoreRecord{"01/01/2026 00.02.00", {std::nullopt, std::nullopt, QByteArray("8"), std::nullopt}};
        batch.Records[0].Values[2] = QByteArray("changed");
        batch.Readings.clear();
        batch.Events.clear();
        QVERIFY2(store.Write(batch), qPrintable(store.LastError()));

        // A second store on the same database finds the schema in place.
        TSiteStore other(QStringLiteral("other"));
        QCOMPARE(other.Open(url), TSiteStore::OpenResult::Ok);
        QCOMPARE(other.RecordCount(name), std::optional<qint64>(5));
        QCOMPARE(other.NewestDatetime(name), std::optional<QByteArray>("01/01/2026 00.02.00"));

        const std::optional<TSiteStore::Rows> rows = other.Records(name, std::nullopt, std::nullopt);
        QVERIFY(rows);
        const QList<QByteArray> columns{"DATETIME", "SERIALN", "ALARM1ON", "STATUS", "ACTIVITY"};
        QCOMPARE(rows->Columns, columns);
        using Row = QList<std::optional<QByteArray>>;
        const QList<Row> all{
            {QByteArray("31/12/2025 23.59.00"), Cp("№ 17"), std::nullopt, Cp("Норма"), QByteArray("12.5")},
            {QByteArray("01/01/2026 00.00.30"), std::nullopt, std::nullopt, std::nullopt, QByteArray("7")},
            {QByteArray("1/1/2026 0.1.00"), Cp("№ 17"), QByteArray("1"), QByteArray("0"), std::nullopt},
            {QByteArray("01/01/2026 00.02.00"), std::nullopt, std::nullopt, std::nullopt, QByteArray("8")},
            {QByteArray("no time"), std::nullopt, std::nullopt, std::nullopt, QByteArray("9")},
        };
        QCOMPARE(rows->Values, all);
        const std::optional<TSiteStore::Rows> part = other.Records(
            name, QDateTime(QDate(2026, 1, 1), QTime(0, 0, 30), Qt::UTC), QDateTime(QDate(2026, 1, 1), QTime(0, 1), Qt::UTC));
        QVERIFY(part);
        QCOMPARE(part->Columns, columns);
        QCOMPARE(part->Values, all.mid(1, 2));

        const std::optional<QList<TSiteStore::Summary>> summaries = other.Installations();
        QVERIFY(summaries && summaries->size() == 1);
        const TSiteStore::Summary &summary = summaries->first();
        QCOMPARE(summary.Installation, name);
        QCOMPARE(summary.Serial, Cp("№ 17"));
        QCOMPARE(summary.Records, 5);
        QCOMPARE(summary.FirstDatetime, QByteArray("31/12/2025 23.59.00"));
        QCOMPARE(summary.LastDatetime, QByteArray("01/01/2026 00.02.00"));
        QVERIFY(summary.LastReading);
        QCOMPARE(summary.LastReading->At, at);
        QCOMPARE(summary.LastReading->Activity, std::optional<QByteArray>("11.5"));
        QCOMPARE(summary.LastReading->Alarm2On, std::optional<QByteArray>());
        QCOMPARE(other.RecordCount(QStringLiteral("nobody")), std::optional<qint64>(0));
        QCOMPARE(other.Records(QStringLiteral("nobody"), {}, {})->Values.size(), 0);
    }

    // A batch refused at any point leaves nothing of itself behind.
    void failedBatchLeavesNothing_data() { backends(); }
    void failedBatchLeavesNothing()
    {
        TSiteStore store(QStringLiteral("main"));
        QCOMPARE(store.Open(parse(freshUrl())), TSiteStore::OpenResult::Ok);
        TStoreBatch late = Batch(QStringLiteral("hall-1"), 0, 150);
        late.Readings << TStoreReading{QDateTime::currentDateTimeUtc(), QByteArray("1"), {}, {}, {}};
        late.Events << TStoreEvent{QDateTime::currentDateTimeUtc(), QStringLiteral("no-such-kind"), {}};
        TStoreBatch early = Batch(QStringLiteral("hall-1"), 0, 3);
        early.Records[2].Values.removeLast();
        TStoreBatch column = Batch(QStringLiteral("hall-1"), 0, 3);
        column.Columns[0] = "RESOURCE";
        for (const TStoreBatch &bad : {late, early, column}) {
            QVERIFY(!store.Write(bad));
            QVERIFY(!store.LastError().isEmpty());
        }
        QCOMPARE(store.RecordCount(QStringLiteral("hall-1")), std::optional<qint64>(0));
        QCOMPARE(store.Installations()->size(), 0);
        // The store goes on after a refused batch.
        QVERIFY2(store.Write(Batch(QStringLiteral("hall-1"), 0, 3)), qPrintable(store.LastError()));
        QCOMPARE(store.RecordCount(QStringLiteral("hall-1")), std::optional<qint64>(3));
    }

    // Another program's tables, or another version of ours, are refused and left as they are.
    void otherSchemaRefused_data() { backends(); }
    void otherSchemaRefused()
    {
        const TStoreUrl foreign = parse(freshUrl());
        QVERIFY(execDirect(foreign, {"CREATE TABLE records (id INTEGER)"}));
        TSiteStore store(QStringLiteral("main"));
        QCOMPARE(store.Open(foreign), TSiteStore::OpenResult::BadSchema);
        QVERIFY(!store.IsOpen());

        const TStoreUrl newer = parse(freshUrl());
        QCOMPARE(store.Open(newer), TSiteStore::OpenResult::Ok);
        QVERIFY(store.Write(Batch(QStringLiteral("hall-1"), 0, 2)));
        QVERIFY(execDirect(newer, {"UPDATE schema_version SET version = 2"}));
        QCOMPARE(store.Open(newer), TSiteStore::OpenResult::BadSchema);
        QVERIFY2(store.LastError().contains(QLatin1String("version 2")), qPrintable(store.LastError()));
        QVERIFY(!store.Write(Batch(QStringLiteral("hall-1"), 5, 2)));
        QVERIFY(execDirect(newer, {"UPDATE schema_version SET version = 1"}));
        QCOMPARE(store.Open(newer), TSiteStore::OpenResult::Ok);
        QCOMPARE(store.RecordCount(QStringLiteral("hall-1")), std::optional<qint64>(2));

        QCOMPARE(store.Open(parse(QStringLiteral("sqlite:%1/no/such/folder/site.db").arg(dir_.path()))),
                 TSiteStore::OpenResult::Unreachable);
        QCOMPARE(store.Open(parse(QStringLiteral("postgresql://postgres@localhost:5432/site?host=%1/none")
                                      .arg(dir_.path()))),
                 TSiteStore::OpenResult::Unreachable);
    }

    // A server stopped for a while: the batch is refused whole, and a store
    // opened again once the server is back takes it.
    void serverStoppedForAWhile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("postgresql") << QStringLiteral("postgresql");
    }
    void serverStoppedForAWhile()
    {
        const TStoreUrl url = parse(freshUrl());
        TSiteStore store(QStringLiteral("main"));
        QCOMPARE(store.Open(url), TSiteStore::OpenResult::Ok);
        QVERIFY(store.Write(Batch(QStringLiteral("hall-1"), 0, 5)));
        QVERIFY2(server_.Stop(), qPrintable(server_.ErrorText()));
        QVERIFY(!store.Write(Batch(QStringLiteral("hall-1"), 5, 5)));
        QCOMPARE(TSiteStore(QStringLiteral("down")).Open(url), TSiteStore::OpenResult::Unreachable);
        QVERIFY2(server_.Start(), qPrintable(server_.ErrorText()));
        QCOMPARE(store.Open(url), TSiteStore::OpenResult::Ok);
        QVERIFY2(store.Write(Batch(QStringLiteral("hall-1"), 5, 5)), qPrintable(store.LastError()));
        QCOMPARE(store.RecordCount(QStringLiteral("hall-1")), std::optional<qint64>(10));
    }

    // A writer killed at any moment leaves whole batches only.
    void killedWriterLeavesWholeBatches_data() { backends(); }
    void killedWriterLeavesWholeBatches()
    {
        const QString text = freshUrl();
        const TStoreUrl url = parse(text);
        for (int round = 0; round < 3; ++round) {
            QProcess writer;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(kWriterUrl, text);
            writer.setProcessEnvironment(environment);
            writer.start(QCoreApplication::applicationFilePath(), {});
            QVERIFY(writer.waitForStarted());
            TSiteStore store(QStringLiteral("watch"));
            QCOMPARE(store.Open(url), TSiteStore::OpenResult::Ok);
            const qint64 before = store.RecordCount(QStringLiteral("shaft")).value_or(-1);
            // Killed after a different number of batches each round, at whatever
            // point of the next one it has come to.
            QVERIFY(QTest::qWaitFor(
                [&] { return store.RecordCount(QStringLiteral("shaft")).value_or(0) > before + round * kWriterBatch; },
                60000));
            ::kill(pid_t(writer.processId()), SIGKILL);
            QVERIFY(writer.waitForFinished());
            const std::optional<qint64> count = store.RecordCount(QStringLiteral("shaft"));
            QVERIFY(count);
            QCOMPARE(*count % kWriterBatch, 0);
            QVERIFY(*count > before);
        }
    }

    // kvarnctl export gives back what was stored: the window's archive file
    // byte for byte in its values, CSV, a time range and the list.
    void exportBack_data() { backends(); }
    void exportBack()
    {
        const QString url = freshUrl();
        {
            TSiteStore store(QStringLiteral("main"));
            QCOMPARE(store.Open(parse(url)), TSiteStore::OpenResult::Ok);
            TStoreBatch hall = Batch(QStringLiteral("hall-1"), 0, 3);
            hall.Records[1].Values[1] = Cp("Сбой, \"датчик\"");
            hall.Records[2].Values[2] = std::nullopt;
            hall.Readings << TStoreReading{QDateTime(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC), QByteArray("42.5"),
                                           QByteArray("0"), QByteArray("1"), QByteArray("0")};
            QVERIFY(store.Write(hall));
            QVERIFY(store.Write(Batch(QStringLiteral("shaft"), 0, 1)));
        }
        auto run = [&](const QStringList &arguments, QByteArray *out = nullptr, const QString &db = QString()) {
            QProcess kvarnctl;
            kvarnctl.start(qEnvironmentVariable("KVARN_CTL"),
                           QStringList{"export", "--db", db.isEmpty() ? url : db} + arguments);
            if (!kvarnctl.waitForFinished(60000))
                return -1;
            if (out)
                *out = kvarnctl.readAllStandardOutput();
            return kvarnctl.exitCode();
        };
        const QString daf = dir_.filePath(QStringLiteral("hall-%1.daf").arg(databases_));
        QCOMPARE(run({"--installation", "hall-1", "-o", daf}), 0);
        TDeviceArchive archive;
        QVERIFY(archive.LoadFromFile(daf));
        QCOMPARE(archive.RecordCount(), 3);
        const QList<QByteArray> columns{"DATETIME", "SERIALN", "ALARM1ON", "STATUS", "ACTIVITY"};
        QCOMPARE(archive.Names()->Count(), columns.size());
        for (int c = 0; c < columns.size(); ++c)
            QCOMPARE(archive.Names()->GetItem(c)->Name, columns[c]);
        QCOMPARE(archive.Value(1, 3).toByteArray(), Cp("Сбой, \"датчик\""));
        QCOMPARE(archive.Value(2, 4).toByteArray(), QByteArray("@@"));
        QCOMPARE(archive.Value(2, 0).toByteArray(), QByteArray("01/01/2026 00.02.00"));

        QByteArray csv;
        QCOMPARE(run({"--installation", "hall-1", "--since", "2026-01-01 00:01", "--until", "01/01/2026 00.02.00",
                      "-o", "-"},
                     &csv),
                 0);
        QCOMPARE(QString::fromUtf8(csv), QStringLiteral("DATETIME,SERIALN,ALARM1ON,STATUS,ACTIVITY\n"
                                                        "01/01/2026 00.01.00,4711,0,\"Сбой, \"\"датчик\"\"\",101\n"
                                                        "01/01/2026 00.02.00,4711,0,0,@@\n"));
        QByteArray list;
        QCOMPARE(run({"--list"}, &list), 0);
        QCOMPARE(list.count('\n'), 2);
        QVERIFY2(list.startsWith("hall-1: 3 records, 01/01/2026 00.00.00 to 01/01/2026 00.02.00, SERIALN 4711; "
                                 "last reading 2026-02-01 08:00:00 UTC: ACTIVITY=42.5"),
                 list.constData());
        QVERIFY2(list.contains("\nshaft: 1 record, "), list.constData());
        QCOMPARE(run({"--installation", "nobody", "-o", "-"}), 2);
        // A database that holds no site database is refused and left empty.
        const QString empty = freshUrl();
        if (empty.startsWith(QLatin1String("sqlite:")))
            QVERIFY(QFile(empty.mid(7)).open(QIODevice::WriteOnly));
        QCOMPARE(run({"--list"}, nullptr, empty), 2);
        QVERIFY(execDirect(parse(empty), {"CREATE TABLE schema_version (version INTEGER)"}));
    }

    void cleanupTestCase() { QVERIFY2(server_.Stop(), qPrintable(server_.ErrorText())); }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(kWriterUrl))
        return RunWriter();
    TestSiteStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sitestore.moc"
