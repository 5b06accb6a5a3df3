#pragma once
// What FFmpeg may open for us: the protocols of a local file and of a stream, and the container
// formats of a local file (also those an upload to the media folder may have). Lists of other files
// or URLs (concat, hls, ...) are not among a file's formats, so a file never makes FFmpeg open
// other files or the network. Any thread (constants).

namespace MediaWhitelist {

inline constexpr const char* kFileProtocols = "file";
// HTTP and HTTPS with what they are built on; an HLS playlist's segments and keys come over the same.
inline constexpr const char* kStreamProtocols = "http,https,tcp,tls,crypto";
inline constexpr const char* kFileFormats = "mp3,wav,ogg,flac,mov,aac,matroska,aiff,w64,caf,au";

}  // namespace MediaWhitelist
