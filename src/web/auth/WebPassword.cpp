#include "web/auth/WebPassword.h"

#include <sodium.h>

#include <atomic>
#include <mutex>

namespace WebPassword {

namespace {

constexpr int kMaxHashLength = 256;
std::atomic<quint64> g_hashed{0};
std::atomic<quint64> g_verified{0};

// A key made once per process: digests of session ids are useless outside it.
const unsigned char* digestKey() {
    static unsigned char key[crypto_generichash_KEYBYTES];
    static std::once_flag once;
    std::call_once(once, [] { randombytes_buf(key, sizeof key); });
    return key;
}

}  // namespace

bool ready() {
    static const bool ok = sodium_init() >= 0;
    return ok;
}

QByteArray hash(const QString& password) {
    if (!ready()) {
        return {};
    }
    g_hashed.fetch_add(1);
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_argon2id_STRBYTES];
    if (crypto_pwhash_argon2id_str(out, utf8.constData(), static_cast<unsigned long long>(utf8.size()),
                                   crypto_pwhash_argon2id_OPSLIMIT_INTERACTIVE,
                                   crypto_pwhash_argon2id_MEMLIMIT_INTERACTIVE) != 0) {
        return {};  // out of memory
    }
    return QByteArray(out);
}

bool looksLikeHash(const QByteArray& text) {
    return text.startsWith(crypto_pwhash_argon2id_STRPREFIX) && text.size() < kMaxHashLength &&
           !text.contains('\0');
}

bool verify(const QByteArray& storedHash, const QString& password) {
    if (!ready() || !looksLikeHash(storedHash)) {
        return false;
    }
    g_verified.fetch_add(1);
    const QByteArray utf8 = password.toUtf8();
    return crypto_pwhash_argon2id_str_verify(storedHash.constData(), utf8.constData(),
                                             static_cast<unsigned long long>(utf8.size())) == 0;
}

namespace {

const QByteArray& dummyHash() {
    static const QByteArray dummy = hash(QStringLiteral("no account has this password"));
    return dummy;
}

}  // namespace

void prepare() {
    (void)dummyHash();
}

void verifyNothing(const QString& password) {
    (void)verify(dummyHash(), password);
}

Work work() {
    return {g_hashed.load(), g_verified.load()};
}

QByteArray randomToken(int bytes) {
    if (!ready() || bytes <= 0) {
        return {};
    }
    QByteArray raw(bytes, Qt::Uninitialized);
    randombytes_buf(raw.data(), static_cast<size_t>(raw.size()));
    const QByteArray token = raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    sodium_memzero(raw.data(), static_cast<size_t>(raw.size()));
    return token;
}

QByteArray digest(QByteArrayView text) {
    if (!ready()) {
        return {};
    }
    unsigned char out[16];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned long long>(text.size()), digestKey(),
                       crypto_generichash_KEYBYTES);
    return QByteArray(reinterpret_cast<const char*>(out), sizeof out).toHex();
}

}  // namespace WebPassword
