#include "platform/SecureStart.h"

#include <sys/auxv.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace SecureStart {

namespace {

// Whole names.
const char* const kVariables[] = {
    // Qt: plug-in folders of every kind, the platform plug-in's folder, QML modules with native parts.
    "QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH", "QML_IMPORT_PATH", "QML2_IMPORT_PATH",
    // GTK and GIO modules, loaded by a GTK platform theme; GDK image loaders.
    "GTK_MODULES", "GTK3_MODULES", "GTK_PATH", "GTK_EXE_PREFIX", "GTK_IM_MODULE_FILE", "GIO_EXTRA_MODULES",
    "GIO_MODULE_DIR", "GDK_PIXBUF_MODULEDIR", "GDK_PIXBUF_MODULE_FILE",
    // GL, EGL, GBM, VA-API and VDPAU drivers (Mesa honours these when uid equals euid).
    "LIBGL_DRIVERS_PATH", "LIBGL_DRIVERS_DIR", "MESA_LOADER_DRIVER_OVERRIDE", "EGL_DRIVERS_PATH",
    "GBM_BACKENDS_PATH", "__EGL_VENDOR_LIBRARY_DIRS", "__EGL_VENDOR_LIBRARY_FILENAMES",
    "__GLX_VENDOR_LIBRARY_NAME", "LIBVA_DRIVERS_PATH", "LIBVA_DRIVER_NAME", "VDPAU_DRIVER_PATH",
    "VDPAU_DRIVER",
    // ALSA configuration (it can name plug-in libraries), LADSPA and LV2 effect plug-ins.
    "ALSA_CONFIG_PATH", "ALSA_CONFIG_DIR", "ALSA_PLUGIN_DIR", "LADSPA_PATH", "LV2_PATH"};

// Name prefixes: GStreamer's plug-in folders, scanner and registry (Qt Multimedia's back end), in
// their plain and "_1_0" spellings.
const char* const kPrefixes[] = {"GST_PLUGIN_", "GST_REGISTRY"};

std::mutex g_mutex;
QStringList g_dropped;

void remember(const QStringList& names) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const QString& name : names) {
        if (!g_dropped.contains(name)) {
            g_dropped.append(name);
        }
    }
}

bool sameOption(const char* argument, const char* option) {
    // Qt takes "--option" for "-option".
    if (argument[0] == '-' && argument[1] == '-') {
        ++argument;
    }
    const size_t length = std::strlen(option);
    return std::strncmp(argument, option, length) == 0 &&
           (argument[length] == '\0' || argument[length] == '=');
}

}  // namespace

bool isElevated() {
    return ::getauxval(AT_SECURE) != 0;
}

bool isCodeLoadingVariable(const QByteArray& name) {
    for (const char* variable : kVariables) {
        if (name == variable) {
            return true;
        }
    }
    for (const char* prefix : kPrefixes) {
        if (name.startsWith(prefix)) {
            return true;
        }
    }
    return false;
}

QStringList removeCodeLoadingVariables() {
    QList<QByteArray> names;
    for (char** entry = environ; entry && *entry; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        const QByteArray name = equals ? QByteArray(*entry, equals - *entry) : QByteArray(*entry);
        if (isCodeLoadingVariable(name)) {
            names.append(name);
        }
    }
    QStringList removed;
    for (const QByteArray& name : names) {  // not while walking environ: unsetenv moves its entries
        ::unsetenv(name.constData());
        removed.append(QString::fromLatin1(name));
    }
    remember(removed);
    return removed;
}

QStringList removeCodeLoadingArguments(int* argc, char** argv) {
    QStringList removed;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (sameOption(argv[i], "-platformpluginpath")) {
            removed.append(QStringLiteral("-platformpluginpath"));
            if (!std::strchr(argv[i], '=') && i + 1 < *argc) {
                ++i;  // its folder
            }
            continue;
        }
        argv[kept++] = argv[i];
    }
    for (int i = kept; i < *argc; ++i) {
        argv[i] = nullptr;
    }
    *argc = kept;
    remember(removed);
    return removed;
}

QStringList dropCodeLoadingVariables() {
    return isElevated() ? removeCodeLoadingVariables() : QStringList();
}

QStringList dropCodeLoadingArguments(int* argc, char** argv) {
    return isElevated() ? removeCodeLoadingArguments(argc, argv) : QStringList();
}

QStringList droppedSettings() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_dropped;
}

}  // namespace SecureStart
