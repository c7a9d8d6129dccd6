#pragma once

#include "engine/CChecksumEngine.h"
#include "engine/CThread.h"

#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>

// Builds the error list of the whole script tree in the background, for the marks of
// the folder tree and for the error dialog. Scans asked for during a scan are folded into
// one more scan.
class CErrorScan
{
public:
    struct Result
    {
        QStringList names;     // the error list's names: paths below the web folder
        bool complete = false; // the stored rows were read and every folder was seen
        // Why the stored rows could not be read, or the signed records do not hold: `names`
        // tell nothing.
        QString readFailure;
        std::shared_ptr<CItemsInfo> items;     // the rows of the list, for a dialog
        std::vector<CheckWarning> warnings;    // files left out that deserve a look
        std::vector<WalkFailure> walkFailures; // folders whose files were not seen
    };
    // Called on the scan's thread: post it on.
    using Sink = std::function<void(Result &&result)>;

    // `progress`, if given, is called on the scan's thread as well.
    explicit CErrorScan(Sink sink, ProgressCallback progress = {});
    ~CErrorScan();
    CErrorScan(const CErrorScan &) = delete;
    CErrorScan &operator=(const CErrorScan &) = delete;
    CErrorScan(CErrorScan &&) = delete;
    CErrorScan &operator=(CErrorScan &&) = delete;

    // Starts a scan; what `context` points to must outlive the scanner.
    bool Start(const CEngineContext &context);

private:
    int Run();

    const Sink m_sink;
    const ProgressCallback m_progress;
    std::mutex m_mutex;
    CEngineContext m_context;
    CThread m_thread; // last: it stops before what its runs use goes
};
