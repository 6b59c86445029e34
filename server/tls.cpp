/*
 * Builds the server's TLS context and checks the private key file's mode. tls_context sets the
 * protocol options, then loads the certificate chain, then the key. It stops at the first step
 * that fails, with a message naming the file. readable_by_others is a separate check on the key
 * file.
 */
#include "tls.h"

#include <sys/stat.h>

namespace scoreserver {

namespace ssl = boost::asio::ssl;

std::unique_ptr<ssl::context> tls_context(const std::string &certificate_file,
                                          const std::string &key_file, std::string &error) {
    auto context = std::make_unique<ssl::context>(ssl::context::tls_server);
    boost::system::error_code failed;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                             ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                             ssl::context::no_tlsv1_1 | ssl::context::single_dh_use,
                         failed);
    // The minimum version is set only when the options took. A failure there wraps OpenSSL's
    // queued error code as a Boost error, so one message serves both steps.
    if (!failed && SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION) != 1)
        failed = boost::system::error_code(static_cast<int>(ERR_get_error()),
                                           boost::asio::error::get_ssl_category());
    if (failed) {
        error = "TLS cannot be set up: " + failed.message();
        return nullptr;
    }
    context->use_certificate_chain_file(certificate_file, failed);
    if (failed) {
        error = certificate_file + ": not a usable certificate chain (" + failed.message() + ")";
        return nullptr;
    }
    // The chain is loaded first, and this message names both files.
    context->use_private_key_file(key_file, ssl::context::pem, failed);
    if (failed) {
        error = key_file + ": not a usable private key for " + certificate_file + " (" +
                failed.message() + ")";
        return nullptr;
    }
    return context;
}

bool readable_by_others(const std::string &key_file) {
    struct stat status {};
    // A file that cannot be stat'ed counts as not readable by others. Any group or other
    // permission bit counts as readable, even one for execute only.
    return stat(key_file.c_str(), &status) == 0 && (status.st_mode & (S_IRWXG | S_IRWXO)) != 0;
}

} // namespace scoreserver
