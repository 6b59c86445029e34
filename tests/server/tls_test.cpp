// HTTPS against the real binary, with a certificate for 127.0.0.1 that the
// test makes with the openssl command.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "raw_client.h"
#include "server_harness.h"

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;

// Paths of the PEM files that make_certificate writes and that are passed to the server as
// --tls-cert and --tls-key.
struct Certificate {
    std::string certificate, key;
};

// A self-signed certificate for 127.0.0.1 and its key, made in `dir`.
Certificate make_certificate(const TempDir &dir) {
    Certificate made{dir.file("cert.pem"), dir.file("key.pem")};
    std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
                          "-nodes -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                          "-keyout " +
                          made.key + " -out " + made.certificate + " 2>/dev/null";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("openssl could not make a certificate");
    // Owner-only permissions, so a server given this key logs no warning about it;
    // AKeyOthersMayReadIsWarnedAbout widens them to 0640 to get that warning.
    chmod(made.key.c_str(), 0600);
    return made;
}

// status stays 0 and body empty when writing the request or reading the answer fails after the
// handshake.
struct Exchange {
    std::string tls_version; // as OpenSSL names it; empty when no TLS session was made
    int status = 0;
    std::string body;
};

// One request over TLS `version` that trusts only `certificate` and checks
// it names 127.0.0.1.
Exchange over_tls(int port, const std::string &certificate, int version,
                  http::request<http::string_body> request) {
    Exchange result;
    asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(certificate);
    context.set_verify_mode(ssl::verify_peer);
    // Equal minimum and maximum pin the handshake to exactly `version`; a server that cannot speak
    // it fails the handshake.
    SSL_CTX_set_min_proto_version(context.native_handle(), version);
    SSL_CTX_set_max_proto_version(context.native_handle(), version);
    ssl::stream<asio::ip::tcp::socket> stream(io, context);
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), "127.0.0.1");
    boost::system::error_code failed;
    stream.next_layer().connect(
        {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, failed);
    if (!failed)
        stream.handshake(ssl::stream_base::client, failed);
    // A failed connect skips the handshake, and either failure returns an Exchange with an empty
    // tls_version, which the caller's EXPECT on the version then reports.
    if (failed)
        return result;
    // OpenSSL's name of the protocol agreed, e.g. "TLSv1.3", compared as a string by the test.
    result.tls_version = SSL_get_version(stream.native_handle());
    request.set(http::field::host, "127.0.0.1");
    // Sets Content-Length from the body, so a POST's form reaches the server whole.
    request.prepare_payload();
    http::write(stream, request, failed);
    boost::beast::flat_buffer buffer;
    http::response<http::string_body> response;
    if (!failed)
        http::read(stream, buffer, response, failed);
    if (!failed) {
        result.status = response.result_int();
        result.body = response.body();
    }
    return result;
}

http::request<http::string_body> submission(const std::string &name) {
    // HTTP/1.1 (the 11), with no id field, so each call is a separate entry scored 42.
    http::request<http::string_body> request(http::verb::post, "/games/glorbix/send_score.php", 11);
    request.set(http::field::content_type, "application/x-www-form-urlencoded");
    request.body() = "name=" + name + "&score=42";
    return request;
}

std::string read_file(const std::string &path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Https, ServesTheEndpointsOverTls12And13) {
    TempDir dir;
    Certificate made = make_certificate(dir);
    TestDatabase database;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log,
                       {"--tls-cert", made.certificate, "--tls-key", made.key});

    // Each version stores its own name, so the board check below can tell the two rounds apart.
    for (int version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        std::string name = version == TLS1_2_VERSION ? "Twelve" : "Thirteen";
        Exchange stored = over_tls(server.port(), made.certificate, version, submission(name));
        EXPECT_EQ(stored.tls_version, version == TLS1_2_VERSION ? "TLSv1.2" : "TLSv1.3");
        EXPECT_EQ(stored.status, 200) << stored.body;
        Exchange board = over_tls(
            server.port(), made.certificate, version,
            http::request<http::string_body>(http::verb::get, "/games/glorbix/get_scores.php", 11));
        EXPECT_EQ(board.status, 200);
        EXPECT_NE(board.body.find("\"" + name + "\""), std::string::npos) << board.body;
    }
    // Plain HTTP on the HTTPS port gets no HTTP answer.
    RawConnection plain(server.port());
    plain.send("GET /games/glorbix/get_scores.php HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // rfind at position 0 checks only the start: whatever comes back, if anything, must not begin
    // with an HTTP status line.
    EXPECT_EQ(plain.read_until_closed(3).rfind("HTTP/", 0), std::string::npos);

    EXPECT_EQ(server.stop_politely(), 0);
    // Both entries tie at 42, so the expected order is the order they were sent.
    EXPECT_EQ(database.rows(), (std::vector<Row>{{"Twelve", 42}, {"Thirteen", 42}}));
    std::string logged = read_file(log);
    EXPECT_NE(logged.find("listening on https://127.0.0.1:"), std::string::npos) << logged;
    // No warning of any kind, the unreadable-by-others key included, since make_certificate set it
    // to 0600.
    EXPECT_EQ(logged.find("warning"), std::string::npos) << logged;
}

TEST(Https, AKeyOthersMayReadIsWarnedAbout) {
    TempDir dir;
    Certificate made = make_certificate(dir);
    chmod(made.key.c_str(), 0640);
    TestDatabase database;
    std::string log = dir.file("server.log");
    ChildServer server(database.location(), log,
                       {"--tls-cert", made.certificate, "--tls-key", made.key});
    // A readable key only warns: the server still starts and stops with status 0.
    EXPECT_EQ(server.stop_politely(), 0);
    EXPECT_NE(
        read_file(log).find("warning: the private key " + made.key + " can be read by other users"),
        std::string::npos)
        << read_file(log);
}

TEST(Https, FilesThatCannotServeStopTheStartWithOneLine) {
    TempDir dir;
    Certificate made = make_certificate(dir);
    std::ofstream(dir.file("garbage.pem")) << "not a key\n";
    TestDatabase database;
    struct Case {
        std::string certificate, key, named; // `named` must be in the line
    };
    // A certificate file that does not exist, a key file holding no key, and the key file given as
    // the certificate; `named` is the file each line must mention.
    for (const Case &c : {Case{dir.file("missing.pem"), made.key, "missing.pem"},
                          Case{made.certificate, dir.file("garbage.pem"), "garbage.pem"},
                          Case{made.key, made.key, "key.pem"}}) {
        std::string errors = dir.file("errors.txt");
        // Run without the harness so the exit status and standard error can be seen; 2> truncates
        // errors.txt, so each case reads only its own output.
        std::string command = std::string(GLORBIX_SERVER_BINARY) + " --port 0 --db '" +
                              database.location() + "' --tls-cert " + c.certificate +
                              " --tls-key " + c.key + " 2>" + errors;
        int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << command;
        std::string said = read_file(errors);
        // Exactly one newline: the refusal is a single line.
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(c.named), std::string::npos) << said;
    }
}

} // namespace
