// A Qt platform plug-in named "quorvamarker" that only notes that it was loaded: the file
// "$QUORVA_TEST_MARKER_DIR/loaded" gets the plug-in's own path. It stands for code that a caller
// could slip into the program through a plug-in folder. It creates no platform, so Qt goes on with
// the next platform named in QT_QPA_PLATFORM.

#include <dlfcn.h>
#include <QObject>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

__attribute__((constructor)) void noteLoaded() {
    const char* folder = std::getenv("QUORVA_TEST_MARKER_DIR");
    if (!folder) {
        return;
    }
    Dl_info self{};
    ::dladdr(reinterpret_cast<void*>(&noteLoaded), &self);
    const std::string path = std::string(folder) + "/loaded";
    if (FILE* file = std::fopen(path.c_str(), "w")) {
        std::fputs(self.dli_fname ? self.dli_fname : "?", file);
        std::fclose(file);
    }
}

}  // namespace

class MarkerPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "MarkerPlatformPlugin.json")
};

#include "MarkerPlatformPlugin.moc"
