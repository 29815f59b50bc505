#include "queue.h"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <stdexcept>

#include "log.h"

namespace sorvik::gateway {
namespace {

constexpr std::uint64_t kLeastLimit = 4096;
// Another process that holds the file a moment (an inspecting sqlite3, a second open of a
// restart) is waited for, not taken for a failed write.
constexpr int kBusyMs = 5000;

// Every SQLite result goes through here: a failure is thrown in SQLite's own words.
void Check(sqlite3* db, int rc, const char* doing) {
    if (rc != SQLITE_OK)
        throw std::runtime_error(std::string("queue: ") + doing + ": " + sqlite3_errmsg(db));
}

// A prepared statement, finalised when it goes.
class CStatement {
  public:
    CStatement(sqlite3* db, const char* sql) : m_db(db) {
        Check(db, sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr), "prepare");
    }
    // What finalize returns repeats the last step's failure, which Step has thrown.
    ~CStatement() { sqlite3_finalize(m_statement); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    // Longer than the queue's bound, a value is refused here (SQLITE_TOOBIG).
    CStatement& Bind(int index, const std::string& text) {
        if (text.size() > static_cast<size_t>(std::numeric_limits<int>::max()))
            throw std::runtime_error("queue: bind: " + std::to_string(text.size()) + " bytes");
        Check(m_db,
              sqlite3_bind_blob(m_statement, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT),
              "bind");
        return *this;
    }
    CStatement& Bind(int index, std::int64_t value) {
        Check(m_db, sqlite3_bind_int64(m_statement, index, value), "bind");
        return *this;
    }
    // True while there is a row.
    bool Step() {
        const int rc = sqlite3_step(m_statement);
        if (rc != SQLITE_ROW && rc != SQLITE_DONE)
            Check(m_db, rc, "step");
        return rc == SQLITE_ROW;
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_statement, column); }
    std::string Text(int column) const {
        const void* data = sqlite3_column_blob(m_statement, column);
        const int size = sqlite3_column_bytes(m_statement, column);
        // No data for a value that has some is SQLite out of memory.
        if (!data && size > 0)
            Check(m_db, SQLITE_NOMEM, "read");
        return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : "";
    }

  private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
};

}  // namespace

// A write that lands whole or not at all; one that threw is rolled back, so the next can begin.
class CQueue::CTransaction {
  public:
    // Taking the write lock first: a read that another process's write overtook could not be
    // followed by a write of ours, and no busy wait would help it.
    explicit CTransaction(CQueue& queue) : m_queue(queue) { m_queue.Exec("BEGIN IMMEDIATE"); }
    ~CTransaction() {
        if (m_done)
            return;
        // Else the count stays as it was: the bound is then a little off, nothing more.
        Guarded("rolling back the queue", [this] {
            m_queue.Exec("ROLLBACK");
            m_queue.m_bytes = m_queue.Total();
        });
    }
    CTransaction(const CTransaction&) = delete;
    CTransaction& operator=(const CTransaction&) = delete;
    void Commit() {
        m_queue.Exec("COMMIT");
        m_done = true;
    }

  private:
    CQueue& m_queue;
    bool m_done = false;
};

CQueue::CQueue(const std::string& path, std::uint64_t maxBytes) : m_maxBytes(maxBytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (sqlite3_open(path.c_str(), &m_db) != SQLITE_OK) {
        const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        // A handle that failed to open has nothing to flush: its close cannot fail.
        sqlite3_close(m_db);
        throw std::runtime_error("queue " + path + ": " + why);
    }
    try {
        Prepare();
    } catch (const std::exception& e) {
        // The first failure is the one to tell; no statement is left to keep the close busy.
        sqlite3_close(m_db);
        throw std::runtime_error(path + ": " + e.what());
    }
}

// WAL with normal sync: a commit survives a killed process, which is what a restart needs.
void CQueue::Prepare() {
    sqlite3_busy_timeout(m_db, kBusyMs);
    Exec(
        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
        "CREATE TABLE IF NOT EXISTS messages(id INTEGER PRIMARY KEY AUTOINCREMENT, topic TEXT,"
        " payload BLOB, retained INTEGER, value INTEGER);"
        "CREATE INDEX IF NOT EXISTS by_topic ON messages(topic, id);"
        "CREATE TABLE IF NOT EXISTS seqs(topic TEXT PRIMARY KEY, seq INTEGER);");
    // A value longer than the whole queue could never be queued within the bound: SQLite
    // refuses it when it is bound, before anything is dropped to make room. Our statements'
    // text counts against the same limit, hence its floor. The limit's old value is all that
    // sqlite3_limit returns.
    sqlite3_limit(m_db, SQLITE_LIMIT_LENGTH,
                  static_cast<int>(std::clamp<std::uint64_t>(m_maxBytes, kLeastLimit,
                                                             std::numeric_limits<int>::max())));
    m_bytes = Total();
}

std::uint64_t CQueue::Total() {
    CStatement sum(m_db, "SELECT COALESCE(SUM(LENGTH(topic) + LENGTH(payload)), 0) FROM messages");
    sum.Step();
    return static_cast<std::uint64_t>(sum.Int(0));
}

CQueue::~CQueue() {
    Guarded("closing the queue", [this] { Check(m_db, sqlite3_close(m_db), "close"); });
}

void CQueue::Exec(const char* sql) {
    Check(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr), "exec");
}

// One commit for the whole batch: at a thousand controllers, a commit per message was most of
// the gateway's writing.
void CQueue::Push(const std::vector<CEnqueue>& batch) {
    const std::lock_guard lock(m_mutex);
    CTransaction transaction(*this);
    for (const CEnqueue& message : batch)
        Insert(message);
    transaction.Commit();
}

void CQueue::Push(const std::string& topic, const std::string& payload, bool retained) {
    Push({CEnqueue{topic, payload, retained, {}}});
}

void CQueue::PushValue(const std::string& topic,
                       const std::function<std::string(std::uint64_t)>& payload) {
    Push({CEnqueue{topic, {}, true, payload}});
}

std::uint64_t CQueue::NextSeq(const std::string& topic) {
    std::uint64_t seq = 1;
    {
        CStatement read(m_db, "SELECT seq FROM seqs WHERE topic = ?");
        if (read.Bind(1, topic).Step())
            seq = static_cast<std::uint64_t>(read.Int(0)) + 1;
    }
    CStatement(m_db, "INSERT OR REPLACE INTO seqs(topic, seq) VALUES(?, ?)")
        .Bind(1, topic)
        .Bind(2, static_cast<std::int64_t>(seq))
        .Step();
    return seq;
}

void CQueue::Insert(const CEnqueue& message) {
    const bool value = static_cast<bool>(message.payloadFor);
    const std::string payload =
        value ? message.payloadFor(NextSeq(message.topic)) : message.payload;
    CStatement insert(m_db,
                      "INSERT INTO messages(topic, payload, retained, value) VALUES(?, ?, ?, ?)");
    insert.Bind(1, message.topic)
        .Bind(2, payload)
        .Bind(3, std::int64_t{message.retained})
        .Bind(4, std::int64_t{value});
    MakeRoom(message.topic.size() + payload.size());
    insert.Step();
    m_bytes += message.topic.size() + payload.size();
}

void CQueue::Delete(std::int64_t id) {
    CStatement remove(
        m_db, "DELETE FROM messages WHERE id = ? RETURNING LENGTH(topic) + LENGTH(payload)");
    if (remove.Bind(1, id).Step()) {
        m_bytes -= static_cast<std::uint64_t>(remove.Int(0));
        remove.Step();
    }
}

// A value superseded by a newer one of its topic matters least: a retained topic ends at the
// newest anyway. Then the oldest value, then anything.
void CQueue::MakeRoom(std::uint64_t bytes) {
    static const char* const victims[] = {
        ("SELECT m.id FROM messages m WHERE m.value = 1 AND EXISTS (SELECT 1 FROM messages n"
         " WHERE n.topic = m.topic AND n.id > m.id) ORDER BY m.id LIMIT 1"),
        "SELECT id FROM messages WHERE value = 1 ORDER BY id LIMIT 1",
        "SELECT id FROM messages ORDER BY id LIMIT 1",
    };
    for (const char* victim : victims) {
        while (m_bytes + bytes > m_maxBytes) {
            CStatement pick(m_db, victim);
            if (!pick.Step())
                break;
            Delete(pick.Int(0));
            ++m_dropped;
        }
    }
}

std::vector<CMessage> CQueue::After(std::int64_t after, int count) {
    const std::lock_guard lock(m_mutex);
    std::vector<CMessage> out;
    CStatement select(m_db,
                      "SELECT id, topic, payload, retained FROM messages WHERE id > ? ORDER BY id "
                      "LIMIT ?");
    select.Bind(1, after).Bind(2, std::int64_t{count});
    while (select.Step())
        out.push_back({select.Int(0), select.Text(1), select.Text(2), select.Int(3) != 0});
    return out;
}

void CQueue::Remove(const std::vector<std::int64_t>& ids) {
    if (ids.empty())
        return;
    const std::lock_guard lock(m_mutex);
    CTransaction transaction(*this);
    for (const std::int64_t id : ids)
        Delete(id);
    transaction.Commit();
}

std::uint64_t CQueue::Queued() const {
    const std::lock_guard lock(m_mutex);
    CStatement count(m_db, "SELECT COUNT(*) FROM messages");
    count.Step();
    return static_cast<std::uint64_t>(count.Int(0));
}

std::uint64_t CQueue::Dropped() const {
    return m_dropped;
}

}  // namespace sorvik::gateway
