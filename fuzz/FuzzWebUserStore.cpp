// users.json, the accounts of the web interface, as the service and "quorvactl user" read it:
// bounded, every entry checked; what is read is written back and read again unchanged.
// Input: the file's bytes.

#include <cstdlib>

#include "FuzzSupport.h"
#include "web/auth/WebUserStore.h"

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    FuzzSupport::initialise(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QList<WebAccount> accounts;
    QString error;
    if (!WebUserStore::parse(FuzzSupport::bytes(data, size), &accounts, &error)) {
        require(!error.isEmpty() && accounts.isEmpty());
        return 0;
    }
    require(accounts.size() <= WebUserStore::kMaxAccounts);
    QList<WebAccount> again;
    require(WebUserStore::parse(WebUserStore::serialise(accounts), &again, &error));
    require(again.size() == accounts.size());
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        require(again.at(i).name == accounts.at(i).name && again.at(i).role == accounts.at(i).role &&
                again.at(i).passwordHash == accounts.at(i).passwordHash);
        require(WebUserStore::checkName(accounts.at(i).name).isEmpty());
    }
    return 0;
}
