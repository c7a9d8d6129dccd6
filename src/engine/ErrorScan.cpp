/*
 * Runs error-list scans on a worker thread and hands each result to the sink. Start stores the
 * context under the mutex and signals; Run takes a copy, so a folded scan uses the context stored
 * last.
 */
#include "engine/ErrorScan.h"

#include "engine/ConnectionPool.h"

CErrorScan::CErrorScan(Sink sink, ProgressCallback progress)
    : m_sink(std::move(sink)), m_progress(std::move(progress)), m_thread([this] { return Run(); })
{}

CErrorScan::~CErrorScan()
{
    m_thread.Stop();
}

bool CErrorScan::Start(const CEngineContext &context)
{
    {
        std::lock_guard lock(m_mutex);
        m_context = context;
    }
    // Starting comes before signalling, because CThread::Start drops signals that were set
    // earlier.
    if (!m_thread.IsStarted() && !m_thread.Start()) {
        return false;
    }
    return m_thread.Signal();
}

int CErrorScan::Run()
{
    CEngineContext context;
    {
        std::lock_guard lock(m_mutex);
        context = m_context;
    }
    // Declared before the engine, so the leased connection goes back to the pool only after the
    // engine using it is gone.
    const COwnConnection own(context);
    CChecksumEngine engine(own.Context());
    engine.SetProgress(m_progress);
    auto items = std::make_shared<CItemsInfo>();
    Result result;
    result.complete = engine.BuildErrorList(*items);
    if (!engine.SignatureFailure().isEmpty()) {
        // The signed records do not hold: no list rests on them, and the names tell nothing.
        result.readFailure = engine.SignatureFailure();
    } else if (engine.TableReadResult() != 0) {
        result.readFailure = engine.TableReadFailure().Text();
    }
    for (const auto &item : *items) {
        result.names.append(item->strName);
    }
    result.items = std::move(items);
    result.warnings = engine.Warnings();
    result.walkFailures = engine.WalkFailures();
    m_sink(std::move(result));
    return 0;
}
