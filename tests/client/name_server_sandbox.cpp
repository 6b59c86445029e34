// Runs a command with a name server of its own, so that the client's lookup
// of a host name really goes over the network, to 127.0.0.1 only:
//
//   name_server_sandbox answer|silent|none COMMAND [ARGUMENT...]
//
// The command runs in new user, mount and network namespaces: its 127.0.0.1
// is a loopback of its own, where this program answers DNS on port 53 and
// HTTP on a free port, and its /etc/resolv.conf names 127.0.0.1 alone, asked
// once with 30 s of patience (so that a client that waits for the resolver's
// own time-out rather than its own limit is easy to tell). The
// name server answers every A question with 127.0.0.1 ("answer"), reads the
// questions and never answers ("silent"), or does not listen at all
// ("none"). The HTTP server answers every request with a Hall of Fame of one
// entry, Sandbox with 3 points. GLORBIX_SERVER is set for the command to
// http://scores.glorbix.test:PORT.
//
// Exits with the command's status, or 77 when the system allows no such
// namespaces (tests take that as a reason to skip).
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const int cannot_sandbox = 77;

[[noreturn]] void give_up(const char *what) {
    std::fprintf(stderr, "sandbox: %s: %s\n", what, std::strerror(errno));
    std::exit(cannot_sandbox);
}

void write_text(const char *path, const std::string &text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        give_up(path);
    close(fd);
}

// The player's own user and group become root inside: enough to bring up the
// loopback, bind port 53 and mount over /etc/resolv.conf, and nothing outside.
void enter_namespaces() {
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWNET) != 0)
        give_up("unshare");
    write_text("/proc/self/setgroups", "deny");
    write_text("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_text("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        give_up("making the mounts private");
}

void bring_up_loopback() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        give_up("reading the loopback's flags");
    request.ifr_flags |= IFF_UP;
    if (ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        give_up("bringing up the loopback");
    close(fd);
}

// /etc/resolv.conf names 127.0.0.1 alone. Without the file at all the
// lookup asks 127.0.0.1 anyway (with its default patience).
void point_resolver_at_loopback() {
    char folder[] = "/tmp/glorbix-sandbox-XXXXXX";
    if (!mkdtemp(folder))
        give_up("making a folder");
    const std::string file = std::string(folder) + "/resolv.conf";
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        give_up(file.c_str());
    close(fd);
    const bool mounted = mount(file.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    if (!mounted && errno != ENOENT)
        give_up("mounting over /etc/resolv.conf");
    unlink(file.c_str()); // the mount keeps the file while it is needed
    rmdir(folder);
}

int bound_socket(int type, unsigned short port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
        give_up("binding a socket on 127.0.0.1");
    if (type == SOCK_STREAM && listen(fd, 16) != 0)
        give_up("listening");
    return fd;
}

unsigned short port_of(int fd) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    return ntohs(address.sin_port);
}

// The answer to one DNS question: its header and question, and for a
// question of type A one record with 127.0.0.1. Other types get no record.
std::string dns_answer(const std::string &query) {
    std::size_t end = 12; // past the header: the name's labels, then type and class
    while (end < query.size() && query[end] != 0)
        end += 1 + static_cast<unsigned char>(query[end]);
    end += 1 + 4;
    if (query.size() < 12 || end > query.size())
        return "";
    const bool type_a = query[end - 4] == 0 && query[end - 3] == 1;
    std::string answer = query.substr(0, 2);          // the question's id
    answer += std::string("\x81\x80\x00\x01\x00", 5); // an answer, recursion, 1 question
    answer += type_a ? '\x01' : '\x00';               // answers
    answer += std::string(4, '\0');                   // no authority, no additional
    answer += query.substr(12, end - 12);             // the question
    if (type_a)                                       // name pointer, A, IN, TTL 60
        answer +=
            std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    return answer;
}

void answer_dns(int fd, bool silent) {
    char buffer[512];
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t got =
        recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &size);
    if (got <= 0 || silent)
        return;
    const std::string answer = dns_answer(std::string(buffer, static_cast<std::size_t>(got)));
    if (!answer.empty())
        sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr *>(&from), size);
}

// Reads the request's header (a GET has no body) and answers with the board.
void answer_http(int listener) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0)
        return;
    timeval patience{5, 0};
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string board = "{\"scores\":[{\"name\":\"Sandbox\",\"score\":\"3\"}]}";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              "Content-Length: " +
                              std::to_string(board.size()) + "\r\nConnection: close\r\n\r\n" +
                              board;
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    close(connection);
}

// Serves until the command ends; its exit status.
int serve_until_exit(pid_t command, int dns, bool silent, int http) {
    std::vector<pollfd> watched{{http, POLLIN, 0}};
    if (dns >= 0)
        watched.push_back({dns, POLLIN, 0});
    for (;;) {
        int status = 0;
        if (waitpid(command, &status, WNOHANG) == command)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (poll(watched.data(), watched.size(), 50) <= 0)
            continue;
        if (watched[0].revents & POLLIN)
            answer_http(http);
        if (dns >= 0 && (watched[1].revents & POLLIN))
            answer_dns(dns, silent);
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode != "answer" && mode != "silent" && mode != "none") {
        std::fprintf(stderr,
                     "usage: name_server_sandbox answer|silent|none COMMAND [ARGUMENT...]\n");
        return 2;
    }
    enter_namespaces();
    bring_up_loopback();
    point_resolver_at_loopback();
    const int dns = mode == "none" ? -1 : bound_socket(SOCK_DGRAM, 53);
    const int http = bound_socket(SOCK_STREAM, 0);
    const std::string server = "http://scores.glorbix.test:" + std::to_string(port_of(http));
    setenv("GLORBIX_SERVER", server.c_str(), 1);
    const pid_t command = fork();
    if (command == 0) {
        execv(argv[2], argv + 2);
        std::fprintf(stderr, "sandbox: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    if (command < 0)
        give_up("fork");
    return serve_until_exit(command, dns, mode == "silent", http);
}
