#include "NginxPeer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <string>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

bool Accepts(int port) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(probe);
    return connected;
}

}  // namespace

int FreeLoopbackPort() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(listener);
    return ntohs(address.sin_port);
}

NginxPeer::NginxPeer(const std::filesystem::path& folder, int workers)
    : home_(folder / ("nginx-" + std::to_string(workers))), port_(FreeLoopbackPort()) {
    std::filesystem::create_directories(home_ / "body");
    const std::string home = home_.string();
    std::ofstream(home_ / "nginx.conf")
        << "worker_processes " << (workers > 0 ? std::to_string(workers) : std::string("auto")) << ";\n"
        << "pid " << home << "/nginx.pid;\n"
        << "error_log " << home << "/error.log warn;\n"
        << "events { worker_connections 4096; }\n"
        << "http {\n"
        << "  access_log off;\n"
        << "  sendfile on;\n"
        << "  keepalive_requests 100000000;\n"
        << "  client_body_temp_path " << home << "/body;\n"
        << "  default_type application/octet-stream;\n"
        << "  server {\n"
        << "    listen 127.0.0.1:" << port_ << ";\n"
        << "    root " << folder.string() << "/www;\n"
        << "  }\n"
        << "}\n";
    const std::string config = (home_ / "nginx.conf").string();
    const char* arguments[] = {"nginx", "-p", home.c_str(), "-c", config.c_str(), "-g", "daemon off;", nullptr};
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(arguments), environ) != 0) {
        pid_ = -1;
        return;
    }
    for (int attempt = 0; attempt < 200 && !Accepts(port_); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!Accepts(port_))
        Stop();
}

NginxPeer::~NginxPeer() {
    Stop();
}

void NginxPeer::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);  // the master stops its workers
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}
