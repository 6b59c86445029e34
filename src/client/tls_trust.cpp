#include "tls_trust.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more than any bundle of certificates; keeps a wrong path (a disk image,
// say) from being read whole.
const std::size_t max_certificate_file_bytes = 4 * 1024 * 1024;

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

// The whole of the file at `path`. It is opened without blocking and read
// only when it is a regular file: a named pipe given by mistake would
// otherwise hold the game for ever.
bool read_certificate_text(const char *path, std::string &text, std::string &problem) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        problem = "cannot be read";
        return false;
    }
    struct stat seen;
    problem = fstat(fd, &seen) != 0 || !S_ISREG(seen.st_mode) ? "is not a regular file" : "";
    char buffer[64 * 1024];
    while (problem.empty()) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = "cannot be read";
        else if (text.size() + static_cast<std::size_t>(got) > max_certificate_file_bytes)
            problem = "is larger than 4 MiB";
        else
            text.append(buffer, static_cast<std::size_t>(got));
    }
    close(fd);
    return problem.empty();
}

} // namespace

bool read_certificate_file(const char *path, std::string &pem, std::string &problem) {
    std::string text;
    if (!read_certificate_text(path, text, problem))
        return false;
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
