#pragma once
// The pages' files: a request path mapped to a file inside the web folder and nowhere else. Every
// segment is a plain name (letters, digits, '.', '_', '-', not starting with '.'); the file's real
// path, symbolic links resolved, must lie inside the folder's real path; only known kinds of file
// are served. Any thread.

#include <QString>
#include <string>

namespace WebStaticFiles {

struct Found {
    QString file;         // absolute path; empty when nothing is served
    QString contentType;  // with charset for text
};

// The file for path (as WebTarget decoded it) under root; "/" is "index.html".
Found resolve(const QString& root, const std::string& path);
// "text/html; charset=utf-8" for "html", ...; empty for kinds that are not served.
QString contentTypeFor(const QString& suffix);

}  // namespace WebStaticFiles
