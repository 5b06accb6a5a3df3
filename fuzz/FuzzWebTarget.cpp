// The request target of the web interface (path and query decoding) and the mapping of a path to a
// file of the pages' folder. Checked, not only run: a path taken has no "." or ".." segment and no
// byte that could act as a separator or an escape, and a file found lies inside the folder, however
// the target was spelt (the folder holds a file, a sub-folder and a symbolic link leading out).
// Input: a request target.

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdlib>

#include "FuzzSupport.h"
#include "web/WebStaticFiles.h"
#include "web/http/WebTarget.h"

namespace {

QString g_root;

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    const QString scratch = FuzzSupport::scratchFolder();
    g_root = QFileInfo(scratch + "/web").absoluteFilePath();
    QDir().mkpath(g_root + "/views");
    for (const QString& name :
         {QStringLiteral("/index.html"), QStringLiteral("/app.js"), QStringLiteral("/views/a.js")}) {
        QFile file(g_root + name);
        file.open(QIODevice::WriteOnly);
        file.write("x");
    }
    QFile secret(scratch + "/secret.js");
    secret.open(QIODevice::WriteOnly);
    secret.write("secret");
    (void)::symlink(QFile::encodeName(scratch + "/secret.js").constData(),
                    QFile::encodeName(g_root + "/out.js").constData());
    (void)::symlink("..", QFile::encodeName(g_root + "/up").constData());
    g_root = QFileInfo(g_root).canonicalFilePath();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    WebTarget::Parsed parsed;
    std::string error;
    if (!WebTarget::parse(target, &parsed, &error)) {
        require(!error.empty());
        return 0;
    }
    require(!parsed.path.empty() && parsed.path.front() == '/');
    require(parsed.path.find_first_of(std::string_view("\\%\0", 3)) == std::string::npos);
    require(WebTarget::isValidUtf8(parsed.path));
    require(parsed.query.size() <= WebTarget::kMaxQueryPairs);
    for (const std::string& segment : parsed.segments) {
        require(!segment.empty() && segment != "." && segment != ".." &&
                segment.find('/') == std::string::npos);
    }
    const WebStaticFiles::Found found = WebStaticFiles::resolve(g_root, parsed.path);
    if (!found.file.isEmpty()) {
        require(found.file.startsWith(g_root + QLatin1Char('/')));
        require(QFileInfo(found.file).isFile() && !found.contentType.isEmpty());
    }
    return 0;
}
