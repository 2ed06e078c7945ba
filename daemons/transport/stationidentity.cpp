/*
 * Creates the station's P-256 key and self-signed certificate in the settings directory, and loads
 * them back as Qt SSL objects. ensure opens the settings directory through a descriptor, creating
 * the directory if needed. It makes a fresh pair unless both files are already regular files, and
 * it stops on an entry of any other kind. create builds both objects in memory with OpenSSL, and
 * writeFile puts each one in place through a temporary file and a rename relative to that
 * descriptor. load reads both files through the same kind of descriptor under a size cap, checks
 * with OpenSSL that the key fits the certificate, and only then hands the PEM bytes to Qt.
 */
#include "daemons/transport/stationidentity.h"

#include "core/global.h"
#include "platform/safefs.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace StationIdentity {

namespace {

// Upper bound in bytes (64 KiB) that load passes to readFileAt for each of the two files.
constexpr qint64 maxFileSize = 64 * 1024;
// Long enough never to run out while the station stands; a day back, so that a peer whose
// clock is a little behind does not find it not yet valid.
constexpr int validDays = 30 * 365;
// notBefore is set this many seconds (86400) before the moment of creation; validDays gives 10950
// days after it.
constexpr long backdateSeconds = 24 * 3600;

// Lets unique_ptr call the matching OpenSSL free function, so every early return below releases
// what was already allocated.
template<typename T, void (*Free)(T *)>
struct Deleter
{
    void operator()(T *p) const { Free(p); }
};
using PKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using PKeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX, EVP_PKEY_CTX_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BigNum = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;

// Only the bare file name is used, because the files are opened relative to the settings
// directory's descriptor and not by full path.
QString keyName()
{
    return QFileInfo(Global::stationKeyFile()).fileName();
}

QString certificateName()
{
    return QFileInfo(Global::stationCertificateFile()).fileName();
}

// BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied out while the Bio is
// still alive; a zero or negative size gives an empty array.
QByteArray bioBytes(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, int(size)) : QByteArray();
}

// A P-256 key: quick to make, and every TLS 1.2 and 1.3 peer speaks it.
PKey makeKey()
{
    // Each step that fails returns a null PKey; the context is freed on every path, and key is
    // taken over only after a successful keygen.
    PKeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    EVP_PKEY *key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0
        || EVP_PKEY_CTX_set_ec_paramgen_curve_nid(context.get(), NID_X9_62_prime256v1) <= 0
        || EVP_PKEY_CTX_set_ec_param_enc(context.get(), OPENSSL_EC_NAMED_CURVE) <= 0
        || EVP_PKEY_keygen(context.get(), &key) <= 0)
        return PKey();
    return PKey(key);
}

// The context names the certificate as both issuer and subject, as a self-signed certificate
// needs. The extension is built from its configuration text, such as "critical,CA:FALSE", added at
// the end of the list (-1) and freed by Extension after X509_add_ext has taken its copy.
bool addExtension(X509 *certificate, int nid, const char *value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    Extension extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
    return extension && X509_add_ext(certificate, extension.get(), -1) == 1;
}

Certificate makeCertificate(EVP_PKEY *key)
{
    // The && chain below stops at the first failing step and yields a null certificate. Version
    // value 2 means X.509 v3, the serial is 16 random bytes, and the issuer is set to the subject
    // name, so the certificate signs itself with key under SHA-256.
    Certificate certificate(X509_new());
    unsigned char random[16];
    if (!certificate || RAND_bytes(random, sizeof random) != 1)
        return Certificate();
    random[0] &= 0x7f; // a positive serial
    BigNum serial(BN_bin2bn(random, sizeof random, nullptr));
    X509 *x = certificate.get();
    X509_NAME *name = X509_get_subject_name(x);
    const bool ok = serial && X509_set_version(x, 2) == 1
        && BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(x)) != nullptr
        && X509_gmtime_adj(X509_getm_notBefore(x), -backdateSeconds) != nullptr
        && X509_time_adj_ex(X509_getm_notAfter(x), validDays, 0, nullptr) != nullptr
        && X509_set_pubkey(x, key) == 1
        && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char *>("nirta station"),
                                      -1, -1, 0) == 1
        && X509_set_issuer_name(x, name) == 1 && addExtension(x, NID_basic_constraints, "critical,CA:FALSE")
        && addExtension(x, NID_key_usage, "critical,digitalSignature")
        && addExtension(x, NID_ext_key_usage, "serverAuth,clientAuth") && X509_sign(x, key, EVP_sha256()) > 0;
    // certificate is a named local inside a conditional expression, so it has to be moved out
    // explicitly.
    return ok ? std::move(certificate) : Certificate();
}

// Writes name through a new file renamed over it, so that a pair is never left half
// written; the file has exactly mode and the group of the directory.
QString writeFile(int dirFd, const QString &name, mode_t mode, const QByteArray &data)
{
    // A leftover temporary from an earlier failed run is removed first, so createFileAt starts
    // with no file there.
    const QString temporary = name + QStringLiteral(".new");
    QString error = SafeFs::removeFileAt(dirFd, temporary);
    SafeFs::Fd file;
    if (error.isEmpty())
        error = SafeFs::createFileAt(dirFd, temporary, mode, &file);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось создать файл %1. %2").arg(temporary, error);
    // A short write continues from done, and EINTR retries the same call; any other result of zero
    // or less returns the errno text.
    for (qint64 done = 0; done < data.size();) {
        const ssize_t n = ::write(file.get(), data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return QStringLiteral("Не удалось записать файл %1. %2").arg(temporary, SafeFs::errorText(errno));
        done += n;
    }
    // fsync comes before the rename so that the data is on disk before the final name points at
    // it; the descriptor is closed before renaming.
    if (::fsync(file.get()) != 0)
        return QStringLiteral("Не удалось записать файл %1. %2").arg(temporary, SafeFs::errorText(errno));
    file.reset();
    // renameat replaces name in one step within the same directory, so a reader sees either the
    // old file or the whole new one.
    if (::renameat(dirFd, temporary.toLocal8Bit().constData(), dirFd, name.toLocal8Bit().constData()) != 0)
        return QStringLiteral("Не удалось переименовать файл %1. %2").arg(temporary, SafeFs::errorText(errno));
    return QString();
}

QString create(int dirFd)
{
    // The key, with owner-only mode 0600, is written before the certificate, with group-readable
    // mode 0640; the first write error stops the sequence and is returned.
    const PKey key = makeKey();
    const Certificate certificate = key ? makeCertificate(key.get()) : Certificate();
    Bio keyPem(BIO_new(BIO_s_mem()));
    Bio certificatePem(BIO_new(BIO_s_mem()));
    // The traditional form ("EC PRIVATE KEY") is what Qt's key reader takes for sure.
    if (!certificate || !keyPem || !certificatePem
        || PEM_write_bio_PrivateKey_traditional(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1
        || PEM_write_bio_X509(certificatePem.get(), certificate.get()) != 1)
        return QStringLiteral("Не удалось создать ключ и сертификат станции");
    QString error = writeFile(dirFd, keyName(), 0600, bioBytes(keyPem.get()));
    if (error.isEmpty())
        error = writeFile(dirFd, certificateName(), 0640, bioBytes(certificatePem.get()));
    return error;
}

// create is passed to openDir: ensure passes true so a missing settings directory is made, and
// load passes false.
QString openSettings(bool create, SafeFs::Fd *dir)
{
    const QString error = Global::openDir(Global::settingsDir().absolutePath(), create, dir);
    return error.isEmpty() ? QString()
                           : QStringLiteral("Не удалось открыть каталог %1. %2").arg(Global::settingsDir().absolutePath(), error);
}

} // namespace

QString ensure(bool *created)
{
    // Reset up front so that *created is false on every early return; it becomes true only after
    // create succeeds.
    if (created)
        *created = false;
    SafeFs::Fd dir;
    QString error = openSettings(true, &dir);
    if (!error.isEmpty())
        return error;
    const SafeFs::Kind key = SafeFs::kindAt(dir.get(), keyName());
    const SafeFs::Kind certificate = SafeFs::kindAt(dir.get(), certificateName());
    // Two existing regular files are kept as they are; whether they belong together is left for
    // load to check.
    if (key == SafeFs::Kind::File && certificate == SafeFs::Kind::File)
        return QString();
    // An entry that exists but is of a kind other than a regular file stops with an error naming
    // its full path, rather than being replaced.
    for (const auto &[kind, path] : {std::make_pair(key, Global::stationKeyFile()),
                                     std::make_pair(certificate, Global::stationCertificateFile())}) {
        if (kind != SafeFs::Kind::File && kind != SafeFs::Kind::Missing)
            return QStringLiteral("%1 не является обычным файлом").arg(path);
    }
    // Reached when at least one file is missing: a whole new pair is written, overwriting the file
    // that did exist.
    error = create(dir.get());
    if (error.isEmpty() && created)
        *created = true;
    return error;
}

QString load(QSslKey *key, QSslCertificate *certificate)
{
    SafeFs::Fd dir;
    QString error = openSettings(false, &dir);
    if (!error.isEmpty())
        return error;
    QByteArray keyPem;
    QByteArray certificatePem;
    error = SafeFs::readFileAt(dir.get(), keyName(), &keyPem, maxFileSize);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось прочесть ключ станции %1. %2").arg(Global::stationKeyFile(), error);
    error = SafeFs::readFileAt(dir.get(), certificateName(), &certificatePem, maxFileSize);
    if (!error.isEmpty())
        return QStringLiteral("Не удалось прочесть сертификат станции %1. %2").arg(Global::stationCertificateFile(), error);

    // Qt would find a key that does not fit the certificate only at the first handshake.
    Bio keyBio(BIO_new_mem_buf(keyPem.constData(), keyPem.size()));
    Bio certificateBio(BIO_new_mem_buf(certificatePem.constData(), certificatePem.size()));
    // OpenSSL parses both only for the match check below; Qt is given the untouched PEM bytes
    // afterwards.
    const PKey parsedKey(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    const Certificate parsed(certificateBio ? PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!parsedKey || !parsed)
        return QStringLiteral("Ключ или сертификат станции поврежден");
    if (X509_check_private_key(parsed.get(), parsedKey.get()) != 1)
        return QStringLiteral("Ключ станции %1 не подходит к сертификату %2").arg(Global::stationKeyFile(), Global::stationCertificateFile());

    // Qt has to be told the algorithm: an RSA key is named as such, and every other key type is
    // passed as EC.
    const QSsl::KeyAlgorithm algorithm = EVP_PKEY_base_id(parsedKey.get()) == EVP_PKEY_RSA ? QSsl::Rsa : QSsl::Ec;
    *key = QSslKey(keyPem, algorithm, QSsl::Pem, QSsl::PrivateKey);
    *certificate = QSslCertificate(certificatePem, QSsl::Pem);
    // Qt can still reject what OpenSSL accepted; a null result gives the same damaged-data error.
    if (key->isNull() || certificate->isNull())
        return QStringLiteral("Ключ или сертификат станции поврежден");
    return QString();
}

QByteArray fingerprint(const QSslCertificate &certificate)
{
    // A null certificate gives an empty array; otherwise the 32-byte SHA-256 digest that Qt
    // computes over the certificate.
    return certificate.isNull() ? QByteArray() : certificate.digest(QCryptographicHash::Sha256);
}

QString ensureAndLoad(QSslKey *key, QSslCertificate *certificate, bool *created)
{
    // load runs only when ensure returned no error; *created keeps the value ensure set.
    const QString error = ensure(created);
    return error.isEmpty() ? load(key, certificate) : error;
}

} // namespace StationIdentity
