#pragma once
// FFmpeg's messages (av_log) into our log instead of standard error: warnings and worse at their level,
// at most a few lines per interval for each kind of FFmpeg object (the demuxer "wav", the decoder
// "mp3float", ...), the rest counted (core/LibraryLog). Any thread.

namespace FfmpegLog {

// From the first call on, for the whole process; programs call it at start-up, before FFmpeg runs.
void install();

}  // namespace FfmpegLog
