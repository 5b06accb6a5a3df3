#pragma once
// The playing time of a media file, for lists that show it before the file is played. Any thread.

#include <QString>

namespace MediaDuration {

// Duration of the best audio stream in seconds; 0 when the file cannot be read or has no audio.
double seconds(const QString& path);

}  // namespace MediaDuration
