/*
 * Hands out database connections set up like a model connection and takes them back when their
 * lease ends. Acquire wraps each one in a lease whose deleter calls Return, which keeps or
 * destroys it. COwnConnection ties one lease to a private copy of a context.
 */
#include "engine/ConnectionPool.h"

#include "db/CDBNpp.h"
#include "engine/CChecksumEngine.h"

CConnectionPool::CConnectionPool(CDBNpp &model) : m_model(model) {}

CConnectionPool::~CConnectionPool() = default;

void CConnectionPool::Returner::operator()(CDBNpp *db) const
{
    if (pool != nullptr) {
        pool->Return(db);
    } else {
        std::default_delete<CDBNpp>()(db);
    }
}

CConnectionPool::Lease CConnectionPool::Acquire()
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<CDBNpp> db = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(db.release(), Returner{this});
        }
        ++m_nMade;
    }
    // Made outside the lock, so a slow connect does not hold up other threads that take or return
    // a connection.
    auto db = std::make_unique<CDBNpp>();
    db->m_pIni = m_model.m_pIni;
    db->m_nTimeout = m_model.m_nTimeout;
    db->SetPathResolver(m_model.PathResolver());
    db->UseDataSourceOf(m_model);
    db->Connect(nullptr);
    return Lease(db.release(), Returner{this});
}

int CConnectionPool::Made() const
{
    std::lock_guard lock(m_mutex);
    return m_nMade;
}

void CConnectionPool::Return(CDBNpp *db)
{
    // Owned from here on: an early return or a full idle list destroys the connection, in the
    // latter case after the lock is released.
    std::unique_ptr<CDBNpp> owned(db);
    if (!owned->IsConnected() || owned->HasOpenWork()) {
        return;
    }
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kIdle) {
        m_idle.push_back(std::move(owned));
    }
}

COwnConnection::COwnConnection(const CEngineContext &context)
    : m_context(std::make_unique<CEngineContext>(context))
{
    if (context.pool != nullptr) {
        m_lease = context.pool->Acquire();
        m_context->db = m_lease.get();
    }
}

COwnConnection::~COwnConnection() = default;
