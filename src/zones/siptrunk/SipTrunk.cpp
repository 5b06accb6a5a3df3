#include "zones/siptrunk/SipTrunk.h"

#include <QStringList>
#include <algorithm>
#include <vector>

#include "core/RDConfigure.h"
#include "core/RDLog.h"
#include "sip/SipAccount.h"
#include "sip/SipCall.h"
#include "zones/manager/ZoneManager.h"
#include "zones/siptrunk/SipTrunkAccount.h"
#include "zones/siptrunk/SipTrunkCall.h"
#include "zones/store/ZoneStore.h"

namespace {

SipTrunk* g_sipTrunk = nullptr;

// How long shutdown waits for the registrars to confirm the unregistrations.
constexpr int kUnregisterWaitMs = 2000;

bool isBeingRemoved(int state) {
    return state == SipAccount::Unregistering || state == SipAccount::Unregistered ||
           state == SipAccount::UnregisterFailed;
}

// Whether the zone's account is registered at all.
bool wantsAccount(const ZoneRecord& zone) {
    return zone.hasFlag(ZoneRecord::FlagSipTrunk) && zone.id >= 0 && !zone.sipServer.trimmed().isEmpty();
}

// Everything the zone sets for its account, as one text to compare.
QString accountSettings(const ZoneRecord& zone) {
    const bool proxy = zone.sipProxyEnable != 0;
    return QStringList{zone.sipServer.trimmed(),
                       QString::number(zone.sipPortNumber()),
                       zone.sipAccount,
                       zone.sipAuthId,
                       zone.sipPassword,
                       QString::number(zone.sipExpireSeconds()),
                       proxy ? zone.sipProxyServer.trimmed() : QString(),
                       proxy ? QString::number(ZoneRecord::positiveOr(zone.sipProxyPort, 5060)) : QString()}
        .join(QChar(0x1f));
}

// The zone's Contact token as stored with its other settings, made and stored the first time, so
// that the account keeps its one binding at the registrar across restarts. Empty when the store
// cannot give one.
QString storedContactToken(int zoneId) {
    ZoneStore* store = ZoneStore::instance();
    return store && store->isOpen() ? store->sipContactToken(zoneId, SipAccount::newContactToken())
                                    : QString();
}

}  // namespace

SipTrunk::SipTrunk()
    : m_operations(std::make_unique<SipTrunkOperationThread>(
          QStringLiteral("SipTrunkOperationThread"),
          [this](const SipTrunkOperation& operation) { execute(operation); })) {}

SipTrunk::~SipTrunk() {
    followScheduler(nullptr);
    // The operation thread first: it calls into the stack and the zone manager.
    m_operations->stop();
    m_operations->wait();
    stop();
}

SipTrunk* SipTrunk::instance() {
    return g_sipTrunk;
}

SipTrunk* SipTrunk::createInstance(int port) {
    shutdown();
    const int listenPort = port > 0 ? port : RDConfigure().localSipPort();
    auto* manager = new SipTrunk;
    manager->m_operations->start();
    g_sipTrunk = manager;
    const int result = manager->init(listenPort, true);
    if (result < 0) {
        RDLOG("SIP trunk cannot listen from port %d (%d): SIP trunk zones will not register\n", listenPort,
              result);
    } else {
        RDLOG("SIP trunk listening on udp port %d\n", manager->localPort());
    }
    return manager;
}

void SipTrunk::shutdown() {
    SipTrunk* manager = g_sipTrunk;
    if (!manager) {
        return;
    }
    manager->followScheduler(nullptr);  // no call from the zone manager's timer thread from now on
    manager->m_operations->stop();
    manager->m_operations->wait();
    manager->unregisterAndWait();
    manager->stop();
    g_sipTrunk = nullptr;
    delete manager;
}

void SipTrunk::unregisterAndWait() {
    bool any = false;
    {
        AccountsLock lock(*this);
        any = !accounts().empty();
        unregisterAll();
    }
    // The expiry-0 REGISTERs go out on the SIP thread; each account leaves the list once answered.
    const int64_t deadline = RDThread::steadyMs() + kUnregisterWaitMs;
    while (any && isStarted() && RDThread::steadyMs() < deadline) {
        {
            AccountsLock lock(*this);
            if (accounts().empty()) {
                return;
            }
        }
        RDThread::msleep(20);
    }
}

int SipTrunk::restart(int port) {
    RDLOG("SIP trunk restarts on port %d\n", port);
    unregisterAndWait();  // the registrars forget the old port's bindings
    stop();
    const int result = init(port, true);
    if (result < 0) {
        RDLOG("SIP trunk cannot listen from port %d (%d)\n", port, result);
    } else {
        RDLOG("SIP trunk listening on udp port %d\n", localPort());
    }
    return result;
}

void SipTrunk::followScheduler(ZoneManager* zones) {
    ZoneManager* previous = m_scheduler.exchange(zones);
    if (previous && previous != zones) {
        previous->scheduler().setRoleListener({});
    }
    if (zones) {
        // Taking the schedules over (the other program ended): the accounts register here.
        zones->scheduler().setRoleListener([this] { postSync(); });
    }
}

bool SipTrunk::ownsTrunk() const {
    ZoneManager* zones = m_scheduler.load();
    return !zones || zones->scheduler().isActive();
}

bool SipTrunk::checkOwnership() {
    if (ownsTrunk()) {
        if (m_leftToOwner) {
            m_leftToOwner = false;
            RDLOG(
                "SIP trunk: this program runs the schedules of the data folder now and registers the "
                "accounts\n");
        }
        return true;
    }
    bool dropped = false;
    {
        AccountsLock lock(*this);
        dropped = !accounts().empty();
        unregisterAll();
    }
    if (!m_leftToOwner || dropped) {
        ZoneManager* zones = m_scheduler.load();
        RDLOG(
            "SIP trunk: process %lld runs the schedules of this data folder and registers its accounts; "
            "none registers here while it runs\n",
            static_cast<long long>(zones ? zones->scheduler().holderPid() : 0));
    }
    m_leftToOwner = true;
    return false;
}

void SipTrunk::postReload() {
    m_operations->push({SipTrunkOperation::Reload, -1, {}, {}});
}

void SipTrunk::postSync() {
    SipTrunkOperation operation;
    operation.type = SipTrunkOperation::Task;
    operation.task = [this] { syncZones(); };
    m_operations->push(operation);
}

bool SipTrunk::operationsIdle() {
    return m_operations->isIdle();
}

void SipTrunk::execute(const SipTrunkOperation& operation) {
    switch (operation.type) {
        case SipTrunkOperation::CallStarted:
            if (ZoneManager* zones = ZoneManager::instance()) {
                if (!zones->liveVoices().beginSipCall(operation.value, operation.caller)) {
                    RDLOG("zone %d: the call could not be put on the zone\n", operation.value);
                }
            }
            break;
        case SipTrunkOperation::Reload:
            reloadAll();
            break;
        case SipTrunkOperation::Task:
            if (operation.task) {
                operation.task();
            }
            break;
        case SipTrunkOperation::CallStopped:
            // The call's reader ends by itself; the zone is free for another live source.
            if (ZoneManager* zones = ZoneManager::instance()) {
                zones->liveVoices().endSipCall(operation.value);
            }
            break;
        default:
            break;
    }
}

void SipTrunk::reloadAll() {
    if (!checkOwnership()) {
        return;
    }
    QList<ZoneEntry> zones;
    if (ZoneManager* manager = ZoneManager::instance()) {
        zones = manager->zones();
    }
    {
        AccountsLock lock(*this);
        unregisterAll();
    }
    int registered = 0;
    for (const ZoneEntry& entry : std::as_const(zones)) {
        registered += registerZone(entry.zone) ? 1 : 0;
    }
    RDLOG("SIP trunk reloaded: %d accounts registering\n", registered);
}

void SipTrunk::syncZones() {
    if (!checkOwnership()) {
        return;
    }
    QList<ZoneEntry> zones;
    if (ZoneManager* manager = ZoneManager::instance()) {
        zones = manager->zones();
    }
    int dropped = 0;
    {
        AccountsLock lock(*this);
        std::vector<SipAccount*> unused;
        for (SipAccount* account : accounts()) {
            const bool used = std::any_of(zones.begin(), zones.end(), [account](const ZoneEntry& entry) {
                return wantsAccount(entry.zone) && entry.zone.sipServer.trimmed() == account->host() &&
                       entry.zone.sipPortNumber() == account->port() &&
                       entry.zone.sipAccount == account->user();
            });
            if (!used && !isBeingRemoved(account->state())) {
                unused.push_back(account);
            }
        }
        for (SipAccount* account : unused) {
            RDLOG("%s@%s:%d: no SIP trunk zone uses the account any more, unregistering\n",
                  qPrintable(account->user()), qPrintable(account->host()), account->port());
            unregisterAccount(account);
            ++dropped;
        }
    }
    int registered = 0;
    for (const ZoneEntry& entry : std::as_const(zones)) {
        registered += wantsAccount(entry.zone) && registerZone(entry.zone) ? 1 : 0;
    }
    RDLOG("SIP trunk matched to the zones: %d accounts, %d dropped\n", registered, dropped);
}

SipAccount* SipTrunk::liveAccount(const QString& server, int port, const QString& user) {
    for (SipAccount* account : accounts()) {
        if (account->host() == server && account->port() == port && account->user() == user &&
            !isBeingRemoved(account->state())) {
            return account;
        }
    }
    return nullptr;
}

bool SipTrunk::registerZone(const ZoneRecord& zone) {
    if (!zone.hasFlag(ZoneRecord::FlagSipTrunk) || zone.id < 0 || !ownsTrunk()) {
        return false;
    }
    if (zone.sipServer.trimmed().isEmpty()) {
        RDLOG("zone %d: SIP trunk without a server, not registered\n", zone.id);
        return false;
    }
    const QString server = zone.sipServer.trimmed();
    const int port = zone.sipPortNumber();
    const bool proxy = zone.sipProxyEnable != 0;
    const SipAccountSettings wanted{.host = server,
                                    .port = port,
                                    .user = zone.sipAccount,
                                    .authId = zone.sipAuthId,
                                    .password = zone.sipPassword,
                                    .expires = zone.sipExpireSeconds(),
                                    .proxyHost = proxy ? zone.sipProxyServer.trimmed() : QString(),
                                    .proxyPort = proxy ? ZoneRecord::positiveOr(zone.sipProxyPort, 5060) : 0};
    // Resolved here, before the lock: the SIP thread never waits for DNS.
    QStringList trusted = resolveIPv4(server);
    if (!wanted.proxyHost.isEmpty()) {
        trusted += resolveIPv4(wanted.proxyHost);
    }
    if (trusted.isEmpty()) {
        RDLOG("zone %d: %s has no IPv4 address now; calls are refused until it resolves\n", zone.id,
              qPrintable(server));
    }
    QString token = storedContactToken(zone.id);
    AccountsLock lock(*this);
    SipAccount* live = liveAccount(server, port, zone.sipAccount);
    if (token.isEmpty()) {
        // Not stored (the store is not open or refused the write): the account's own, or a new one.
        token = live ? live->contactToken() : SipAccount::newContactToken();
    }
    const QString zoneSettings = accountSettings(zone) + QChar(0x1f) + token;
    if (SipAccount* account = live) {
        auto* own = dynamic_cast<SipTrunkAccount*>(account);
        account->setTrustedSources(trusted);
        account->setTakesCallsByUser(zone.hasFlag(ZoneRecord::FlagSipUserCalls));
        if (own) {
            own->setZoneId(zone.id);
        }
        if (!own || own->zoneSettings() == zoneSettings) {
            // A REGISTER on its way is left to the maintenance: another now would only cross it.
            const int state = account->state();
            if (state != SipAccount::Registering && state != SipAccount::Refreshing) {
                account->checkRegistration();
            }
            return true;
        }
        // Same account, new password, expiry or proxy: the account (and any call) stays, its
        // registration starts over with the new settings.
        RDLOG("zone %d: %s@%s:%d settings changed, registering again\n", zone.id, qPrintable(zone.sipAccount),
              qPrintable(server), port);
        own->setZoneSettings(zoneSettings);
        account->setContactToken(token);
        account->registerServer(wanted);
        return true;
    }
    SipAccount* account = addAccount(wanted, token);
    if (!account) {
        RDLOG("zone %d: %s@%s:%d not registered, the SIP trunk does not listen\n", zone.id,
              qPrintable(zone.sipAccount), qPrintable(server), port);
        return false;
    }
    account->setObserver(this);
    account->setTrustedSources(trusted);
    account->setTakesCallsByUser(zone.hasFlag(ZoneRecord::FlagSipUserCalls));
    if (auto* own = dynamic_cast<SipTrunkAccount*>(account)) {
        own->setZoneId(zone.id);
        own->setZoneSettings(zoneSettings);
    }
    RDLOG("zone %d: registering %s@%s:%d\n", zone.id, qPrintable(zone.sipAccount), qPrintable(server), port);
    return true;
}

bool SipTrunk::updateZone(const ZoneRecord& oldZone, const ZoneRecord& newZone) {
    {
        AccountsLock lock(*this);
        if (SipAccount* account =
                liveAccount(oldZone.sipServer.trimmed(), oldZone.sipPortNumber(), oldZone.sipAccount)) {
            unregisterAccount(account);
        }
    }
    return registerZone(newZone);
}

void SipTrunk::postUpdateZone(const ZoneRecord& oldZone, const ZoneRecord& newZone) {
    SipTrunkOperation operation;
    operation.type = SipTrunkOperation::Task;
    operation.task = [this, oldZone, newZone] { updateZone(oldZone, newZone); };
    m_operations->push(operation);
}

int SipTrunk::registrationState(const ZoneRecord& zone) {
    AccountsLock lock(*this);
    const QString server = zone.sipServer.trimmed();
    if (SipAccount* account = liveAccount(server, zone.sipPortNumber(), zone.sipAccount)) {
        return account->state();
    }
    SipAccount* leaving = findAccount(server, zone.sipPortNumber(), zone.sipAccount);
    return leaving ? leaving->state() : 0;
}

bool SipTrunk::attachStreamDevice(const QString& server, int port, const QString& user,
                                  SipStreamDevice* device) {
    AccountsLock lock(*this);
    SipAccount* account = liveAccount(server, port, user);
    if (!account) {
        return false;
    }
    SipAccount::CallsLock calls(*account);
    // Calls that ended or were refused may stay listed a moment longer: they do not count.
    SipCall* live = nullptr;
    for (SipCall* call : account->calls()) {
        if (!call->isInvalid()) {
            if (live) {
                return false;
            }
            live = call;
        }
    }
    if (!live) {
        return false;
    }
    live->setStreamDevice(device);
    return true;
}

void SipTrunk::detachStreamDevice(const QString& server, int port, const QString& user,
                                  SipStreamDevice* device) {
    AccountsLock lock(*this);
    for (SipAccount* account : accounts()) {
        if (account->host() != server || account->port() != port || account->user() != user) {
            continue;
        }
        SipAccount::CallsLock calls(*account);
        for (SipCall* call : account->calls()) {
            call->releaseStreamDevice(device);
        }
    }
}

void SipTrunk::hangUpCalls(const QString& server, int port, const QString& user) {
    AccountsLock lock(*this);
    SipAccount* account = liveAccount(server, port, user);
    if (!account) {
        return;
    }
    SipAccount::CallsLock calls(*account);
    // terminateCall leaves the call listed until the stack reports its end.
    for (SipCall* call : account->calls()) {
        RDLOG("%s@%s:%d: hanging up the call from %s\n", qPrintable(user), qPrintable(server), port,
              qPrintable(call->remoteUser()));
        call->hangUp();
    }
}

SipAccount* SipTrunk::createAccount() {
    return new SipTrunkAccount(this);
}

void SipTrunk::onCallInvite(SipAccount* account, SipCall* call, const SipPayloadList& audio,
                            const SipPayloadList&) {
    // A call whose 200 was never acknowledged has nobody on it (its ACK was lost, or the INVITE was
    // forged): it does not keep the zone from this one.
    account->endUnacknowledgedCalls();
    // The new call is not listed yet: any live call means the zone already carries one. A second
    // caller would be answered into silence, so it hears busy and may call again.
    const auto* own = dynamic_cast<SipTrunkAccount*>(account);
    if (account->liveCallCount() > 0) {
        RDLOG("zone %d: %s@%s:%d already carries a call, the call from %s is answered 486 Busy Here\n",
              own ? own->zoneId() : -1, qPrintable(account->user()), qPrintable(account->host()),
              account->port(), logSafeText(call->remoteUser()).constData());
        call->refuse(486);
        return;
    }
    // A zone carries one live source: a browser's talk or another call keeps it busy.
    const int zoneId = own ? own->zoneId() : -1;
    ZoneManager* zones = ZoneManager::instance();
    const QString holder = zones && zoneId >= 0 ? zones->liveVoices().holder(zoneId) : QString();
    if (!holder.isEmpty()) {
        RDLOG("zone %d: \"%s\" holds the zone live, the call from %s is answered 486 Busy Here\n", zoneId,
              qPrintable(holder), logSafeText(call->remoteUser()).constData());
        call->refuse(486);
        return;
    }
    // Every other call is answered at once; video is never accepted.
    call->ring();
    call->answer(localAudioPayloads(&audio), SipPayloadList());
}

void SipTrunk::onCallStarted(SipAccount*, SipCall* call) {
    if (auto* own = dynamic_cast<SipTrunkCall*>(call)) {
        RDLOG("zone %d: call from %s started\n", own->zoneId(), qPrintable(call->remoteUser()));
        m_operations->push({SipTrunkOperation::CallStarted,
                            own->zoneId(),
                            QString::fromUtf8(logSafeText(call->remoteUser())),
                            {}});
    }
}

void SipTrunk::onCallStopped(SipAccount*, SipCall* call) {
    if (auto* own = dynamic_cast<SipTrunkCall*>(call)) {
        RDLOG("zone %d: call from %s stopped\n", own->zoneId(), qPrintable(call->remoteUser()));
        m_operations->push({SipTrunkOperation::CallStopped, own->zoneId(), {}, {}});
    }
}
