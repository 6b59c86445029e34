#include "tls_trust.h"

#include <cstdio>
#include <fstream>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace {

// Far more than any bundle of certificates; keeps a wrong path (a disk image,
// say) from being read whole.
const std::streamsize max_certificate_file_bytes = 4 * 1024 * 1024;

// Calls `use` with each certificate of the PEM text; returns their number.
template <typename Use> int for_each_certificate(const std::string &pem, Use use) {
    BIO *text = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (!text)
        return 0;
    int count = 0;
    while (X509 *certificate = PEM_read_bio_X509(text, nullptr, nullptr, nullptr)) {
        use(certificate);
        X509_free(certificate);
        ++count;
    }
    BIO_free(text);
    ERR_clear_error(); // the end of the text is reported as an error
    return count;
}

} // namespace

bool read_certificate_file(const char *path, std::string &pem, std::string &problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = "cannot be read";
        return false;
    }
    file.seekg(0, std::ios::end);
    const std::streamsize size = file.tellg();
    if (size > max_certificate_file_bytes) {
        problem = "is larger than 4 MiB";
        return false;
    }
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    file.seekg(0);
    if (size < 0 || !file.read(&text[0], size)) {
        problem = "cannot be read";
        return false;
    }
    if (for_each_certificate(text, [](X509 *) {}) == 0) {
        problem = "holds no PEM certificate";
        return false;
    }
    pem = std::move(text);
    return true;
}

CURLcode trust_extra_certificates(CURL *, void *ssl_ctx, void *pem) {
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(ssl_ctx));
    if (!store)
        return CURLE_SSL_CERTPROBLEM;
    // A certificate the store already holds is refused with an error that
    // changes nothing.
    for_each_certificate(*static_cast<const std::string *>(pem),
                         [store](X509 *certificate) { X509_STORE_add_cert(store, certificate); });
    return CURLE_OK;
}

void report_refused_certificate(const char *reason) {
    static bool reported = false;
    if (reported)
        return;
    reported = true;
    std::fprintf(stderr, "glorbix: the Hall of Fame server's certificate was refused: %s\n",
                 reason);
}
