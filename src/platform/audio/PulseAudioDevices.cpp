#include "platform/audio/PulseAudioDevices.h"

#include "core/RDLog.h"
#include "platform/audio/PulseLoop.h"

namespace {

struct Listing {
    PulseLoop* loop = nullptr;
    QList<PulseAudioDeviceInfo> devices;
};

QString describe(const char* description, const char* name) {
    return QString::fromUtf8(description && *description ? description : name);
}

void addSource(pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol) {
        listing->loop->signal();
        return;
    }
    // Monitors are listed with their sinks (type 1).
    if (info && info->name && info->monitor_of_sink == PA_INVALID_INDEX) {
        listing->devices.append({QString::fromUtf8(info->name), describe(info->description, info->name),
                                 PulseAudioDeviceInfo::Capture});
    }
}

void addSink(pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* listing = static_cast<Listing*>(data);
    if (eol) {
        listing->loop->signal();
        return;
    }
    if (info && info->name) {
        listing->devices.append({QString::fromUtf8(info->name), describe(info->description, info->name),
                                 PulseAudioDeviceInfo::Loopback});
    }
}

}  // namespace

QList<PulseAudioDeviceInfo> PulseAudioDevices::getDevices(int flows) {
    PulseLoop loop;
    QString error;
    if (!loop.connect("Quorva Audio Manager device list", &error)) {
        RDLOG_AS("getDevices", "%s\n", qPrintable(error));
        return {};
    }
    Listing listing;
    listing.loop = &loop;
    loop.lock();
    bool ok = true;
    if (flows & CaptureFlow) {
        ok = loop.finish(pa_context_get_source_info_list(loop.context(), addSource, &listing));
    }
    if (ok && (flows & RenderFlow)) {
        ok = loop.finish(pa_context_get_sink_info_list(loop.context(), addSink, &listing));
    }
    if (!ok) {
        RDLOG_AS("getDevices", "listing the sound server's devices failed: %s\n",
                 qPrintable(loop.lastError()));
        listing.devices.clear();
    }
    loop.unlock();
    if (ok && listing.devices.isEmpty()) {
        RDLOG_AS("getDevices", "collections count == 0\n");
    }
    return listing.devices;
}
