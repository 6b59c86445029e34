#include "http_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <curl/curl.h>

#include "name_lookup.h"
#include "reachability.h"
#include "server_address.h"
#include "tls_trust.h"

namespace {

// Header lines beyond this are a server trying to fill the memory.
const std::size_t max_header_bytes = 64 * 1024;

// Below this an answer grows as strings do; above it the buffer is reserved
// at the full cap at once, which costs address space but no memory until it
// is filled, and never holds two copies of a big answer while it grows.
const std::size_t small_answer_bytes = 64 * 1024;

struct Answer {
    std::string body;
    std::size_t header_bytes = 0;
};

size_t keep_body(char *data, size_t size, size_t count, void *answer_pointer) {
    std::string &body = static_cast<Answer *>(answer_pointer)->body;
    const std::size_t bytes = size * count;
    if (bytes > max_answer_bytes - body.size())
        return 0; // libcurl ends the exchange with a write error
    if (body.size() + bytes > small_answer_bytes)
        body.reserve(max_answer_bytes);
    body.append(data, bytes);
    return bytes;
}

size_t count_headers(char *, size_t size, size_t count, void *answer_pointer) {
    std::size_t &seen = static_cast<Answer *>(answer_pointer)->header_bytes;
    seen += size * count;
    return seen > max_header_bytes ? 0 : size * count;
}

using Clock = std::chrono::steady_clock;

unsigned short port_of(const ServerSettings &settings) {
    return settings.port != 0 ? settings.port : settings.https ? 443 : 80;
}

std::string address_of(const ServerSettings &settings, const char *path) {
    std::string url = settings.https ? "https://" : "http://";
    url += settings.host;
    if (settings.port != 0)
        url += ":" + std::to_string(settings.port);
    return url + path;
}

// A proxy named in the environment: libcurl connects to it rather than to the
// server, and looks its name up itself.
bool proxy_in_environment() {
    for (const char *name :
         {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char *value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

// The server's addresses for libcurl ("host:port:address,..."), looked up
// before the deadline. An empty text leaves the lookup to libcurl (a numeric
// address, a proxy, or a name that only the system's other name services may
// know); false when the exchange cannot go on, with its status.
bool look_up_server(const ServerSettings &settings, Clock::time_point deadline, std::string &entry,
                    int &status) {
    if (is_numeric_address(settings.host) || proxy_in_environment())
        return true;
    std::vector<std::string> addresses;
    switch (look_up(settings.host, deadline, addresses)) {
    case LookupResult::out_of_time:
        status = invalid_response;
        return false;
    case LookupResult::failed:
        status = connection_failed;
        return false;
    case LookupResult::not_found:
        return true;
    case LookupResult::found:
        break;
    }
    entry = settings.host + ":" + std::to_string(port_of(settings)) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const bool version_6 = addresses[i].find(':') != std::string::npos;
        entry += (i ? "," : "") + (version_6 ? "[" + addresses[i] + "]" : addresses[i]);
    }
    return true;
}

void set_options(CURL *curl, const ServerSettings &settings, const std::string &url, Answer &answer,
                 char *error_text) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // An answer announced as larger than the cap is refused before its body.
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, count_headers);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
    // Certificate and host name checks stay at libcurl's defaults (both on).
    if (settings.https && !settings.extra_certificates.empty()) {
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, trust_extra_certificates);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &settings.extra_certificates);
    }
}

// Everything that ends an exchange before a connection stood: no answer can
// have been read.
bool no_connection(CURLcode result) {
    switch (result) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return true;
    default:
        return false;
    }
}

int status_of(CURL *curl, CURLcode result) {
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        return status > 0 ? static_cast<int>(status) : invalid_response;
    }
    // A time limit that expires counts as an unreadable answer, wherever it
    // caught the exchange.
    return no_connection(result) ? connection_failed : invalid_response;
}

// One transfer with libcurl until `deadline`; `known_address` as
// look_up_server gives it.
HttpOutcome transfer(const ServerSettings &settings, const char *path, const std::string *form,
                     Clock::time_point deadline, const std::string &known_address) {
    CURL *curl = curl_easy_init();
    if (!curl)
        return HttpOutcome{connection_failed, std::string()};
    Answer answer;
    char error_text[CURL_ERROR_SIZE] = "";
    const std::string url = address_of(settings, path);
    set_options(curl, settings, url, answer, error_text);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(left.count())));
    curl_slist *addresses =
        known_address.empty() ? nullptr : curl_slist_append(nullptr, known_address.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, addresses);
    if (form) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(form->size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form->c_str());
    }
    const CURLcode result = curl_easy_perform(curl);
    const int status = status_of(curl, result);
    curl_easy_cleanup(curl);
    curl_slist_free_all(addresses);

    if (result == CURLE_PEER_FAILED_VERIFICATION)
        report_refused_certificate(*error_text ? error_text : curl_easy_strerror(result));
    if (status == invalid_response || status == connection_failed)
        answer.body.clear();
    return HttpOutcome{status, std::move(answer.body)};
}

HttpOutcome perform(const char *path, const std::string *form) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    const ServerSettings &settings = server_settings;
    if (!ready || !settings.usable)
        return HttpOutcome{connection_failed, std::string()};
    const Clock::time_point deadline = Clock::now() + settings.time_limit;
    std::string known_address;
    int status = 0;
    if (!look_up_server(settings, deadline, known_address, status))
        return HttpOutcome{status, std::string()};
    return transfer(settings, path, form, deadline, known_address);
}

} // namespace

HttpOutcome post_form(const char *path, const std::string &form) {
    HttpOutcome outcome = perform(path, &form);
    note_exchange_status(outcome.status);
    return outcome;
}

HttpOutcome get(const char *path) {
    HttpOutcome outcome = perform(path, nullptr);
    note_exchange_status(outcome.status);
    return outcome;
}
