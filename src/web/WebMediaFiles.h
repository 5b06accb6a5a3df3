#pragma once
// The media folder as the API shows it: which names an uploaded file may have, the list of files with
// their use by zones, and the check that FFmpeg reads a file as audio before it joins the folder.
// Any thread; check() decodes the start of the file (tens of milliseconds): not on an I/O thread.

#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace WebMediaFiles {

// Suffixes of the audio files taken ("mp3", "wav", ...).
QStringList audioSuffixes();
// Empty when name is a plain file name with an audio suffix; else what is wrong with it.
QString checkName(const QString& name);
// [{"name", "path", "size", "modified", "inUse"}] of the audio files in directory, by name.
QJsonArray list(const QString& directory, const QStringList& filesInUse);
// Empty when FFmpeg reads the file as audio and decodes some of it; else the reason.
QString audioProblem(const QString& path);

}  // namespace WebMediaFiles
