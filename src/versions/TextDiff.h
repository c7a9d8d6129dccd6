#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

// The lines of two versions of a file, compared: the recorded one ("old") and another.
struct DiffLine
{
    enum class Kind
    {
        Same,
        Removed,
        Added
    };
    Kind kind = Kind::Same;
    qsizetype oldLine = 0; // from 1; 0 for an added line
    qsizetype newLine = 0; // from 1; 0 for a removed line
    QByteArray text;       // with its line end, if it has one
};

struct TextDiff
{
    enum class Form
    {
        Text,
        Binary,  // a NUL byte: lines mean nothing
        TooLarge // over kMaxBytes: not compared line by line
    };
    Form form = Form::Text;
    bool same = true;
    std::vector<DiffLine> lines; // every line of both, in order (Text only)

    static constexpr qsizetype kMaxBytes = qsizetype{8} << 20;
};

// A run of lines around changes, with `context` unchanged lines on each side.
struct DiffHunk
{
    std::size_t first = 0; // index into TextDiff::lines
    std::size_t end = 0;   // one past the last
};

// How a content can be shown: as lines, or said to be binary or too large.
TextDiff::Form ContentForm(const QByteArray &content);
TextDiff DiffContents(const QByteArray &oldContent, const QByteArray &newContent);
std::vector<DiffHunk> DiffHunks(const TextDiff &diff, int context = 3);
// The unified form that `patch` reads; empty when the contents are the same. Binary and
// too large contents give one line that says so, as diff does.
QByteArray UnifiedDiff(const TextDiff &diff, const QByteArray &oldName, const QByteArray &newName,
                       int context = 3);
