#pragma once
// The SIP trunk of the program: one SIP user agent whose accounts are those of the SIP trunk zones.
// Every such account is registered, a call to it is answered at once (one while its zone carries a
// call or another live source is refused busy), and a started call is handed to the zone manager
// (through the operation thread), which puts the caller on the zone.
// Threads: createInstance/restart/shutdown on the main thread; postReload, registerZone, updateZone,
// registrationState, attachStreamDevice, detachStreamDevice, hangUpCalls from any thread that does not
// hold the account-list lock (except that the lock is recursive for the SIP thread's own callbacks);
// observer operations arrive on the SIP event thread.

#include <QString>
#include <atomic>
#include <memory>

#include "sip/SipAccountObserver.h"
#include "sip/SipUserAgent.h"
#include "zones/ZoneRecord.h"
#include "zones/siptrunk/SipTrunkOperation.h"

class ZoneManager;
class SipStreamDevice;

class SipTrunk : public SipUserAgent, public SipAccountObserver {
public:
    SipTrunk();
    ~SipTrunk() override;  // stops the operation thread, then the stack

    // The process-wide SIP trunk, null before createInstance and after shutdown.
    static SipTrunk* instance();
    // Creates the instance with its operation thread and listens on the first free port from port
    // (0 or less: the configured "sip port"). The instance exists even when it cannot listen (no
    // account then registers). Start-up then calls postReload.
    static SipTrunk* createInstance(int port = 0);
    // Unregisters every account (waiting briefly for the answers), stops the stack, deletes the instance.
    static void shutdown();

    // Stops the stack and listens again on port; the accounts come back with postReload. 0 on success.
    int restart(int port);
    // One program per data folder owns the trunk: the one whose zone manager runs the schedules.
    // While another program does, no account registers here (those registered are dropped) and
    // the owner's registration states are the ones to show; once zones takes the schedules over,
    // the accounts register here. zones outlives this manager's use of it (shutdown lets go of it);
    // null: this program owns the trunk, as it does until this is called. Main thread.
    void followScheduler(ZoneManager* zones);
    // This program registers the accounts and answers their calls. Any thread.
    bool ownsTrunk() const;
    // Queues a reload: every account is unregistered and the SIP trunk zones registered afresh.
    void postReload();
    // Operation thread: the reload itself.
    void reloadAll();
    // Queues a match of the accounts to the zone manager's zones as they are now: accounts of new
    // SIP trunk zones register, changed ones register again with their new settings, those no zone
    // uses any more are unregistered; the others (and their calls) are left alone.
    void postSync();
    // Operation thread: the match itself.
    void syncZones();

    // Registers the zone's account (or checks an existing registration, registering it again when the
    // zone's settings for it changed). False for a zone without the SIP trunk flag, with a negative id
    // or without a server, when the stack does not listen, or when another program owns the trunk.
    bool registerZone(const ZoneRecord& zone);
    // The zone editor changed the zone's SIP settings: the old account is unregistered, the new one
    // registered (when the zone still is a SIP trunk zone).
    bool updateZone(const ZoneRecord& oldZone, const ZoneRecord& newZone);
    // updateZone on the operation thread (the GUI thread never waits for DNS).
    void postUpdateZone(const ZoneRecord& oldZone, const ZoneRecord& newZone);
    // State of the zone's account (SipAccount::State), 0 when it has none.
    int registrationState(const ZoneRecord& zone);

    // Readers: attaches device to the account's call when it has exactly one that has not ended;
    // false otherwise.
    bool attachStreamDevice(const QString& server, int port, const QString& user, SipStreamDevice* device);
    // Readers: no call of the account delivers to device any more.
    void detachStreamDevice(const QString& server, int port, const QString& user, SipStreamDevice* device);
    // Readers: ends every call of the account.
    void hangUpCalls(const QString& server, int port, const QString& user);
    // True when no operation is queued or being carried out.
    bool operationsIdle();

    SipAccount* createAccount() override;
    void onCallInvite(SipAccount* account, SipCall* call, const SipPayloadList& audio,
                      const SipPayloadList& video) override;
    void onCallStarted(SipAccount* account, SipCall* call) override;
    void onCallStopped(SipAccount* account, SipCall* call) override;

private:
    void execute(const SipTrunkOperation& operation);
    // Unregisters every account and waits briefly until the registrars have answered.
    void unregisterAndWait();
    // Account-list lock held: the account that is not being removed, or null.
    SipAccount* liveAccount(const QString& server, int port, const QString& user);
    // Operation thread: whether this program owns the trunk now; when it does not, its accounts are
    // dropped. The log says when that changes.
    bool checkOwnership();

    std::unique_ptr<SipTrunkOperationThread> m_operations;
    std::atomic<ZoneManager*> m_scheduler{nullptr};
    bool m_leftToOwner = false;  // operation thread only: the accounts are left to another program
};
