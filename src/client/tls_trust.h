// Which certificates the game trusts when it speaks HTTPS with the Hall of
// Fame server: the system's, plus those of GLORBIX_CA_FILE for a private
// server. Checking them can never be switched off.
#pragma once

#include <curl/curl.h>
#include <string>

// Reads the PEM certificates of `path` into `pem`. False, with `problem` saying
// why, when the file cannot be read or holds no certificate.
bool read_certificate_file(const char *path, std::string &pem, std::string &problem);

// libcurl's CURLOPT_SSL_CTX_FUNCTION: adds the certificates of the PEM text
// at `pem` (a std::string) to those the connection already trusts.
CURLcode trust_extra_certificates(CURL *curl, void *ssl_ctx, void *pem);

// Tells on stderr, once per run, why the server's certificate was refused.
void report_refused_certificate(const char *reason);
