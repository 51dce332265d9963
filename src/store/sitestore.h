#pragma once
// The site database: every installation's archive records, live readings and
// events in one database, SQLite (one file) or PostgreSQL (a server several
// collectors share), with the same tables in both. Texts arrive in code page
// 1251 as the installation gives them and are kept as UTF-8; every value is
// bound, never spliced into SQL. No widgets, no line.

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QSqlQuery;

// Where the database is: "sqlite:PATH" or
// "postgresql://USER[:PASSWORD]@HOST[:PORT]/DBNAME[?host=/socket/dir]".
struct TStoreUrl {
    static std::optional<TStoreUrl> Parse(const QString &url, QString *error);
    QString Driver; // "QSQLITE" or "QPSQL"
    QString Path, User, Password, Host, DatabaseName;
    int Port = -1;
    // The URL without its password, for logs.
    QString Display() const;
};

// One archive record as the installation gave it (code page 1251 texts).
struct TStoreRecord {
    QByteArray Datetime;                     // the DATETIME text
    QList<std::optional<QByteArray>> Values; // parallel to TStoreBatch::Columns; nullopt = "@@"
};

// One live reading.
struct TStoreReading {
    QDateTime At; // the PC's clock, UTC
    std::optional<QByteArray> Activity, Status, Alarm1On, Alarm2On;
    // The collector that took it, when not the batch's own (a copy of
    // readings from several collectors in one batch).
    QString Collector;
};

struct TStoreEvent {
    QDateTime At;  // UTC
    QString Kind;  // link-lost link-restored alarm fault clock archive-reset readings-dropped
                   // stale stale-end stuck stuck-end
    QString Detail;
};

// The numeric copy kept beside a value's text: nullopt when the text is no
// plain decimal number (an exponent of at most three digits). Magnitudes of
// 1e300 and more are no number, below 1e-300 they are 0. The database's own
// conversion of the rows stored before the copy existed follows the same rule.
std::optional<double> StoredNumber(const std::optional<QByteArray> &text);

// How an installation is polled, as its collector last started.
struct TStoreStart {
    QString Installation;
    int PollSeconds = 0;
    int ArchiveSeconds = 0;
    QDateTime StartedAt; // UTC
};

// Written in one transaction: all or nothing.
struct TStoreBatch {
    QString Installation;             // the site file's section name
    std::optional<QByteArray> Serial; // SERIALN as last read, when read
    QList<QByteArray> Columns;        // archive variable names as on the wire (upper case), without DATETIME
    QList<TStoreRecord> Records;      // an existing (installation, datetime) is left as it is
    QList<TStoreReading> Readings;
    QList<TStoreEvent> Events;
    QString Collector; // the collector's name, kept with each reading; empty: none
};

// One installation as the site's overview needs it: the newest of each
// thing, read through the indexes so that it costs the same on a year of rows
// as on a day.
struct TStoreInstallationState {
    QString Installation;
    QByteArray Serial;
    std::optional<int> PollSeconds, ArchiveSeconds; // none with schema version 1
    QDateTime StartedAt;                            // its collector's last start, UTC
    qint64 Records = 0;
    QByteArray NewestDatetime;                      // of the newest record with a readable time
    std::optional<double> Threshold1;               // ALARM1 of that record, when a number
    std::optional<TStoreReading> LastReading;
    std::optional<double> Activity;                 // the last reading's ACTIVITY, when a number
    // ACTIVITY of the records of the 24 hours up to the newest (the
    // installation's clock, as UTC), oldest first.
    QList<std::pair<QDateTime, double>> Day;
    // The newest event of each kind (link-lost, link-restored, stale, ...).
    QHash<QString, QDateTime> NewestEvent;
};

class TSiteStore {
public:
    // Version 2 added to version 1: each installation's poll and archive
    // intervals, its collector's last start and its running record count;
    // the numeric copy of ACTIVITY in records and readings; the collector's
    // name in readings. A version 1 database is upgraded in place when opened
    // for writing (one transaction) and read as it is otherwise.
    static constexpr int SchemaVersion = 2;
    static constexpr int OldestReadableVersion = 1;
    // Each thread has its own TSiteStore (its own Qt SQL connection name).
    explicit TSiteStore(const QString &connectionName);
    ~TSiteStore();
    TSiteStore(const TSiteStore &) = delete;
    TSiteStore &operator=(const TSiteStore &) = delete;

    enum class OpenResult { Ok, Unreachable, BadSchema, BadUrl };
    // Connects; creates the schema when missing, checks it when present,
    // upgrades version 1 (another schema version: BadSchema, nothing altered).
    // ReadOnly (reading back): nothing is created or changed (a database
    // without the schema is BadSchema); PostgreSQL sessions are read-only.
    // A SQLite file is still opened for writing: reading its write-ahead log
    // needs write access to its folder.
    enum class Access { ReadWrite, ReadOnly };
    OpenResult Open(const TStoreUrl &url, Access access = Access::ReadWrite);
    bool IsOpen() const;
    QString LastError() const;
    // The open database's schema version (OldestReadableVersion when only
    // read and not yet upgraded).
    int Version() const { return version_; }
    // false: nothing of the batch is written; LastError says why.
    bool Write(const TStoreBatch &batch);
    // Whether the last Write was refused because the batch's serial number
    // is not the one stored under its installation's name.
    bool SerialMismatch() const { return serialMismatch_; }
    // Each installation's intervals and start, entered when missing; one transaction.
    bool RecordStarts(const QList<TStoreStart> &starts);
    // The newest stored DATETIME text of an installation (by recorded_at,
    // then by text): empty optional on a database error, an empty QByteArray
    // when none is stored.
    std::optional<QByteArray> NewestDatetime(const QString &installation);
    std::optional<qint64> RecordCount(const QString &installation);

    // Reading back (kvarnctl export, reports).
    struct Summary {
        QString Installation;
        QByteArray Serial;
        qint64 Records = 0;
        QByteArray FirstDatetime, LastDatetime;
        std::optional<TStoreReading> LastReading;
    };
    // Every installation, or only the one named.
    std::optional<QList<Summary>> Installations(const std::optional<QString> &only = std::nullopt);
    // Records of one installation ordered by time, since/until (wall-clock
    // as UTC, like ParseInstallationTime) inclusive. Columns: every archive
    // column holding at least one value for that installation, DATETIME first.
    struct Rows {
        QList<QByteArray> Columns;
        QList<QList<std::optional<QByteArray>>> Values;
    };
    std::optional<Rows> Records(const QString &installation, std::optional<QDateTime> since,
                                std::optional<QDateTime> until);
    // The same row by row, without holding them all: columns is filled before
    // the first row; row returning false stops the walk (not an error).
    // only, when not empty, limits the columns to those named (DATETIME is always first).
    using RowSink = std::function<bool(const QList<std::optional<QByteArray>> &values)>;
    bool Records(const QString &installation, std::optional<QDateTime> since, std::optional<QDateTime> until,
                 QList<QByteArray> *columns, const RowSink &row, const QList<QByteArray> &only = {});

    // An installation's readings (with the collector's name) or events after
    // a time (UTC; an invalid time: all), oldest first, row by row; a row
    // returning false stops the walk (not an error). For copying a site.
    using ReadingSink = std::function<bool(const TStoreReading &reading, const QString &collector)>;
    bool ReadingsAfter(const QString &installation, const QDateTime &after, const ReadingSink &row);
    using EventSink = std::function<bool(const TStoreEvent &event)>;
    bool EventsAfter(const QString &installation, const QDateTime &after, const EventSink &row);
    // The time of the installation's newest reading (or event); an invalid
    // time when there is none, an empty optional on a database error.
    std::optional<QDateTime> NewestAt(const QString &installation, bool events);

    // Every installation's state (only those named, when any are), by name.
    std::optional<QList<TStoreInstallationState>> SiteState(const QStringList &only = {});
    // An installation's events, newest first, of the kinds given (all when
    // none), at most `limit`.
    std::optional<QList<TStoreEvent>> Events(const QString &installation, const QStringList &kinds, int limit);

private:
    bool fail(const QString &what);
    // Whether the database is open; LastError says so when not.
    bool ready();
    bool createOrCheckSchema(OpenResult *result, bool create);
    bool upgrade(OpenResult *result);
    QStringList upgradeStatements() const;
    bool begin();
    bool commit();
    void rollback();
    std::optional<qint64> installationId(const QString &name, bool create);
    // One installation's rows of readings or events after a time, oldest first.
    bool rowsAfter(const QString &installation, const QDateTime &after, const QString &columns, const QString &table,
                   const std::function<bool(const QSqlQuery &)> &row);

    QString connection_;
    bool open_ = false;
    bool postgres_ = false;
    int version_ = 0;
    bool serialMismatch_ = false;
    QString error_;
};
