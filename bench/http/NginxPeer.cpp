#include "NginxPeer.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <string>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/FolderEvents.h"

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
    // The master writes its pid file once its listening sockets are open, so
    // its appearing is the sign to start; watched before the start so that it
    // cannot be missed, and one left by an earlier run does not count.
    const std::filesystem::path pidFile = home_ / "nginx.pid";
    std::filesystem::remove(pidFile);
    FolderEvents events(home_);
    const char* arguments[] = {"nginx", "-p", home.c_str(), "-c", config.c_str(), "-g", "daemon off;", nullptr};
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, const_cast<char**>(arguments), environ) != 0) {
        pid_ = -1;
        return;
    }
    // A master that ends at once (a bad configuration, say) writes no pid
    // file; its end is looked for now and then.
    events.WaitUntil([&] { return std::filesystem::exists(pidFile) || Ended(); }, std::chrono::seconds(10));
    if (!Accepts(port_))
        Stop();
}

bool NginxPeer::Ended() {
    if (pid_ <= 0 || ::waitpid(pid_, nullptr, WNOHANG) != pid_)
        return pid_ <= 0;
    pid_ = -1;
    return true;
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
