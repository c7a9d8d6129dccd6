#pragma once

#include <memory>
#include <mutex>
#include <vector>

class CDBNpp;
struct CEngineContext;

// Connections for units of work, each like the installation's own (its INI file, path
// resolver, timeout and chosen data source). A connection is used by one unit of work at a
// time: no other thread commits, rolls back or reconnects it. An idle one is kept for the
// next unit; one that broke, or still has a unit of work open, is not.
class CConnectionPool
{
public:
    explicit CConnectionPool(CDBNpp &model);
    ~CConnectionPool();
    CConnectionPool(const CConnectionPool &) = delete;
    CConnectionPool &operator=(const CConnectionPool &) = delete;
    CConnectionPool(CConnectionPool &&) = delete;
    CConnectionPool &operator=(CConnectionPool &&) = delete;

    struct Returner
    {
        CConnectionPool *pool = nullptr;
        void operator()(CDBNpp *db) const;
    };
    using Lease = std::unique_ptr<CDBNpp, Returner>;

    // An idle connection, or a new one. One that could not connect is handed out all the
    // same: its statements fail and its ConnectionFailureText says why.
    Lease Acquire();
    // Connections made so far, for tests.
    int Made() const;

private:
    void Return(CDBNpp *db);

    static constexpr std::size_t kIdle = 4;
    CDBNpp &m_model;
    mutable std::mutex m_mutex;
    std::vector<std::unique_ptr<CDBNpp>> m_idle;
    int m_nMade = 0;
};

// A unit of work's own connection: the context with its connection taken from the
// context's pool, held until this goes. Without a pool the context stays as it is.
class COwnConnection
{
public:
    explicit COwnConnection(const CEngineContext &context);
    ~COwnConnection();
    COwnConnection(const COwnConnection &) = delete;
    COwnConnection &operator=(const COwnConnection &) = delete;
    COwnConnection(COwnConnection &&) = delete;
    COwnConnection &operator=(COwnConnection &&) = delete;

    const CEngineContext &Context() const { return *m_context; }

private:
    CConnectionPool::Lease m_lease;
    std::unique_ptr<CEngineContext> m_context;
};
