// HTTPS: the server's TLS context, TLS 1.2 and 1.3 only.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <string>

namespace scoreserver {

// A context that serves the certificate chain and private key of the two
// PEM files; null with `error` when they cannot be used.
std::unique_ptr<boost::asio::ssl::context>
tls_context(const std::string &certificate_file, const std::string &key_file, std::string &error);

// Whether anyone but the owner may read `key_file`.
bool readable_by_others(const std::string &key_file);

} // namespace scoreserver
