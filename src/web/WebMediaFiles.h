#pragma once
// The media folder as the API shows it: which names an uploaded file may have, the list of files with
// their use by zones, the check that FFmpeg reads a file as audio before it joins the folder, and
// the checks that keep what an admin gives a zone inside the folder (files) or on HTTP(S) (streams).
// Any thread; check() decodes the start of the file (tens of milliseconds): not on an I/O thread.

#include <QJsonArray>
#include <QSet>
#include <QString>
#include <QStringList>

namespace WebMediaFiles {

// Suffixes of the audio files taken ("mp3", "wav", ...).
QStringList audioSuffixes();
// Empty when name is a plain file name with an audio suffix; else what is wrong with it.
QString checkName(const QString& name);
// The real paths (links and "." resolved) of the files that exist among paths.
QSet<QString> realPaths(const QStringList& paths);
// [{"name", "path", "size", "modified", "inUse"}] of the audio files in directory, by name; a file
// is in use when its real path is one of filesInUse's.
QJsonArray list(const QString& directory, const QStringList& filesInUse);
// Empty when FFmpeg reads the file as audio and decodes some of it; else the reason.
QString audioProblem(const QString& path);
// Empty when path is an absolute path of an existing media file (a name list() shows) whose real
// path, links followed, lies inside directory; else what is wrong. Reads the file system.
QString pathProblem(const QString& path, const QString& directory);
// Empty when url is an http:// or https:// URL with a host and no spaces or control characters.
QString streamUrlProblem(const QString& url);

}  // namespace WebMediaFiles
